import { describe, expect, it } from "vitest";
import { last_offset, moved_offset, page_span, place_move } from "./paging";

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

  it("reaches each page the pager offers from a row's place when it can", () => {
    const shown = { first: "r50", last: "r99" };
    const cases: [number, number, number, typeof shown | null, ReturnType<typeof place_move<string>>][] = [
      // from, target, total, rows shown, move
      [50, 100, 1234, shown, { kind: "after", place: "r99" }],
      [50, 0, 1234, shown, { kind: "first" }],
      [100, 50, 1234, { first: "r100", last: "r149" }, { kind: "before", place: "r100" }],
      [50, 1200, 1234, shown, { kind: "end" }],
      [1150, 1200, 1234, { first: "r1150", last: "r1199" }, { kind: "after", place: "r1199" }], // next onto the last page
      [1200, 1150, 1234, { first: "r1200", last: "r1233" }, { kind: "before", place: "r1200" }],
      [50, 100, 1234, null, { kind: "offset" }], // nothing shown to move from
      [70, 20, 1234, shown, { kind: "before", place: "r50" }],
      [300, 650, 1234, shown, { kind: "offset" }],
    ];
    for (const [from, target, total, rows, expected] of cases) expect(place_move(from, target, total, rows), `${from} → ${target}`).toEqual(expected);
  });
});
