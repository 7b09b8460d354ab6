// A barcode scanner is a keyboard: it types the whole code and Enter in a few milliseconds, into
// whatever field has the focus. The till tells its bursts from a person's typing by their pace:
// a person's fastest typing leaves some 80 ms between most keys, a scanner one to ten — and a
// busy computer may hold back one key or two of a burst by a tenth of a second, so the pace read
// is the burst's median gap, not its slowest.

export interface Keystroke {
  key: string;
  // The event's time stamp, in milliseconds.
  at: number;
}

// Two keys further apart than this belong to different bursts: no one types a quantity and then
// takes up the scanner and reads a code within it.
export const SCAN_GAP_MS = 250;
// A burst is a scan when half its gaps, Enter's included, are at most this long: half the gap of
// the fastest typing, twice what a loaded window leaves between a scanner's keys.
export const SCAN_MEDIAN_GAP_MS = 45;
// The shortest code the till takes as a scan; shorter bursts are a person's rolled keys.
export const SCAN_MIN_LENGTH = 4;

export interface Burst {
  code: string;
  // Index in the keystrokes of the burst's first character.
  from: number;
}

// The scan that an Enter pressed at `enter_at` ends, if the characters typed just before it make
// one: the run of keys each close on the next, Enter last, long enough and fast enough as a whole.
export function scan_burst(keys: readonly Keystroke[], enter_at: number): Burst | null {
  let from = keys.length;
  let next = enter_at;
  while (from > 0 && next - keys[from - 1].at <= SCAN_GAP_MS) {
    from -= 1;
    next = keys[from].at;
  }
  const count = keys.length - from;
  if (count < SCAN_MIN_LENGTH) return null;
  const gaps = keys.slice(from).map((stroke, at) => (at + from + 1 < keys.length ? keys[at + from + 1].at : enter_at) - stroke.at);
  if (median(gaps) > SCAN_MEDIAN_GAP_MS) return null;
  const code = keys
    .slice(from)
    .map((stroke) => stroke.key)
    .join("")
    .trim();
  return code.length >= SCAN_MIN_LENGTH ? { code, from } : null;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Keys a scanner may send around its characters (Shift for capitals) that neither type a character
// nor break a burst.
const SILENT_KEYS = new Set(["Shift", "CapsLock", "NumLock"]);

export type KeyKind = "character" | "enter" | "silent" | "other";

// `held`: a key held down repeating, which no scanner sends.
export function key_kind(key: string, with_command_key: boolean, held = false): KeyKind {
  if (with_command_key || held) return "other";
  if (key === "Enter") return "enter";
  if (SILENT_KEYS.has(key)) return "silent";
  return [...key].length === 1 ? "character" : "other";
}
