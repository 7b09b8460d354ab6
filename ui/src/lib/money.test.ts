import { describe, expect, it } from "vitest";
import { cent_line, cent_totals, round_cents, round_cents_product } from "./money";

// The same tables are in the core's money test: both sides must round alike.
describe("cents", () => {
  it.each([
    [0.125, 0.13], [-0.125, -0.13], [1.005, 1.01], [-1.005, -1.01], [2.675, 2.68],
    [1.015, 1.02], [0.285, 0.29], [19.999, 20], [-0.004, -0], [1234567.891, 1234567.89],
    [0, 0], [2.5, 2.5], [1.0049999, 1], [8.345, 8.35], [1e12 + 0.005, 1e12 + 0.01],
    [217.616, 217.62], [99.999, 100], [0.004999, 0], [5e-324, 0], [1.23e20, 1.23e20],
  ])("%s gives %s", (value, cents) => {
    expect(round_cents(value)).toBe(cents);
  });

  it.each([
    // quantity, price, rate, HT, tax, TTC
    [4, 54.404, 9, 217.62, 19.59, 237.21],
    [1, 1.005, 0, 1.01, 0, 1.01],
    [0.333, 10, 19, 3.33, 0.63, 3.96],
    [1, 0.125, 100, 0.13, 0.13, 0.26],
    [2, 12345.67, 19, 24691.34, 4691.35, 29382.69],
    [3, 0.335, 9, 1.01, 0.09, 1.1],
    [1, 1, 0.5, 1, 0.01, 1.01],
    [0.333, 2.999, 19, 1, 0.19, 1.19],
    // The binary products lie a hair below the half the written decimals reach.
    [3, 1.115, 9, 3.35, 0.3, 3.65],
    [7, 0.285, 19, 2, 0.38, 2.38],
    [5, 1.005, 0, 5.03, 0, 5.03],
    [7, 1.335, 19, 9.35, 1.78, 11.13],
  ])("%s × %s at %s %% gives %s + %s = %s", (quantity, price, rate, ht, tax, ttc) => {
    expect(cent_line(quantity, price, rate)).toEqual({ ht, tax, ttc });
  });

  it.each([
    // a, b, shift, cents of a × b ÷ 10^shift
    [3, 1.115, 0, 3.35], [-3, 1.115, 0, -3.35], [3, -2.675, 0, -8.03], [0.5, 0.01, 0, 0.01],
    [0.001, 0.005, 0, 0], [1e-7, 5e6, 0, 0.5], [2e-9, 2.5e6, 0, 0.01], [1e14, 5, 0, 5e14],
    [10.5, 19, 2, 2], [0.30000000000000004, 1, 0, 0.3], [1.5e-20, 1e18, 0, 0.02],
    [1e15, 2, 0, 2e15], [12345.67, 2, 0, 24691.34], [0, 1.115, 0, 0], [4.445, 1, 0, 4.45],
  ])("%s × %s ÷ 10^%s gives %s", (a, b, shift, cents) => {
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
