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

// The offset of the page that shows row `offset` moved by `step` pages, kept inside the list.
export function moved_offset(offset: number, step: number, total: number, size = PAGE_SIZE): number {
  const last = total > 0 ? Math.floor((total - 1) / size) * size : 0;
  return Math.min(Math.max(0, offset + step * size), last);
}

// "1–50 sur 1 234": the rows shown and the whole list's count.
export function page_span(page: Pick<RowPage<unknown>, "offset" | "total" | "rows">, locale = "fr-FR", of = "sur"): string {
  const total = page.total.toLocaleString(locale);
  if (page.total === 0 || page.rows.length === 0) return `0 ${of} ${total}`;
  return `${(page.offset + 1).toLocaleString(locale)}–${(page.offset + page.rows.length).toLocaleString(locale)} ${of} ${total}`;
}
