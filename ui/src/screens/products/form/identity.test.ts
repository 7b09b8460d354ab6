import { describe, expect, it } from "vitest";
import { choose_catalog_suggestion, ean13_check_digit, generate_barcode, local_suggestions } from "./identity";
import { new_product_form } from "./record";

describe("barcode", () => {
  it("is 20, the last nine digits of the time, a random digit and the EAN-13 check digit", () => {
    const code = generate_barcode(1_765_843_210_987, 4);
    expect(code).toBe("2084321098746");
    expect(ean13_check_digit("400638133393")).toBe(1);
    for (let i = 0; i < 50; i += 1) {
      const generated = generate_barcode();
      expect(generated).toMatch(/^20\d{11}$/);
      expect(Number(generated[12])).toBe(ean13_check_digit(generated.slice(0, 12)));
    }
  });
});

describe("name suggestions", () => {
  it("local matches within the category, at most ten; catalogue choices set the right ids", () => {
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
});
