// The question of what this computer is to the shop: the first computer (numbers without a
// series), one that replaces a computer (continues its series from a number the user gives, past
// the last one that computer issued) or one added beside another (a series letter of its own, B to
// Z, written after the prefix: FAC-B000001). Nothing is answered until the user chooses.
import type { ComputerRole } from "../../commands/maintenance";

export interface ComputerAnswer {
  role: ComputerRole | null;
  series: string;
  continue_from: string;
}

export const UNANSWERED: ComputerAnswer = { role: null, series: "", continue_from: "" };

// The invoice number `seq` of a series, as the hints show it.
export function series_number(series: string, seq: number): string {
  const mark = series.trim().toUpperCase();
  const digits = String(seq).padStart(6, "0");
  return mark === "" ? `FAC${digits}` : `FAC-${mark}${digits}`;
}

// The invoice number a series starts with.
export function series_example(series: string): string {
  return series_number(series, 1);
}

// One letter at most, in capitals, as the field keeps what is typed.
export function series_typed(typed: string): string {
  return typed.replace(/[^a-zA-Z]/g, "").slice(-1).toUpperCase();
}

// The number typed for a replacing computer: its digits, whatever was copied around them from a
// printed number ("FAC-B000057" gives 57).
export function continue_number(typed: string): number | null {
  const digits = typed.match(/(\d+)\s*$/)?.[1];
  if (!digits) return null;
  const value = Number(digits);
  return Number.isSafeInteger(value) && value > 0 ? value : null;
}

// Whether the answer is whole: a role chosen, an added computer's letter, a replacing one's number.
export function answer_complete(answer: ComputerAnswer): boolean {
  if (answer.role === "added") return answer.series !== "";
  if (answer.role === "replace") return continue_number(answer.continue_from) !== null;
  return answer.role !== null;
}

// The command's arguments for an answer: the letter for an added computer and for the computer a
// replacing one takes over (at a sign-in), the number a replacing one continues from.
export function answer_arguments(answer: ComputerAnswer): {
  computerRole: ComputerRole | null;
  series: string | null;
  continueFrom: number | null;
} {
  return {
    computerRole: answer.role,
    series: answer.role === "added" || answer.role === "replace" ? answer.series : null,
    continueFrom: answer.role === "replace" ? continue_number(answer.continue_from) : null,
  };
}
