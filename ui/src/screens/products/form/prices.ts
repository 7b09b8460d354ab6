// The prices and tax sections: the price list's default row, the VAT choice and the special
// taxes offered.
import type { ProductForm, Variant } from "./record";

export function default_price_amount(form: Pick<ProductForm, "prices" | "unitPriceHt">): number {
  const chosen = form.prices.find((price) => price.isDefault);
  if (chosen) return chosen.amount;
  return Number.isFinite(form.unitPriceHt) ? form.unitPriceHt : 0;
}

export function set_default_price(form: ProductForm, index: number): ProductForm {
  const prices = form.prices.map((price, at) => ({ ...price, isDefault: at === index }));
  return { ...form, prices, unitPriceHt: prices[index]?.amount ?? form.unitPriceHt };
}

// A new VAT choice carries along the variants taxed as the product was; a variant with a rate of
// its own (from the marketplace) keeps it.
export function set_tax_rate(form: ProductForm, rate: number): ProductForm {
  const variants = form.marketplace.variants;
  if (!Array.isArray(variants)) return { ...form, taxRate: rate };
  const following = (variant: Variant) => typeof variant.taxRate !== "number" || variant.taxRate === form.taxRate;
  return {
    ...form,
    taxRate: rate,
    marketplace: { ...form.marketplace, variants: variants.map((variant) => (following(variant) ? { ...variant, taxRate: rate } : variant)) },
  };
}

export function special_tax_option_label(tax: { label: string; rate: number }): string {
  return tax.label.includes("%") ? tax.label : `${tax.label} — ${tax.rate} %`;
}
