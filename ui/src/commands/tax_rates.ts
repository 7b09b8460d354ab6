// VAT and special tax rates.
import { invoke_command } from "../lib/invoke";

export interface TaxBracket {
  minQuantity: number;
  // null: the tier has no upper end
  maxQuantity: number | null;
  value: number;
}

export type TaxType = "simple" | "quantity";

export interface TaxRate {
  id: number;
  rate: number;
  label: string;
  taxType: string;
  brackets: TaxBracket[];
  isDefault: boolean;
}

export function list_tax_rates(): Promise<TaxRate[]> {
  return invoke_command<TaxRate[]>("list_tax_rates");
}

// `brackets` is empty for a "simple" rate. Answers the new rate's id.
export function create_tax_rate(rate: number, label: string, taxType: TaxType, brackets: TaxBracket[]): Promise<number> {
  return invoke_command<number>("create_tax_rate", { rate, label, taxType, brackets });
}

export function delete_tax_rate(id: number): Promise<null> {
  return invoke_command<null>("delete_tax_rate", { id });
}
