// What the stock screen's tabs and dialogs share: the lists they offer and the reads a stock
// write marks stale.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Badge } from "../../../components/Badge";
import type { ItemChoice } from "../../../commands/items";
import type { Warehouse } from "../../../commands/pos";
import { list_warehouses } from "../../../commands/stock";
import { item_choice_label, record_status_label } from "../stock_logic";
import { stock_keys } from "../../../lib/keys/stock";
import type { Messages } from "../../../lib/status";

export const STATUS_BADGE = (status: string) => <Badge variant={status === "validated" ? "success" : "secondary"}>{record_status_label(status)}</Badge>;

export function use_stock_lists() {
  const active = useQuery({ queryKey: stock_keys.warehouse_list(false), queryFn: () => list_warehouses(false) });
  return { active: active.data ?? [] };
}

// The products a form offers: the first matches of the typed text, never the whole catalogue.
export const ITEM_CHOICES = 20;

export function warehouse_options(warehouses: readonly Warehouse[]) {
  return warehouses.map((warehouse) => ({ value: String(warehouse.id), label: warehouse.name }));
}

export function item_options(items: readonly ItemChoice[]) {
  return items.map((item) => ({ value: String(item.id), label: item_choice_label(item) }));
}

export function refresh_warehouses(client: ReturnType<typeof useQueryClient>) {
  void client.invalidateQueries({ queryKey: stock_keys.warehouses });
}

export function refresh_stock(client: ReturnType<typeof useQueryClient>) {
  void client.invalidateQueries({ queryKey: stock_keys.levels });
  void client.invalidateQueries({ queryKey: stock_keys.movements });
  void client.invalidateQueries({ queryKey: stock_keys.transfers });
  void client.invalidateQueries({ queryKey: stock_keys.counts });
}

// Transfers and counts name their warehouses; an inactive one still has its name.
export function use_warehouse_names() {
  const { active } = use_stock_lists();
  const all = useQuery({ queryKey: stock_keys.warehouse_list(true), queryFn: () => list_warehouses(true) });
  return all.data ?? active;
}

export interface DialogProps {
  messages: Messages;
  onClose(): void;
}
