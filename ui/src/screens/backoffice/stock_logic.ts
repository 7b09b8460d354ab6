// What the stock screens compute from the core's answers, kept apart from the drawing.
import type { Item } from "../../commands/items";
import type { StockLevel, StockMovementLineInput } from "../../commands/stock";
import type { Warehouse } from "../../commands/pos";

export type StockTab = "overview" | "warehouses" | "movements" | "transfers" | "inventory" | "settings";

export const STOCK_TABS: { tab: StockTab; path: string; label: string; title: string }[] = [
  { tab: "overview", path: "/stock", label: "Vue d’ensemble", title: "Vue d’ensemble du stock" },
  { tab: "warehouses", path: "/stock/warehouses", label: "Entrepôts", title: "Entrepôts" },
  { tab: "movements", path: "/stock/movements", label: "Mouvements", title: "Mouvements de stock" },
  { tab: "transfers", path: "/stock/transfers", label: "Transferts", title: "Transferts entre entrepôts" },
  { tab: "inventory", path: "/stock/inventory", label: "Inventaires", title: "Inventaires" },
  { tab: "settings", path: "/stock/settings", label: "Paramètres", title: "Paramètres stock" },
];

// The second segment of the address names the tab; "/stock" alone is the overview.
export function stock_tab_of_path(pathname: string): StockTab {
  const segment = pathname.split("/").filter(Boolean)[1] ?? "";
  return STOCK_TABS.find((entry) => entry.tab === segment)?.tab ?? "overview";
}

const REMOVING_TYPES = new Set(["exit", "delivery", "transfer_out", "return_supplier", "inventory_negative", "adjustment_negative"]);

export function movement_type_label(movementType: string): "Entrée" | "Sortie" {
  return REMOVING_TYPES.has(movementType) ? "Sortie" : "Entrée";
}

export function record_status_label(status: string): "Validé" | "Brouillon" {
  return status === "validated" ? "Validé" : "Brouillon";
}

export function level_tracking_label(mode: string): string {
  if (mode === "none") return "Aucune";
  return mode === "lot" ? "Par lot" : "N° de série";
}

export function choice_tracking_label(mode: string): string {
  if (mode === "none") return "sans suivi";
  return mode === "lot" ? "lot" : "série";
}

export function item_choice_label(item: Pick<Item, "designation" | "trackingMode">): string {
  return `${item.designation} — ${choice_tracking_label(item.trackingMode)}`;
}

export const COSTING_METHODS: { value: string; label: string }[] = [
  { value: "average", label: "Coût moyen" },
  { value: "fifo", label: "FIFO (préparation)" },
  { value: "standard", label: "Coût standard" },
];

// A level at or under its minimum is an alert, the minimum itself included.
export function is_below_minimum(level: Pick<StockLevel, "quantity" | "minimumQuantity">): boolean {
  return level.quantity <= level.minimumQuantity;
}

export interface StockIndicators {
  references: number;
  units: number;
  value: number;
  alerts: number;
}

export function stock_indicators(levels: readonly StockLevel[]): StockIndicators {
  let units = 0;
  let value = 0;
  let alerts = 0;
  for (const level of levels) {
    units += level.quantity;
    value += level.quantity * level.averageCost;
    if (is_below_minimum(level)) alerts += 1;
  }
  return { references: levels.length, units, value, alerts };
}

const units_format = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 2 });
// Six decimals at most: enough for a cost of 0.125 and still hides the float noise of sums.
const amount_format = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 6 });

export function format_units(quantity: number): string {
  return units_format.format(quantity);
}

export function format_amount_da(amount: number): string {
  return `${amount_format.format(amount)} DA`;
}

// A sum of many levels' values is money: two decimals, whatever noise the float additions left.
const total_format = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

export function format_total_da(amount: number): string {
  return `${total_format.format(amount)} DA`;
}

// The movement form values a line at the product's purchase cost, else its sale price.
export function movement_unit_cost(item: Pick<Item, "purchaseCost" | "unitPriceHt"> | undefined): number {
  return item?.purchaseCost || item?.unitPriceHt || 0;
}

export function transfer_unit_cost(item: Pick<Item, "unitPriceHt"> | undefined): number {
  return item?.unitPriceHt || 0;
}

export function warehouse_name(warehouses: readonly Warehouse[], id: number): string {
  return warehouses.find((warehouse) => warehouse.id === id)?.name ?? String(id);
}

// An emptied text field travels as null.
export function text_or_null(text: string | null | undefined): string | null {
  if (text === null || text === undefined) return null;
  return text.trim() === "" ? null : text;
}

// A draft whose validation was refused is kept: pressing the button again with the same form
// validates that draft instead of creating a second one; a changed form makes a new draft.
export interface DraftMemo {
  key: string;
  id: number;
}

export async function create_then_validate(
  memo: DraftMemo | null,
  key: string,
  create: () => Promise<number>,
  validate: (id: number) => Promise<unknown>,
  remember: (memo: DraftMemo | null) => void,
): Promise<void> {
  let id: number;
  if (memo !== null && memo.key === key) {
    id = memo.id;
  } else {
    id = await create();
    remember({ key, id });
  }
  await validate(id);
  remember(null);
}

export function stock_line(
  itemId: number,
  quantity: number,
  unitCost: number,
  tracking: { lotNumber: string | null; serialNumber: string | null } = { lotNumber: null, serialNumber: null },
): StockMovementLineInput {
  return { itemId, variantId: null, sku: null, quantity, ...tracking, unitCost };
}
