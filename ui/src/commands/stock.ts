// Warehouses and stock movements: what the product form needs to put a new quantity in stock.
import { invoke_command } from "../lib/invoke";
import type { Warehouse } from "./pos";

export type { Warehouse };

export interface StockMovementLineInput {
  itemId: number;
  variantId: number | null;
  sku: string | null;
  quantity: number;
  lotNumber: string | null;
  serialNumber: string | null;
  unitCost: number;
}

export interface StockMovementInput {
  reference: string | null;
  movementType: string;
  warehouseId: number;
  movementDate: string;
  notes: string | null;
  lines: StockMovementLineInput[];
}

export function list_warehouses(includeInactive: boolean): Promise<Warehouse[]> {
  return invoke_command<Warehouse[]>("list_warehouses", { includeInactive });
}

// Answers the new movement's id; the movement stays a draft until validated.
export function create_stock_entry(input: StockMovementInput): Promise<number> {
  return invoke_command<number>("create_stock_entry", { input });
}

export function validate_stock_movement(id: number): Promise<null> {
  return invoke_command<null>("validate_stock_movement", { id });
}
