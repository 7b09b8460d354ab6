import { useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { visible_window } from "./parties_logic";

const ROW_HEIGHT = 45;
const VIEWPORT_FALLBACK = 640;

// A table whose body draws only the rows near the scrolled window, so a list of tens of thousands
// of rows opens and scrolls like a short one. Spacer rows keep the scroll bar true to the length.
export function VirtualRows({
  className,
  count,
  columns,
  head,
  row,
  placeholder,
}: {
  className?: string;
  count: number;
  columns: number;
  head: ReactNode;
  row: (index: number) => ReactNode;
  placeholder: string | null;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scroll_top, set_scroll_top] = useState(0);
  const [viewport, set_viewport] = useState(VIEWPORT_FALLBACK);
  useLayoutEffect(() => {
    const element = scroller.current;
    if (element && element.clientHeight > 0) set_viewport(element.clientHeight);
  }, [count]);
  const window_of = visible_window(scroll_top, viewport, ROW_HEIGHT, count);
  const rows: ReactNode[] = [];
  for (let index = window_of.first; index < window_of.last; index += 1) rows.push(row(index));
  return (
    <div ref={scroller} className={className} onScroll={(event) => set_scroll_top(event.currentTarget.scrollTop)}>
      <table className="parties-table">
        <thead>{head}</thead>
        <tbody>
          {placeholder !== null ? (
            <tr>
              <td colSpan={columns} className="parties-placeholder">
                {placeholder}
              </td>
            </tr>
          ) : (
            <>
              {window_of.before > 0 ? <tr aria-hidden="true" style={{ height: window_of.before }} /> : null}
              {rows}
              {window_of.after > 0 ? <tr aria-hidden="true" style={{ height: window_of.after }} /> : null}
            </>
          )}
        </tbody>
      </table>
    </div>
  );
}
