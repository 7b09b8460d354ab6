// Cuts the text of a listing answer, {"ok":[row,row,…]}, into whole rows while it is still
// arriving, so that the rows read so far can be shown before the end of a list of tens of
// thousands. Rows are found by their depth alone (strings and their escapes skipped), whatever
// their shape; any other answer (an error, a value that is not a list) is left to the usual reading
// of the complete text.

const OPENING = '{"ok":[';

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const OPEN_BRACE = 0x7b;
const CLOSE_BRACE = 0x7d;
const OPEN_BRACKET = 0x5b;
const CLOSE_BRACKET = 0x5d;

type Phase = "opening" | "rows" | "closed" | "other";

export class AnswerRows {
  private phase: Phase = "opening";
  // Text after the last row handed out; `scanned` of its characters are already looked at.
  private pending = "";
  private scanned = 0;
  private depth = 0;
  private in_string = false;
  private escaped = false;
  private after_list = "";

  // Takes the next piece of the answer; gives the rows it completes as the inside of a JSON array
  // ("{…},{…}", ready for JSON.parse between brackets), or null when none was completed.
  push(piece: string): string | null {
    if (this.phase === "other") return null;
    if (this.phase === "closed") {
      this.after_list += piece;
      return null;
    }
    this.pending += piece;
    if (this.phase === "opening") {
      if (this.pending.length < OPENING.length) {
        if (!OPENING.startsWith(this.pending)) this.give_up();
        return null;
      }
      if (!this.pending.startsWith(OPENING)) {
        this.give_up();
        return null;
      }
      this.pending = this.pending.slice(OPENING.length);
      this.phase = "rows";
    }
    return this.scan();
  }

  // Whether the whole answer was one list of rows, now complete.
  complete(): boolean {
    return this.phase === "closed" && this.after_list.trim() === "}";
  }

  // Stops cutting: the answer is to be read whole.
  give_up(): void {
    this.phase = "other";
    this.pending = "";
  }

  private scan(): string | null {
    const text = this.pending;
    let last_cut = -1;
    for (let index = this.scanned; index < text.length; index += 1) {
      const code = text.charCodeAt(index);
      if (this.in_string) {
        if (this.escaped) this.escaped = false;
        else if (code === BACKSLASH) this.escaped = true;
        else if (code === QUOTE) this.in_string = false;
      } else if (code === QUOTE) {
        this.in_string = true;
      } else if (code === OPEN_BRACE || code === OPEN_BRACKET) {
        this.depth += 1;
      } else if (code === CLOSE_BRACE || code === CLOSE_BRACKET) {
        if (this.depth > 0) {
          this.depth -= 1;
        } else if (code === CLOSE_BRACKET) {
          this.phase = "closed";
          this.after_list = text.slice(index + 1);
          this.pending = "";
          const rows = text.slice(0, index);
          return rows.trim() === "" ? null : rows;
        } else {
          this.give_up();
          return null;
        }
      } else if (code === COMMA && this.depth === 0) {
        last_cut = index;
      }
    }
    if (last_cut < 0) {
      this.scanned = text.length;
      return null;
    }
    this.pending = text.slice(last_cut + 1);
    this.scanned = text.length - last_cut - 1;
    return text.slice(0, last_cut);
  }
}
