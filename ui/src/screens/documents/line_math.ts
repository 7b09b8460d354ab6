// The amounts the sales forms show while a document is typed. The core recomputes and stores its
// own; these only have to agree with what it will store for the same input.
import type { InvoiceProduct, InvoiceProductVariant } from "../../commands/catalog";
import type { TaxBracket } from "../../commands/tax_rates";
import { attribute_pair_list, type AttributeNames } from "../../lib/variant_attributes";

// Halves go upward, as the printed forms the shops are used to.
export function round2(x: number): number {
  return Math.round(x * 100) / 100;
}

// A field that does not read as a number counts as 0 rather than blocking the line.
export function parse_number(text: string): number {
  if (text.trim() === "") return 0;
  const value = Number(text);
  return Number.isFinite(value) ? value : 0;
}

export interface LineAmounts {
  lineTotalHt: number;
  lineTotalTtc: number;
}

// The TTC comes from the unrounded HT, so 1 × 0.125 at 20 % is 0.13 HT and 0.15 TTC.
export function line_amounts(quantity: number, unit_price: number, rate: number): LineAmounts {
  const ht = quantity * unit_price;
  return { lineTotalHt: round2(ht), lineTotalTtc: round2(ht * (1 + rate / 100)) };
}

export interface DocumentTotals {
  subtotalHt: number;
  taxTotal: number;
  totalTtc: number;
}

export function document_totals(lines: readonly LineAmounts[]): DocumentTotals {
  let ht = 0;
  let tax = 0;
  let ttc = 0;
  for (const line of lines) {
    ht += line.lineTotalHt;
    tax += line.lineTotalTtc - line.lineTotalHt;
    ttc += line.lineTotalTtc;
  }
  return { subtotalHt: round2(ht), taxTotal: round2(tax), totalTtc: round2(ttc) };
}

// What the rate computation needs of a product; both the search results and the full product
// records carry it.
export type RatedProduct = Pick<
  InvoiceProduct,
  "unitPriceHt" | "taxRate" | "specialTaxRate" | "specialTaxType" | "specialTaxBrackets"
>;

function matching_bracket(brackets: readonly TaxBracket[] | null | undefined, quantity: number): TaxBracket | undefined {
  return (brackets ?? []).find(
    (bracket) => quantity >= bracket.minQuantity && (bracket.maxQuantity === null || quantity <= bracket.maxQuantity),
  );
}

// The one rate a line carries. A simple special tax replaces the VAT, in the IFU regime too; a
// quantity tax's fixed amount for the line is folded into the rate as a share of the line's HT.
export function effective_line_rate(product: RatedProduct, quantity: number, ifu: boolean, unit_price = product.unitPriceHt): number {
  const base_rate = ifu ? 0 : product.taxRate;
  const base = Math.max(0, unit_price * quantity);
  const vat = (base * base_rate) / 100;
  if (product.specialTaxType !== "quantity" || base <= 0) {
    return product.specialTaxRate ?? base_rate;
  }
  const bracket = matching_bracket(product.specialTaxBrackets, quantity);
  if (!bracket) return base_rate;
  return ((vat + bracket.value) / base) * 100;
}

// "Filtre à huile — Taille: L · Couleur: Noir · Couleur: Rouge": one pair per value.
export function variant_designation(
  designation: string,
  variant: Pick<InvoiceProductVariant, "attributes">,
  names?: AttributeNames,
): string {
  const pairs = attribute_pair_list(variant.attributes, names);
  return pairs.length === 0 ? designation : `${designation} — ${pairs.join(" · ")}`;
}
