// Products as the stock forms read them.
import { invoke_command } from "../lib/invoke";

export interface Item {
  id: number;
  reference: string | null;
  designation: string;
  unitPriceHt: number;
  // "none", "lot" or "serial"
  trackingMode: string;
  purchaseCost: number;
}

export function list_items(): Promise<Item[]> {
  return invoke_command<Item[]>("list_items");
}
