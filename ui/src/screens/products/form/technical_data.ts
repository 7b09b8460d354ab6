// The technical data section: the specifications of the chosen marketplace categories.
import type { TechnicalSpecification } from "./record";

export function shown_specifications(specifications: TechnicalSpecification[], selected: number[]): TechnicalSpecification[] {
  return specifications.filter((detail) => (detail.categoryIds ?? []).some((id) => selected.includes(id)));
}
