import { describe, expect, it } from "vitest";
import type { Item } from "../../../commands/items";
import { merge_by_id, model_label } from "./compatibility";
import { choose_catalog_suggestion, local_suggestions } from "./identity";
import { set_default_price, special_tax_option_label } from "./prices";
import { form_from_item, new_product_form } from "./record";
import { item_input_of } from "./save";

describe("form records", () => {
  const item = {
    id: 4,
    reference: "R",
    designation: "Disque",
    description: null,
    unitPriceHt: 1200,
    unit: "u",
    taxRate: 19,
    specialTaxId: null,
    prices: [{ id: 9, itemId: 4, label: "par défaut", amount: 1200, currencyCode: "DZD", isDefault: true }],
    categoryId: 8,
    categoryName: "Freins",
    relatedCategoryIds: [],
    brandId: 6,
    brandName: null,
    partBrandId: null,
    vehicleMakeId: 1,
    marketplace: { vehicleCompatibilities: [{ sellerVehicleEngineSuggestionId: 77 }] },
  } as unknown as Item;

  it("an existing product copies its fields with the brand, make name, suggestion and IFU rules", () => {
    const form = form_from_item(item, true, [{ id: 1, name: "Renault" }]);
    expect(form.partBrandId).toBe(6);
    expect(form.vehicleMakeName).toBe("Renault");
    expect(form.sellerVehicleEngineSuggestionId).toBe(77);
    expect(form.taxRate).toBe(0);
    expect(form.prices).toEqual([{ label: "par défaut", amount: 1200, currencyCode: "DZD", isDefault: true }]);
    expect(form_from_item({ ...item, prices: [], marketplace: null as never }, false, []).prices).toEqual(new_product_form(false).prices);
  });

  it("an edit sends back every stored field the form does not show, and none of the read-only figures", () => {
    const stored = {
      ...item,
      trackingMode: "serial",
      stockMinimum: 2,
      stockMaximum: 40,
      stockUnit: "boîte",
      defaultLocation: "A-3",
      purchaseCost: 850,
      createdAt: "2026-01-01 10:00:00",
      localStock: 7,
      remotePublicStock: 3,
      specialTaxLabel: "TIC",
      futureKey: "kept",
    } as unknown as Item;
    const input = item_input_of(form_from_item(stored, false, []), false) as unknown as Record<string, unknown>;
    expect(input).toMatchObject({ trackingMode: "serial", stockMinimum: 2, stockMaximum: 40, stockUnit: "boîte", defaultLocation: "A-3", purchaseCost: 850, futureKey: "kept" });
    for (const key of ["id", "createdAt", "localStock", "remotePublicStock", "specialTaxLabel"]) expect(input).not.toHaveProperty(key);
  });

  it("a new product starts at 19 % (0 in IFU mode) with one default price", () => {
    expect(new_product_form(false)).toMatchObject({ unit: "u", taxRate: 19, minQty: 1, discountType: "flat", marketplace: {} });
    expect(new_product_form(true).taxRate).toBe(0);
  });

  it("one default price at a time, whose amount becomes the unit price sent, and IFU sends 0 % VAT", () => {
    let form = new_product_form(false);
    form = { ...form, prices: [...form.prices, { label: "gros", amount: 800, currencyCode: "DZD", isDefault: false }] };
    form = set_default_price(form, 1);
    expect(form.prices.map((p) => p.isDefault)).toEqual([false, true]);
    expect(form.unitPriceHt).toBe(800);
    const input = item_input_of({ ...form, taxRate: 19, unitPriceHt: 1 }, true);
    expect([input.taxRate, input.unitPriceHt]).toEqual([0, 800]);
  });

  it("suggestions: local matches within the category, at most ten; catalogue choices set the right ids", () => {
    const items = Array.from({ length: 14 }, (_, i) => ({
      id: i,
      designation: `Filtre ${i}`,
      reference: i === 13 ? "XFIL" : null,
      categoryId: i % 2,
      categoryName: null,
    }));
    expect(local_suggestions(items, " fil", null)).toHaveLength(10);
    expect(local_suggestions(items, "FILTRE", 1).every((entry) => entry.categoryId === 1)).toBe(true);
    expect(local_suggestions(items, "", null)).toEqual([]);
    const form = new_product_form(false);
    expect(choose_catalog_suggestion(form, { id: 5, label: "Filtre à air", type: "standard" })).toMatchObject({
      designation: "Filtre à air",
      partCatalogItemId: 5,
      sellerPartNameId: null,
    });
    expect(choose_catalog_suggestion(form, { id: 6, label: "Mon filtre", type: "seller", catalogId: null })).toMatchObject({
      partCatalogItemId: null,
      sellerPartNameId: 6,
    });
  });

  it("labels of models, special taxes, and merged reference entries", () => {
    expect(model_label({ id: 1, name: "Clio", vehicle_make_id: 1, year_from: 2005, year_to: null })).toBe("Clio (2005-)");
    expect(model_label({ id: 1, name: "Clio", vehicle_make_id: 1 })).toBe("Clio");
    expect(special_tax_option_label({ label: "TIC 5%", rate: 5 })).toBe("TIC 5%");
    expect(special_tax_option_label({ label: "TIC", rate: 5 })).toBe("TIC — 5 %");
    expect(merge_by_id([[{ id: 1 }, { id: 2 }], [{ id: 2 }, { id: 3 }]]).map((e) => e.id)).toEqual([1, 2, 3]);
  });
});
