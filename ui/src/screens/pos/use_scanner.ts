// The scanner wherever the focus is in the till: its characters land in the focused field (nothing
// tells them from a person's until the Enter that ends them), so once a burst is known the field
// is given back the value it held before the burst's first key, its Enter never reaches the page
// (it would choose a variant, press a button or end a field's entry), and the code goes to the
// product search.
import { useEffect, useRef, type RefObject } from "react";
import { key_kind, scan_burst, SCAN_GAP_MS, type Keystroke } from "./scan_burst";

type Field = HTMLInputElement | HTMLTextAreaElement | HTMLSelectElement;

interface Stroke extends Keystroke {
  target: EventTarget | null;
  // The focused field's value and caret just before this key, when the focus is on a field.
  before: { field: Field; value: string; caret: [number, number] | null } | null;
}

function is_field(target: EventTarget | null): target is Field {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

function caret_of(field: Field): [number, number] | null {
  // Number fields have no caret to read (the browser throws or answers null).
  try {
    if (field instanceof HTMLSelectElement || field.selectionStart === null || field.selectionEnd === null) return null;
    return [field.selectionStart, field.selectionEnd];
  } catch {
    return null;
  }
}

// Sets the value as typing would, so that the screen's own handler of the field takes it.
function put_back(field: Field, value: string, caret: [number, number] | null) {
  if (field.value !== value) {
    const prototype = Object.getPrototypeOf(field) as object;
    Object.getOwnPropertyDescriptor(prototype, "value")?.set?.call(field, value);
    field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
  }
  if (caret && !(field instanceof HTMLSelectElement)) {
    try {
      field.setSelectionRange(caret[0], caret[1]);
    } catch {
      // A field whose kind has no caret keeps its value alone.
    }
  }
}

// Calls `on_scan` with each burst ended by Enter while the focus is inside `scope` (or nowhere).
export function use_scanner(scope: RefObject<HTMLElement | null>, on_scan: (code: string) => void) {
  const latest = useRef(on_scan);
  latest.current = on_scan;
  useEffect(() => {
    let strokes: Stroke[] = [];
    const inside = (target: EventTarget | null) =>
      target === document.body || (target instanceof Node && scope.current !== null && scope.current.contains(target));
    const key = (event: KeyboardEvent) => {
      if (event.isComposing || !inside(event.target)) {
        strokes = [];
        return;
      }
      const kind = key_kind(event.key, event.ctrlKey || event.altKey || event.metaKey, event.repeat);
      if (kind === "silent") return;
      if (kind === "character") {
        const last = strokes[strokes.length - 1];
        if (last && event.timeStamp - last.at > SCAN_GAP_MS) strokes = [];
        const field = is_field(event.target) ? event.target : null;
        strokes.push({
          key: event.key,
          at: event.timeStamp,
          target: event.target,
          before: field ? { field, value: field.value, caret: caret_of(field) } : null,
        });
        return;
      }
      const burst = kind === "enter" ? scan_burst(strokes, event.timeStamp) : null;
      const typed = strokes;
      strokes = [];
      if (!burst) return;
      event.preventDefault();
      event.stopPropagation();
      // Each field the burst typed into gets back what it held before the burst's first key in it.
      const restored = new Set<Field>();
      for (const stroke of typed.slice(burst.from)) {
        if (!stroke.before || restored.has(stroke.before.field)) continue;
        restored.add(stroke.before.field);
        put_back(stroke.before.field, stroke.before.value, stroke.before.caret);
      }
      latest.current(burst.code);
    };
    // On the document and while capturing: before the field or any screen handler sees the Enter.
    document.addEventListener("keydown", key, true);
    return () => document.removeEventListener("keydown", key, true);
  }, [scope]);
}
