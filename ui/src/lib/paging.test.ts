import { describe, expect, it } from "vitest";
import { last_offset, moved_offset, page_span } from "./paging";

describe("pages of a long list", () => {
  it("moves by whole pages and stays inside the list", () => {
    const cases: [number, number, number, number, number][] = [
      // offset, step, total, size, expected
      [0, 1, 120, 50, 50],
      [50, 1, 120, 50, 100],
      [100, 1, 120, 50, 100], // the last page holds rows 101–120
      [100, -1, 120, 50, 50],
      [0, -1, 120, 50, 0],
      [0, 1, 50, 50, 0], // one full page: no second one
      [0, 1, 0, 50, 0],
      [70, -1, 120, 50, 20], // an offset off the grid moves by a page all the same
    ];
    for (const [offset, step, total, size, expected] of cases) expect(moved_offset(offset, step, total, size), `${offset}${step > 0 ? "+" : "-"} of ${total}`).toBe(expected);
    expect([last_offset(0), last_offset(1), last_offset(50), last_offset(51), last_offset(50_000)]).toEqual([0, 0, 0, 50, 49_950]);
  });

  it("names the rows shown and the list's count", () => {
    expect(page_span({ offset: 0, total: 1234, rows: new Array(50) })).toBe("1–50 sur 1\u202f234");
    expect(page_span({ offset: 1200, total: 1234, rows: new Array(34) })).toBe("1\u202f201–1\u202f234 sur 1\u202f234");
    expect(page_span({ offset: 0, total: 0, rows: [] })).toBe("0 sur 0");
    expect(page_span({ offset: 50, total: 120, rows: new Array(50) }, "ar-DZ", "من")).toBe(`${(51).toLocaleString("ar-DZ")}–${(100).toLocaleString("ar-DZ")} من ${(120).toLocaleString("ar-DZ")}`);
  });
});
