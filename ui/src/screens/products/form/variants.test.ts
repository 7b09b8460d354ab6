import { describe, expect, it } from "vitest";
import { set_tax_rate } from "./prices";
import { new_product_form, type CatalogAttribute } from "./record";
import { item_input_of } from "./save";
import { generate_variants, sku_stem, variant_attributes } from "./variants";

const attributes: CatalogAttribute[] = [
  { id: 3, name: "Couleur", categories: [{ id: 10, usage: "variant" }], values: [] },
  { id: 5, name: "Matière", categories: [{ id: 10, usage: "filter" }], values: [] },
  { id: 7, name: "Taille", categories: [{ id: 10, usage: "variant" }], values: [] },
  { id: 9, name: "Autre", categories: [{ id: 99, usage: "variant" }], values: [] },
];

describe("SKU variants", () => {
  it("combines the chosen values in attribute order, first attribute slowest, from the reference's stem", () => {
    const form = { ...new_product_form(false), reference: "flt-20/a", designation: "Filtre" };
    form.marketplace = { attributes: { "3": ["Rouge", "Bleu"], "7": ["16", "17"] } };
    const shown = variant_attributes(attributes, [10]);
    expect(shown.map((a) => a.id)).toEqual([3, 7]);
    const marketplace = generate_variants(form, shown);
    expect(marketplace?.replaceVariants).toBe(true);
    expect(marketplace?.variants).toEqual([
      { attributes: { "3": ["Rouge"], "7": ["16"] }, sku: "FLT-20-A-1", price: 0, quantity: 0, taxRate: 19 },
      { attributes: { "3": ["Rouge"], "7": ["17"] }, sku: "FLT-20-A-2", price: 0, quantity: 0, taxRate: 19 },
      { attributes: { "3": ["Bleu"], "7": ["16"] }, sku: "FLT-20-A-3", price: 0, quantity: 0, taxRate: 19 },
      { attributes: { "3": ["Bleu"], "7": ["17"] }, sku: "FLT-20-A-4", price: 0, quantity: 0, taxRate: 19 },
    ]);
  });

  it("prices every variant at the default price and does nothing without a chosen value", () => {
    let form = { ...new_product_form(false), designation: "Plaquette avant" };
    form.prices = [
      { label: "gros", amount: 900, currencyCode: "DZD", isDefault: false },
      { label: "par défaut", amount: 1500, currencyCode: "DZD", isDefault: true },
    ];
    form.marketplace = { attributes: { "3": ["Noir"] } };
    expect(generate_variants(form, attributes.slice(0, 1))?.variants).toEqual([
      { attributes: { "3": ["Noir"] }, sku: "PLAQUETTE-AVANT-1", price: 1500, quantity: 0, taxRate: 19 },
    ]);
    form = { ...form, marketplace: { attributes: { "3": [] } } };
    expect(generate_variants(form, attributes.slice(0, 1))).toBeNull();
  });

  it("takes a chosen value the marketplace sent as one text as that one value, not its letters", () => {
    const form = { ...new_product_form(false), reference: "PN", designation: "Pneu" };
    form.marketplace = { attributes: { "3": "215" as unknown as string[] } };
    expect(generate_variants(form, attributes.slice(0, 1))?.variants).toEqual([{ attributes: { "3": ["215"] }, sku: "PN-1", price: 0, quantity: 0, taxRate: 19 }]);
  });

  it.each([
    ["flt-20/a", "x", "FLT-20-A"],
    [null, "  Kit d'embrayage ", "KIT-D-EMBRAYAGE"],
    ["", "abc", "ABC"],
    ["--//", "..", "ARTICLE"],
    [null, "", "ARTICLE"],
    ["é-ß", null, "ARTICLE"],
  ])("stem of reference %j and designation %j is %s", (reference, designation, stem) => {
    expect(sku_stem(reference, designation)).toBe(stem);
  });
});

describe("variant VAT", () => {
  it("generated variants take the product's rate and follow a new VAT choice; a rate of their own stays; IFU sends 0", () => {
    let form = { ...new_product_form(false), designation: "Filtre", taxRate: 9 };
    form.marketplace = { attributes: { "3": ["Rouge", "Bleu"] } };
    form = { ...form, marketplace: generate_variants(form, variant_attributes(attributes, [10])) ?? {} };
    expect(form.marketplace.variants?.map((variant) => variant.taxRate)).toEqual([9, 9]);

    const own = { attributes: {}, sku: "OWN", price: 0, quantity: 0, taxRate: 0 };
    const older = { attributes: {}, sku: "OLD", price: 0, quantity: 0 };
    form = { ...form, marketplace: { ...form.marketplace, variants: [...(form.marketplace.variants ?? []), own, older] } };
    form = set_tax_rate(form, 19);
    expect(form.taxRate).toBe(19);
    expect(form.marketplace.variants?.map((variant) => variant.taxRate)).toEqual([19, 19, 0, 19]);

    expect(item_input_of(form, true).marketplace.variants?.map((variant) => variant.taxRate)).toEqual([0, 0, 0, 0]);
    const without_rate = { ...form, marketplace: { variants: [older] } };
    expect(item_input_of(without_rate, false).marketplace.variants?.[0].taxRate).toBe(19);
  });
});
