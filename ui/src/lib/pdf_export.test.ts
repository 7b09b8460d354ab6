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

  // 1000 px wide at 190 mm: 1457 rows a page. A header of text, then a table whose head is 60
  // rows and whose 40 lines are 50 rows each, then the totals.
  const table_top = 300;
  const head = { top: table_top, bottom: table_top + 60, end: table_top + 60 + 40 * 50 };
  const lines = Array.from({ length: 40 }, (_, i) => [head.bottom + i * 50, head.bottom + (i + 1) * 50] as const);
  const layout = {
    keep: [[20, 60], [80, 120], [table_top, head.bottom], ...lines, [head.end + 30, head.end + 70]] as [number, number][],
    heads: [head],
  };
  const pages = plan_pdf_slices(1000, head.end + 100, W, H, layout);
  const inside_a_line = (y: number) => lines.some(([top, bottom]) => top < y && y < bottom);

  it("ends every page between two table lines, never through one", () => {
    expect(pages.length).toBe(2);
    for (const page of pages.slice(0, -1)) {
      const end = page.top + page.rows;
      expect(inside_a_line(end), `page ends at ${end}`).toBe(false);
      expect(page.rows + (page.head?.rows ?? 0)).toBeLessThanOrEqual(1457);
    }
    // Page 1: the rows up to the last line that ends at or before row 1457.
    expect(pages[0]).toMatchObject({ top: 0, rows: 1410, head: null });
    expect(pages.reduce((sum, page) => sum + page.rows, 0)).toBe(head.end + 100);
  });

  it("starts a page that continues the table with the table's head, counted in its height", () => {
    expect(pages[1]).toMatchObject({ top: 1410, head: { top: head.top, rows: 60 } });
    expect(pages[1].height_mm).toBeCloseTo(((pages[1].rows + 60) * W) / 1000, 6);
  });

  it("never leaves a head alone at the foot of a page, and repeats no head taking half a page", () => {
    // The table starts 20 rows above the foot of page 1: the page ends above the head instead.
    const low = { top: 1440, bottom: 1500, end: 2500 };
    const low_lines = Array.from({ length: 20 }, (_, i) => [1500 + i * 50, 1550 + i * 50] as [number, number]);
    const moved = plan_pdf_slices(1000, 2600, W, H, { keep: [[1440, 1500], ...low_lines], heads: [low] });
    expect(moved.map((page) => [page.top, page.rows, page.head])).toEqual([
      [0, 1440, null],
      [1440, 1160, null],
    ]);
    const tall_head = { top: 0, bottom: 800, end: 3000 };
    const tall_lines = Array.from({ length: 44 }, (_, i) => [800 + i * 50, 850 + i * 50] as [number, number]);
    const plain = plan_pdf_slices(1000, 3000, W, H, { keep: [[0, 800], ...tall_lines], heads: [tall_head] });
    expect(plain.every((page) => page.head === null)).toBe(true);
  });

  it("cuts a piece taller than a page where the page is full", () => {
    expect(plan_pdf_slices(1000, 3000, W, H, { keep: [[100, 2900]], heads: [] }).map((page) => [page.top, page.rows])).toEqual([
      [0, 100],
      [100, 1457],
      [1557, 1443],
    ]);
  });
});
