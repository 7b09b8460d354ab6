import { describe, expect, it } from "vitest";
import type { Item } from "../../../commands/items";
import { set_default_price } from "./prices";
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
});
