// The move between the pages of a long list the core reads a page at a time:
//   <Pager page={levels.data} onMove={set_offset} />
// "1–50 sur 1 234" between the buttons to the first, previous, next and last pages, each disabled at
// its end of the list. Nothing is drawn while the list fits on one page. Right to left, the start of
// the list is on the right: the arrows are turned to point where their buttons move.
import { useTranslation } from "react-i18next";
import { ChevronLeft, ChevronRight, ChevronsLeft, ChevronsRight } from "lucide-react";
import { last_offset, moved_offset, page_span, PAGE_SIZE, type RowPage } from "../lib/paging";

export interface PagerProps {
  page: Pick<RowPage<unknown>, "offset" | "total" | "rows"> | undefined;
  onMove(offset: number): void;
  size?: number;
}

export function Pager({ page, onMove, size = PAGE_SIZE }: PagerProps) {
  const { t, i18n } = useTranslation();
  if (!page || page.total <= size) return null;
  const locale = i18n.language === "ar" ? "ar-DZ" : "fr-FR";
  const rtl = i18n.dir() === "rtl";
  const [First, Previous, Next, Last] = rtl ? [ChevronsRight, ChevronRight, ChevronLeft, ChevronsLeft] : [ChevronsLeft, ChevronLeft, ChevronRight, ChevronsRight];
  const at_start = page.offset <= 0;
  const at_end = page.offset + size >= page.total;
  return (
    <nav className="pager" aria-label={t("common.pages")}>
      <button type="button" className="button" disabled={at_start} onClick={() => onMove(0)}>
        <First size={16} aria-hidden="true" /> {t("common.firstPage")}
      </button>
      <button type="button" className="button" disabled={at_start} onClick={() => onMove(moved_offset(page.offset, -1, page.total, size))}>
        <Previous size={16} aria-hidden="true" /> {t("common.previousPage")}
      </button>
      <span className="pager-span">{page_span(page, locale, t("common.pageOf"))}</span>
      <button type="button" className="button" disabled={at_end} onClick={() => onMove(moved_offset(page.offset, 1, page.total, size))}>
        {t("common.nextPage")} <Next size={16} aria-hidden="true" />
      </button>
      <button type="button" className="button" disabled={at_end} onClick={() => onMove(last_offset(page.total, size))}>
        {t("common.lastPage")} <Last size={16} aria-hidden="true" />
      </button>
    </nav>
  );
}
