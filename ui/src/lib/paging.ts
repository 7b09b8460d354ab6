// A page of a long list as the core answers it: the rows of the window, the number of rows of the
// whole filtered list, and the window the rows were read with.
export interface RowPage<T> {
  rows: T[];
  total: number;
  limit: number;
  offset: number;
}

// The rows a screen's table draws at a time.
export const PAGE_SIZE = 50;

// The offset of the list's last page.
export function last_offset(total: number, size = PAGE_SIZE): number {
  return total > 0 ? Math.floor((total - 1) / size) * size : 0;
}

// The offset of the page `step` pages away from the one at `offset`, kept inside the list.
export function moved_offset(offset: number, step: number, total: number, size = PAGE_SIZE): number {
  return Math.min(Math.max(0, offset + step * size), last_offset(total, size));
}

// "1–50 sur 1 234": the rows shown and the whole list's count.
export function page_span(page: Pick<RowPage<unknown>, "offset" | "total" | "rows">, locale = "fr-FR", of = "sur"): string {
  const total = page.total.toLocaleString(locale);
  if (page.total === 0 || page.rows.length === 0) return `0 ${of} ${total}`;
  return `${(page.offset + 1).toLocaleString(locale)}–${(page.offset + page.rows.length).toLocaleString(locale)} ${of} ${total}`;
}

// How a list read from a row's place is asked for the page at `target`, from the page shown at
// `from` (its first and last rows' places, when it has rows): the first page, the page after the
// shown page's last row or before its first, the page that ends the list, or, for a move none of
// these reaches, the page by its offset.
export type PlaceMove<P> = { kind: "first" } | { kind: "after"; place: P } | { kind: "before"; place: P } | { kind: "end" } | { kind: "offset" };

export function place_move<P>(from: number, target: number, total: number, shown: { first: P; last: P } | null, size = PAGE_SIZE): PlaceMove<P> {
  if (target <= 0) return { kind: "first" };
  if (shown && target === from + size) return { kind: "after", place: shown.last };
  if (shown && target === from - size) return { kind: "before", place: shown.first };
  if (target === last_offset(total, size)) return { kind: "end" };
  return { kind: "offset" };
}
