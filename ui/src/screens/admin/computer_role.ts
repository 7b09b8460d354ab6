// The question of what this computer is to the shop: the first computer (numbers without a
// series), one that replaces a computer (continues its numbering) or one added beside another (a
// series letter of its own, B to Z, written after the prefix: FAC-B000001).
import type { ComputerRole } from "../../commands/maintenance";

export interface ComputerAnswer {
  role: ComputerRole;
  series: string;
}

// The invoice number a series starts with, as the hint shows it.
export function series_example(series: string): string {
  const mark = series.trim().toUpperCase();
  return mark === "" ? "FAC000001" : `FAC-${mark}000001`;
}

// One letter at most, in capitals, as the field keeps what is typed.
export function series_typed(typed: string): string {
  return typed.replace(/[^a-zA-Z]/g, "").slice(-1).toUpperCase();
}

// The command's arguments for an answer: the series only for a computer added beside another.
export function answer_arguments(answer: ComputerAnswer): { computerRole: ComputerRole; series: string | null } {
  return { computerRole: answer.role, series: answer.role === "added" ? answer.series : null };
}
