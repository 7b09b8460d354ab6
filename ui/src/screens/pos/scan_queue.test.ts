import { describe, expect, it } from "vitest";
import { scan_queue } from "./scan_queue";

// A search whose answers the test hands out in any order.
function held() {
  const asked: { code: string; answer: (found: string[]) => void; fail: (failure: Error) => void }[] = [];
  const search = (code: string) =>
    new Promise<string[]>((answer, fail) => asked.push({ code, answer, fail }));
  return { asked, search };
}
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("pending scans", () => {
  it("searches each code as it comes and handles the answers in the order scanned", async () => {
    const { asked, search } = held();
    const seen: string[] = [];
    const queue = scan_queue<string>({
      search,
      found: (code, first) => seen.push(`${code}:${first}`),
      none: (code) => seen.push(`${code}:none`),
      failed: (code, failure) => seen.push(`${code}:${(failure as Error).message}`),
    });
    for (const code of ["A", "B", "C", "D"]) queue.push(code);
    expect(asked.map((a) => a.code)).toEqual(["A", "B", "C", "D"]);
    expect(queue.waiting()).toEqual(["A", "B", "C", "D"]);
    asked[3].answer(["d1"]);
    asked[1].answer([]);
    asked[2].fail(new Error("hors ligne"));
    await settle();
    expect(seen).toEqual([]);
    asked[0].answer(["a1", "a2"]);
    await settle();
    expect(seen).toEqual(["A:a1", "B:none", "C:hors ligne", "D:d1"]);
    expect(queue.waiting()).toEqual([]);
    // a code scanned after the others were handled goes through alone
    queue.push("E");
    asked[4].answer(["e1"]);
    await settle();
    expect(seen.at(-1)).toBe("E:e1");
  });

  it("handles nothing once stopped", async () => {
    const { asked, search } = held();
    const seen: string[] = [];
    const queue = scan_queue<string>({ search, found: (code) => seen.push(code), none: () => undefined, failed: () => undefined });
    queue.push("A");
    queue.stop();
    queue.push("B");
    asked[0].answer(["a"]);
    await settle();
    expect(seen).toEqual([]);
    expect(asked).toHaveLength(1);
  });
});
