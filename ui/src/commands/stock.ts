// Warehouses and stock movements: what the product form needs to put a new quantity in stock.
import { invoke_command } from "../lib/invoke";
import type { RowPage } from "../lib/paging";

export type { Warehouse } from "./pos";
import type { Warehouse } from "./pos";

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

// Everything the stock screens read and write besides the product form's entry.
export interface WarehouseInput {
  code: string;
  name: string;
  address: string | null;
  manager: string | null;
  phone: string | null;
  isDefault: boolean;
}

export interface StockLevel {
  warehouseId: number;
  itemId: number;
  designation: string;
  reference: string | null;
  quantity: number;
  minimumQuantity: number;
  maximumQuantity: number | null;
  averageCost: number;
  // "none", "lot" or "serial"
  trackingMode: string;
}

export interface StockMovement {
  id: number;
  reference: string;
  movementType: string;
  warehouseId: number;
  movementDate: string;
  // "draft" or "validated"
  status: string;
  notes: string | null;
  lines: unknown[];
}

export interface StockTransferInput {
  reference: string | null;
  sourceWarehouseId: number;
  destinationWarehouseId: number;
  transferDate: string;
  notes: string | null;
  lines: StockMovementLineInput[];
}

export interface StockTransfer {
  id: number;
  reference: string;
  sourceWarehouseId: number;
  destinationWarehouseId: number;
  transferDate: string;
  status: string;
  notes: string | null;
  lines: unknown[];
}

export interface InventoryCountLineInput {
  itemId: number;
  countedQuantity: number;
  lotNumber: string | null;
  serialNumber: string | null;
  reason: string | null;
}

export interface InventoryCountInput {
  reference: string | null;
  warehouseId: number;
  countDate: string;
  notes: string | null;
  lines: InventoryCountLineInput[];
}

export interface InventoryCount {
  id: number;
  reference: string;
  warehouseId: number;
  countDate: string;
  status: string;
  notes: string | null;
  lines: unknown[];
}

export interface StockSettings {
  allowNegativeStock: boolean;
  defaultWarehouseId: number | null;
  // "average", "fifo" or "standard"
  costingMethod: string;
  lowStockAlerts: boolean;
}

export function create_warehouse(input: WarehouseInput): Promise<number> {
  return invoke_command<number>("create_warehouse", { input });
}

export function update_warehouse(id: number, input: WarehouseInput): Promise<null> {
  return invoke_command<null>("update_warehouse", { id, input });
}

export function set_warehouse_status(id: number, status: "active" | "inactive"): Promise<null> {
  return invoke_command<null>("set_warehouse_status", { id, status });
}

// null warehouse: every warehouse; null search: every product.
export function get_stock(warehouseId: number | null, search: string | null): Promise<StockLevel[]> {
  return invoke_command<StockLevel[]>("get_stock", { warehouseId, search });
}

// The overview's four indicators over every level of the filter, read once per filter.
export interface StockSummary {
  total: number;
  units: number;
  value: number;
  alerts: number;
}

export function get_stock_summary(warehouseId: number | null, search: string | null): Promise<StockSummary> {
  return invoke_command<StockSummary>("get_stock_summary", { warehouseId, search });
}

// A level's place in the page order: the next page starts after the last row's, the previous one
// ends before the first row's.
export interface StockPosition {
  designation: string;
  itemId: number;
  warehouseId: number;
}

export function stock_position(level: Pick<StockLevel, "designation" | "itemId" | "warehouseId">): StockPosition {
  return { designation: level.designation, itemId: level.itemId, warehouseId: level.warehouseId };
}

// A page of the same levels. By offset alone it carries the four indicators; read from a place it
// carries none (null) and costs only its rows at any depth.
export interface StockPage {
  rows: StockLevel[];
  total: number | null;
  units: number | null;
  value: number | null;
  alerts: number | null;
  limit: number;
  offset: number;
}

// How the overview reaches a page: the first, after or before a level's place, the last `limit`
// levels, or by offset; `offset` is the page's first row in the list, for the count shown.
export type StockPageMove = { kind: "first" } | { kind: "after"; place: StockPosition } | { kind: "before"; place: StockPosition } | { kind: "end" } | { kind: "offset" };

export function get_stock_page(warehouseId: number | null, search: string | null, limit: number, offset: number, move: StockPageMove = { kind: "offset" }): Promise<StockPage> {
  if (move.kind === "offset") return invoke_command<StockPage>("get_stock_page", { warehouseId, search, limit, offset });
  return invoke_command<StockPage>("get_stock_page", {
    warehouseId,
    search,
    limit,
    offset,
    indicators: false,
    ...(move.kind === "after" ? { after: move.place } : move.kind === "before" ? { before: move.place } : move.kind === "end" ? { fromEnd: true } : {}),
  });
}

// A page of the movements, newest date first, with the number of all movements.
export function list_stock_movements_paginated(limit: number, offset: number): Promise<RowPage<StockMovement>> {
  return invoke_command<RowPage<StockMovement>>("list_stock_movements_paginated", { limit, offset });
}

export function create_stock_exit(input: StockMovementInput): Promise<number> {
  return invoke_command<number>("create_stock_exit", { input });
}

export function list_stock_transfers(): Promise<StockTransfer[]> {
  return invoke_command<StockTransfer[]>("list_stock_transfers");
}

export function create_stock_transfer(input: StockTransferInput): Promise<number> {
  return invoke_command<number>("create_stock_transfer", { input });
}

export function validate_stock_transfer(id: number): Promise<null> {
  return invoke_command<null>("validate_stock_transfer", { id });
}

export function list_inventory_counts(): Promise<InventoryCount[]> {
  return invoke_command<InventoryCount[]>("list_inventory_counts");
}

export function create_inventory_count(input: InventoryCountInput): Promise<number> {
  return invoke_command<number>("create_inventory_count", { input });
}

export function validate_inventory_count(id: number): Promise<null> {
  return invoke_command<null>("validate_inventory_count", { id });
}

export function get_stock_settings(): Promise<StockSettings> {
  return invoke_command<StockSettings>("get_stock_settings");
}

export function update_stock_settings(settings: StockSettings): Promise<null> {
  return invoke_command<null>("update_stock_settings", { settings });
}

// Answers a French sentence saying what was added.
export function seed_demo_stock(): Promise<string> {
  return invoke_command<string>("seed_demo_stock");
}
