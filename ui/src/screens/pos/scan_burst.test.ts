import { describe, expect, it } from "vitest";
import { key_kind, scan_burst, type Keystroke } from "./scan_burst";

// The keys of `text`, the first at `start`, each `gaps[i]` ms after the one before (the last gap
// repeated); the Enter `enter_gap` ms after the last.
function typed(text: string, gaps: number[], start = 1000, enter_gap = gaps[gaps.length - 1]) {
  const keys: Keystroke[] = [];
  let at = start;
  [...text].forEach((key, index) => {
    if (index > 0) at += gaps[Math.min(index - 1, gaps.length - 1)];
    keys.push({ key, at });
  });
  return { keys, enter_at: at + enter_gap };
}

describe("a scanner's burst told from a person's typing", () => {
  it.each([
    ["an EAN-13 at 2 ms a key", "6130000000011", [2], "6130000000011"],
    ["a code at 1 ms a key", "BG-3", [1], "BG-3"],
    ["a slow wireless scanner, 20 ms a key", "6132967503158", [20], "6132967503158"],
    ["a burst held back here and there by a loaded window", "6132967503158", [2, 2, 140, 2, 60, 2, 2, 90, 2], "6132967503158"],
    ["a loaded window's scanner, 25 ms a key", "6130000000011", [25], "6130000000011"],
    ["a burst whose Enter is held back", "6130000000011", [2], "6130000000011", 200],
    ["a person's fast typing, 80 ms a key", "1500", [80], null],
    ["a person rolling keys, then Enter", "1500", [30, 25, 110], null, 150],
    ["typing at 50 ms a key, faster than anyone", "6130000000011", [50], null],
    ["three keys rolled together", "150", [3], null],
    ["a burst whose Enter comes after a pause", "6130000000011", [2], null, 400],
    ["spaces only", "    ", [2], null],
  ] as const)("%s", (_name, text, gaps, code, enter_gap?: number) => {
    const { keys, enter_at } = typed(text, [...gaps], 1000, enter_gap);
    expect(scan_burst(keys, enter_at)?.code ?? null).toBe(code);
  });

  it("starts after what the cashier typed before the scanner", () => {
    // "2" typed in a quantity box, then 600 ms later the scanner's code.
    const cashier = typed("2", [0]).keys;
    const scanner = typed("6132967503158", [2], cashier[0].at + 600);
    const burst = scan_burst([...cashier, ...scanner.keys], scanner.enter_at);
    expect(burst).toEqual({ code: "6132967503158", from: 1 });
  });

  it.each([
    ["7", false, "character"],
    ["ب", false, "character"],
    ["Enter", false, "enter"],
    ["Shift", false, "silent"],
    ["Backspace", false, "other"],
    ["ArrowDown", false, "other"],
    ["v", true, "other"],
  ] as const)("the key %s (with a command key: %s) is a %s", (key, command, kind) => {
    expect(key_kind(key, command)).toBe(kind);
  });

  it("takes a key held down repeating for no scanner's", () => {
    expect(key_kind("0", false, true)).toBe("other");
  });
});
