// Point of sale: cashier sessions, cash movements and the latest counter sales. Optional values
// travel as null, never left out.
import { invoke_command } from "../lib/invoke";

export interface OpenCashierSessionInput {
  cashierUserId: number;
  warehouseId: number;
  openingCash: number;
}

export interface CloseCashierSessionInput {
  sessionId: number;
  cashierUserId: number;
  countedCash: number;
  // required when the count differs from the expected cash
  closingNote: string | null;
}

export interface CashierSession {
  id: number;
  cashierUserId: number;
  warehouseId: number;
  openedAt: string;
  closedAt: string | null;
  openingCash: number;
  // the opening cash while the session is open; worked out from the movements at closing
  expectedCash: number;
  countedCash: number | null;
  cashDifference: number | null;
  status: string;
  closingNote: string | null;
}

export type CashMovementType = "cash_in" | "cash_out" | "refund" | "deposit" | "closing_adjustment";

export interface CashMovementInput {
  sessionId: number;
  cashierUserId: number;
  movementType: CashMovementType;
  amount: number;
  reference: string | null;
  // required for "cash_out" and "closing_adjustment"
  reason: string | null;
}

export interface PosSaleLineInput {
  itemId: number;
  // with a variant, its SKU, price and rate are charged
  variantId: number | null;
  sku: string | null;
  quantity: number;
  unitPriceHt: number;
  taxRate: number;
}

export type PosPaymentMethod = "cash" | "card" | "cheque" | "bank_transfer";

export interface PosPaymentInput {
  paymentMethod: PosPaymentMethod;
  // null: the total was handed over exactly
  amountReceived: number | null;
  reference: string | null;
  notes: string | null;
}

export interface CompletePosSaleInput {
  sessionId: number;
  cashierUserId: number;
  // None: a walk-in sale, recorded on the shop's counter client.
  clientId: number | null;
  lines: PosSaleLineInput[];
  payment: PosPaymentInput;
}

export interface PosSale {
  id: number;
  saleNumber: string;
  sessionId: number;
  clientId: number;
  status: string;
  subtotalHt: number;
  taxTotal: number;
  totalTtc: number;
  paymentStatus: string;
  createdAt: string;
  // The method of the sale's payment; null for a sale recorded without one.
  paymentMethod: string | null;
}

export function open_cashier_session(input: OpenCashierSessionInput): Promise<CashierSession> {
  return invoke_command<CashierSession>("open_cashier_session", { input });
}

export function close_cashier_session(input: CloseCashierSessionInput): Promise<CashierSession> {
  return invoke_command<CashierSession>("close_cashier_session", { input });
}

export function get_open_cashier_session(cashierUserId: number): Promise<CashierSession | null> {
  return invoke_command<CashierSession | null>("get_open_cashier_session", { cashierUserId });
}

// The id of the till's built-in cashier user.
export function get_pos_cashier_user(): Promise<number> {
  return invoke_command<number>("get_pos_cashier_user");
}

export function create_cash_movement(input: CashMovementInput): Promise<null> {
  return invoke_command<null>("create_cash_movement", { input });
}

export interface Warehouse {
  id: number;
  code: string;
  name: string;
  address: string | null;
  manager: string | null;
  phone: string | null;
  isDefault: boolean;
  status: string;
}

// The active warehouses a session can be opened on, the default first.
export function list_pos_warehouses(): Promise<Warehouse[]> {
  return invoke_command<Warehouse[]>("list_pos_warehouses");
}

// An error means that nothing was written: the sale may be tried again.
export function complete_pos_sale(input: CompletePosSaleInput): Promise<PosSale> {
  return invoke_command<PosSale>("complete_pos_sale", { input });
}

// null: the latest sales of every session.
// The 200 latest sales, or with a span (UTC stamps, `from` included, `to` excluded) all of its sales.
export function list_pos_sales(sessionId: number | null, span?: { from: string; to: string }): Promise<PosSale[]> {
  return invoke_command<PosSale[]>("list_pos_sales", span ? { sessionId, from: span.from, to: span.to } : { sessionId });
}
