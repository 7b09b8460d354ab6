// The tax form's working values and what "Enregistrer" sends.
import type { TaxBracket, TaxType } from "../../commands/tax_rates";

export interface TaxForm {
  taxType: TaxType;
  label: string;
  rate: number;
  brackets: TaxBracket[];
}

export function new_bracket(): TaxBracket {
  return { minQuantity: 1, maxQuantity: null, value: 0 };
}

export function empty_tax_form(): TaxForm {
  return { taxType: "simple", label: "", rate: 0, brackets: [new_bracket()] };
}

// A field that does not read as a number counts as 0.
export function number_or_zero(text: string): number {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : 0;
}

// An empty maximum means the bracket has no upper end.
export function maximum_of(text: string): number | null {
  return text.trim() === "" ? null : number_or_zero(text);
}

// The rate typed in simple mode goes along with a quantity tax too; a simple tax has no brackets.
export function tax_payload(form: TaxForm): { rate: number; label: string; taxType: TaxType; brackets: TaxBracket[] } {
  return {
    rate: form.rate,
    label: form.label,
    taxType: form.taxType,
    brackets: form.taxType === "quantity" ? form.brackets.map((bracket) => ({ ...bracket })) : [],
  };
}
