import { describe, expect, it } from "vitest";
import { ROW_HEIGHT, visible_rows } from "./kit";

describe("rows drawn for a scroll position", () => {
  it("covers the view with a margin and reaches both ends of a long list", () => {
    const count = 50_000;
    expect(visible_rows(0, 440, count)).toEqual({ first: 0, last: 20 });
    const middle = visible_rows(25_000 * ROW_HEIGHT, 440, count);
    expect(middle.first).toBeLessThanOrEqual(25_000);
    expect(middle.last).toBeGreaterThanOrEqual(25_010);
    expect(middle.last - middle.first).toBeLessThan(40);
    const end = visible_rows(count * ROW_HEIGHT - 440, 440, count);
    expect(end.last).toBe(count);
  });

  it("stays inside a short list, even scrolled past its end", () => {
    expect(visible_rows(0, 800, 3)).toEqual({ first: 0, last: 3 });
    expect(visible_rows(10_000, 800, 3)).toEqual({ first: 3, last: 3 });
    expect(visible_rows(0, 800, 0)).toEqual({ first: 0, last: 0 });
  });
});
