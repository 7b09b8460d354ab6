// The amounts the sales forms show while a document is typed. The core recomputes and stores its
// own; these only have to agree with what it will store for the same input.
import type { InvoiceProduct, InvoiceProductVariant } from "../../commands/catalog";
import type { TaxBracket } from "../../commands/tax_rates";
import { cent_line, cent_totals, round_cents, type CentLine } from "../../lib/money";
import { attribute_pair_list, type AttributeNames } from "../../lib/variant_attributes";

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

// The document rule: HT and tax in cents, TTC their sum (1 × 0.125 at 20 % is 0.13 + 0.03 = 0.16).
export function line_amounts(quantity: number, unit_price: number, rate: number): LineAmounts {
  const line = cent_line(quantity, unit_price, rate);
  return { lineTotalHt: line.ht, lineTotalTtc: line.ttc };
}

export interface DocumentTotals {
  subtotalHt: number;
  taxTotal: number;
  totalTtc: number;
}

// The sums of the lines' cents, as the core stores them.
export function document_totals(lines: readonly LineAmounts[]): DocumentTotals {
  const totals = cent_totals(lines.map(line_cents));
  return { subtotalHt: totals.ht, taxTotal: totals.tax, totalTtc: totals.ttc };
}

// A line's figures in cents again from what it carries: its tax is what its TTC adds to its HT.
export function line_cents(line: LineAmounts): CentLine {
  const ht = round_cents(line.lineTotalHt);
  const ttc = round_cents(line.lineTotalTtc);
  return { ht, tax: round_cents(ttc - ht), ttc };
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
