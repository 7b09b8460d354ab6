import { describe, expect, it } from "vitest";
import { tax_rows } from "../../components/DocumentPreview";
import { document_totals, effective_line_rate, line_amounts, parse_number, variant_designation, type RatedProduct } from "./line_math";

const quantity_tax: RatedProduct = {
  unitPriceHt: 100,
  taxRate: 19,
  specialTaxRate: null,
  specialTaxType: "quantity",
  specialTaxBrackets: [
    { minQuantity: 1, maxQuantity: 9, value: 50 },
    { minQuantity: 10, maxQuantity: null, value: 0 },
  ],
};
const plain: RatedProduct = { unitPriceHt: 100, taxRate: 19, specialTaxRate: null, specialTaxType: null, specialTaxBrackets: [] };
const simple_special: RatedProduct = { ...plain, specialTaxRate: 9, specialTaxType: "simple" };

describe("line amounts", () => {
  it.each([
    // quantity, price, rate, HT, TTC
    [1, 0.125, 20, 0.13, 0.16],
    [4, 54.404, 9, 217.62, 237.21],
    [2, 100, 19, 200, 238],
    [3, 33.335, 0, 100.01, 100.01],
    [0.5, 10, 44, 5, 7.2],
    [1, 0.005, 0, 0.01, 0.01],
  ])("%s × %s at %s %% gives HT %s and TTC %s", (quantity, price, rate, ht, ttc) => {
    expect(line_amounts(quantity, price, rate)).toEqual({ lineTotalHt: ht, lineTotalTtc: ttc });
  });

  it("totals are the sums of the lines' cents, so HT and VAT add up to TTC", () => {
    const lines = [line_amounts(1, 0.125, 20), line_amounts(1, 0.125, 20), line_amounts(2, 100, 19)];
    expect(document_totals(lines)).toEqual({ subtotalHt: 200.26, taxTotal: 38.06, totalTtc: 238.32 });
    const twice = [line_amounts(1, 12345.67, 19), line_amounts(1, 12345.67, 19)];
    expect(document_totals(twice)).toEqual({ subtotalHt: 24691.34, taxTotal: 4691.36, totalTtc: 29382.7 });
    expect(document_totals([])).toEqual({ subtotalHt: 0, taxTotal: 0, totalTtc: 0 });
  });

  it("reads unusable numbers as 0", () => {
    expect([parse_number("2,5"), parse_number(""), parse_number("abc"), parse_number("1.5"), parse_number(" 3 ")]).toEqual([0, 0, 0, 1.5, 3]);
  });
});

// The carts the core's test issues as invoices, sells at the till and books as expenses.
const CARTS: [number, number, number][][] = [
  [[4, 54.404, 9], [1, 1.005, 0], [0.333, 12.345, 19], [2, 12345.67, 19]],
  [[0.333, 0.333, 100], [3, 0.335, 9], [1, 99.999, 19], [0.333, 2.999, 0]],
  [[1, 0.125, 100], [7, 1.115, 9], [0.333, 1000.005, 19], [1, 0.004, 100]],
];

describe("a cart on the form and on paper", () => {
  it.each(CARTS.map((cart, i) => [i, cart] as const))("cart %s: HT and the print's tax rows add up to TTC", (_, cart) => {
    const lines = cart.map(([quantity, price, rate]) => ({ taxRate: rate, ...line_amounts(quantity, price, rate) }));
    const totals = document_totals(lines);
    const rows = tax_rows(lines as never);
    const rows_cents = rows.reduce((sum, row) => sum + Math.round(row.amount * 100), 0);
    expect(rows_cents).toBe(Math.round(totals.taxTotal * 100));
    expect(Math.round(totals.subtotalHt * 100) + rows_cents).toBe(Math.round(totals.totalTtc * 100));
    for (const row of rows) expect(Math.round(row.amount * 100) / 100).toBe(row.amount);
  });
});

describe("effective line rate", () => {
  it.each([
    ["quantity tax, first bracket", quantity_tax, 2, false, undefined, 44],
    ["quantity tax, open bracket", quantity_tax, 10, false, undefined, 19],
    ["quantity tax, below every bracket", quantity_tax, 0.5, false, undefined, 19],
    ["quantity tax in IFU", quantity_tax, 2, true, undefined, 25],
    ["quantity tax in IFU, no bracket", quantity_tax, 0.5, true, undefined, 0],
    ["quantity tax at price 0 without a special rate", quantity_tax, 2, false, 0, 19],
    ["quantity tax at price 0 with a special rate", { ...quantity_tax, specialTaxRate: 7 }, 2, false, 0, 7],
    ["quantity tax at a typed price", quantity_tax, 2, false, 50, 69],
    ["simple special tax", simple_special, 2, false, undefined, 9],
    ["simple special tax in IFU", simple_special, 2, true, undefined, 9],
    ["no special tax", plain, 2, false, undefined, 19],
    ["no special tax in IFU", plain, 2, true, undefined, 0],
  ] as const)("%s", (_name, product, quantity, ifu, price, rate) => {
    expect(effective_line_rate(product, quantity, ifu, price)).toBeCloseTo(rate, 10);
  });

  it("takes the first matching bracket in list order", () => {
    const overlapping = { ...quantity_tax, specialTaxBrackets: [{ minQuantity: 1, maxQuantity: null, value: 10 }, { minQuantity: 1, maxQuantity: 5, value: 90 }] };
    expect(effective_line_rate(overlapping, 2, false)).toBeCloseTo(24, 10);
  });
});

describe("variant designation", () => {
  it("lists one pair per value, in the attributes' order", () => {
    expect(variant_designation("Filtre", { attributes: { Taille: ["L"], Couleur: ["Noir", "Rouge"] } })).toBe("Filtre — Taille: L · Couleur: Noir · Couleur: Rouge");
  });
  it("is the product's designation without attributes", () => {
    expect(variant_designation("Filtre", { attributes: {} })).toBe("Filtre");
    expect(variant_designation("Filtre", { attributes: { Taille: [] } })).toBe("Filtre");
  });
  it("takes a value given as a bare text as a one-value list", () => {
    expect(variant_designation("Pneu", { attributes: { Diamètre: "215", Charge: 91 } })).toBe("Pneu — Diamètre: 215 · Charge: 91");
  });
});
