// The variants section: the attributes of the chosen categories and the SKU variants made from
// their chosen values.
import { attribute_values } from "../../../lib/variant_attributes";
import { default_price_amount } from "./prices";
import { filled, type CatalogAttribute, type Marketplace, type ProductForm } from "./record";

export function shown_attributes(attributes: CatalogAttribute[], selected: number[]): CatalogAttribute[] {
  return attributes.filter((attribute) => (attribute.categories ?? []).some((link) => selected.includes(link.id)));
}

export function variant_attributes(attributes: CatalogAttribute[], selected: number[]): CatalogAttribute[] {
  return shown_attributes(attributes, selected).filter((attribute) =>
    (attribute.categories ?? []).some((link) => link.usage === "variant"),
  );
}

export function sku_stem(reference: string | null, designation: string | null): string {
  const source = filled(reference) ? reference : filled(designation) ? designation : "ARTICLE";
  const stem = source.replace(/[^A-Za-z0-9]+/g, "-").replace(/^-+|-+$/g, "").toUpperCase();
  return stem === "" ? "ARTICLE" : stem;
}

// Every combination of the chosen values, attributes in list order; the first attribute varies slowest.
// Null when no attribute has a chosen value (the form then leaves its variants alone).
export function generate_variants(form: ProductForm, attributes: CatalogAttribute[]): Marketplace | null {
  const chosen = form.marketplace.attributes ?? {};
  const used = attributes
    .map((attribute) => ({ key: String(attribute.id), values: attribute_values(chosen[String(attribute.id)]) }))
    .filter((entry) => entry.values.length > 0);
  if (used.length === 0) return null;
  let combinations: Record<string, string[]>[] = [{}];
  for (const { key, values } of used) {
    const extended: Record<string, string[]>[] = [];
    for (const combination of combinations) {
      for (const value of values) extended.push({ ...combination, [key]: [value] });
    }
    combinations = extended;
  }
  const stem = sku_stem(form.reference, form.designation);
  const price = default_price_amount(form);
  const variants = combinations.map((attributes_of, index) => ({
    attributes: attributes_of,
    sku: `${stem}-${index + 1}`,
    price,
    quantity: 0,
    taxRate: form.taxRate,
  }));
  return { ...form.marketplace, variants, replaceVariants: true };
}
