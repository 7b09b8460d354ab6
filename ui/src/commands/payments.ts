// Payments received for invoices and paid for expenses. A record reads paid once its posted
// payments reach its total: "Marquer payée" and the expense form's "Payée" record one payment of
// what remains due.
import { invoke_command } from "../lib/invoke";
import { list_accounts } from "./accounting";

export type PaidRecordType = "invoice" | "expense";
export type PaymentMethod = "cash" | "bank_transfer" | "cheque" | "card";
export const PAYMENT_METHODS: readonly PaymentMethod[] = ["cash", "bank_transfer", "cheque", "card"];

export interface PaymentInput {
  documentType: PaidRecordType;
  documentId: number;
  paymentDate: string;
  amount: number;
  currencyCode: string;
  treasuryAccountId: number;
  paymentMethod: PaymentMethod;
  reference: string | null;
  notes: string | null;
}

export interface Payment {
  id: number;
  documentType: string;
  documentId: number;
  paymentDate: string;
  amount: number;
  currencyCode: string;
  treasuryAccountId: number;
  paymentMethod: string;
  reference: string | null;
  notes: string | null;
  status: string;
}

export function create_payment(input: PaymentInput): Promise<number> {
  return invoke_command<number>("create_payment", { input });
}

// The record's payments that are not cancelled.
export function list_payments(documentType: PaidRecordType, documentId: number): Promise<Payment[]> {
  return invoke_command<Payment[]>("list_payments", { documentType, documentId });
}

// Cash goes to the till (530000), a transfer, a cheque or a card to the bank (512000).
export function treasury_code(method: PaymentMethod): string {
  return method === "cash" ? "530000" : "512000";
}

// What remains due on a total once the posted payments are taken off, in cents.
export function amount_due(total: number, payments: readonly Pick<Payment, "amount" | "status">[]): number {
  const paid_cents = payments.filter((p) => p.status === "posted").reduce((sum, p) => sum + Math.round(p.amount * 100), 0);
  return Math.max(0, Math.round(total * 100) - paid_cents) / 100;
}

// One payment of what remains due on the record, by that method on that day, through the
// treasury account the method calls for.
export async function pay_remaining(record: {
  documentType: PaidRecordType;
  documentId: number;
  total: number;
  currencyCode: string;
  method: PaymentMethod;
  date: string;
}): Promise<number> {
  const [accounts, payments] = await Promise.all([list_accounts(false), list_payments(record.documentType, record.documentId)]);
  const code = treasury_code(record.method);
  const account = accounts.find((a) => a.code === code && !a.isGroup);
  if (!account) throw new Error(`Compte de trésorerie ${code} introuvable.`);
  return create_payment({
    documentType: record.documentType,
    documentId: record.documentId,
    paymentDate: record.date,
    amount: amount_due(record.total, payments),
    currencyCode: record.currencyCode,
    treasuryAccountId: account.id,
    paymentMethod: record.method,
    reference: null,
    notes: null,
  });
}
