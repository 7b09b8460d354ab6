// The stock overview's keys name its page by the first row's offset and the way it is read.
export const stock_keys = {
  warehouses: ["stock-warehouses"],
  warehouse_list: (include_inactive: boolean) => ["stock-warehouses", include_inactive],
  levels: ["stock-levels"],
  level_page: (warehouseId: number | null, search: string, at: { offset: number; move: unknown }) => ["stock-levels", warehouseId, search, "page", at.offset, at.move],
  summary: (warehouseId: number | null, search: string) => ["stock-levels", warehouseId, search, "summary"],
  choices: (search: string) => ["stock-item-choices", search],
  movements: ["stock-movements"],
  movements_page: (offset: number) => ["stock-movements", offset],
  transfers: ["stock-transfers"],
  counts: ["inventory-counts"],
  settings: ["stock-settings"],
} as const;

// The stock reads: their keys start with "stock-" (the inventory counts' apart).
export function is_stock_key(key: readonly unknown[]): boolean {
  return typeof key[0] === "string" && key[0].startsWith("stock-");
}
