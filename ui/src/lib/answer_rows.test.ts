import { describe, expect, it } from "vitest";
import { AnswerRows } from "./answer_rows";

// Feeds `text` in pieces of `size` characters; answers the rows handed out and whether the answer
// was recognised as a complete list.
function cut(text: string, size: number): { rows: unknown[]; complete: boolean } {
  const cutter = new AnswerRows();
  const rows: unknown[] = [];
  for (let start = 0; start < text.length; start += size) {
    const whole = cutter.push(text.slice(start, start + size));
    if (whole !== null) rows.push(...(JSON.parse(`[${whole}]`) as unknown[]));
  }
  return { rows, complete: cutter.complete() };
}

const TRICKY_ROWS = [
  { id: 1, contactName: 'Ali "le grand", fils', notes: "a]b}c,d{e[f", companyName: null },
  { id: 2, contactName: "Société Générale é", notes: "fin \\ barre\\", companyName: "\\\"" },
  { id: 3, tags: [[1, 2], { a: [] }], emoji: "🚗 pièce", nested: { list: [{ x: "}" }] } },
  "un texte, seul",
  42,
  null,
  [],
];

describe("cutting a list answer into rows as it arrives", () => {
  it.each([1, 2, 3, 7, 64, 100_000])("gives every row once, whatever the size of the pieces (%i)", (size) => {
    const text = JSON.stringify({ ok: TRICKY_ROWS });
    expect(cut(text, size)).toEqual({ rows: TRICKY_ROWS, complete: true });
  });

  it("hands out the rows already whole before the answer ends", () => {
    const cutter = new AnswerRows();
    expect(cutter.push('{"ok":[{"id":1},{"id":2,"n":"x,')).toBe('{"id":1}');
    expect(cutter.push('y"},{"id"')).toBe('{"id":2,"n":"x,y"}');
    expect(cutter.complete()).toBe(false);
    expect(cutter.push(":3}]}")).toBe('{"id":3}');
    expect(cutter.complete()).toBe(true);
  });

  it("recognises an empty list", () => {
    expect(cut('{"ok":[]}', 1)).toEqual({ rows: [], complete: true });
  });

  it.each([
    ["an error", '{"error":"Accès refusé : permission requise « clients.view »."}'],
    ["a result that is not a list", '{"ok":{"rows":[1,2]}}'],
    ["a null result", '{"ok":null}'],
    ["a list closed by a brace", '{"ok":[1,2}'],
    ["text after the answer", '{"ok":[1,2]}x'],
    ["a list never closed", '{"ok":[1,2'],
    ["an answer cut short", '{"ok'],
  ])("leaves %s to the reading of the whole text", (_case, text) => {
    expect(cut(text, 3).complete).toBe(false);
  });
});
