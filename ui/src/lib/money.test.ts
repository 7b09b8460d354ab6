import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { cent_line, cent_totals, round_cents, round_cents_product } from "./money";

// The cases the core's money test reads too: both sides must round alike.
const cases: Record<string, number[][]> = JSON.parse(readFileSync(resolve(__dirname, "../../../tests/core/money_cases.json"), "utf8"));

describe("cents", () => {
  it.each(cases.round_cents)("%s gives %s", (value, cents) => {
    expect(round_cents(value)).toBe(cents);
  });

  // quantity, price, rate, HT, tax, TTC
  it.each([...cases.lines, ...cases.lines_whose_binary_product_lies_below_the_half])(
    "%s × %s at %s %% gives %s + %s = %s",
    (quantity, price, rate, ht, tax, ttc) => {
      expect(cent_line(quantity, price, rate)).toEqual({ ht, tax, ttc });
    },
  );

  // a, b, shift, cents of a × b ÷ 10^shift
  it.each(cases.products)("%s × %s ÷ 10^%s gives %s", (a, b, shift, cents) => {
    expect(round_cents_product(a, b, shift)).toBe(cents);
  });

  it("totals are the sums of the lines' cents", () => {
    const line = cent_line(1, 12345.67, 19);
    expect(cent_totals([line, line])).toEqual({ ht: 24691.34, tax: 4691.36, ttc: 29382.7 });
    expect(cent_totals([])).toEqual({ ht: 0, tax: 0, ttc: 0 });
    const lines = Array.from({ length: 1000 }, (_, i) => cent_line(0.333 * ((i % 7) + 1), 0.001 * ((i * 7919) % 100000), (i % 4) * 9.5));
    const ht_cents = lines.reduce((sum, l) => sum + Math.round(l.ht * 100), 0);
    const tax_cents = lines.reduce((sum, l) => sum + Math.round(l.tax * 100), 0);
    expect(cent_totals(lines)).toEqual({ ht: ht_cents / 100, tax: tax_cents / 100, ttc: (ht_cents + tax_cents) / 100 });
  });
});
