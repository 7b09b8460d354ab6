import { describe, expect, it } from "vitest";
import { plan_pdf_slices } from "./pdf_export";

// A4 portrait with 10 mm margins: 190 mm × 277 mm of content.
const W = 190;
const H = 277;

describe("plan_pdf_slices", () => {
  it("fills every page to 277 mm of content but the last", () => {
    // 1520 px wide: 8 px per mm, so a page holds 2216 rows.
    const slices = plan_pdf_slices(1520, 5000, W, H);
    expect(slices.map((s) => [s.top, s.rows])).toEqual([
      [0, 2216],
      [2216, 2216],
      [4432, 568],
    ]);
    expect(slices[0].height_mm).toBeCloseTo(277, 6);
    expect(slices[1].height_mm).toBeCloseTo(277, 6);
    expect(slices[2].height_mm).toBeCloseTo(71, 6);
  });

  it("gives one page to a short document and exactly n pages to n full pages", () => {
    expect(plan_pdf_slices(1520, 300, W, H)).toHaveLength(1);
    expect(plan_pdf_slices(1520, 2216 * 2, W, H).map((s) => s.rows)).toEqual([2216, 2216]);
  });

  it("rounds the rows of a page down and never takes fewer than one", () => {
    // 1000 px wide: 277 × 1000 / 190 = 1457.89… rows.
    expect(plan_pdf_slices(1000, 3000, W, H).map((s) => s.rows)).toEqual([1457, 1457, 86]);
    expect(plan_pdf_slices(0.1, 3, W, H).map((s) => s.rows)).toEqual([1, 1, 1]);
  });

  it("yields no page for an empty image", () => {
    expect(plan_pdf_slices(800, 0, W, H)).toEqual([]);
  });
});
