import { useRef, type ReactNode } from "react";
import { observeElementRect, useVirtualizer, type Virtualizer } from "@tanstack/react-virtual";

// The height taken for the box before it is laid out (or where it has none, as in a test page).
const VIEWPORT_FALLBACK = 800;
const OVERSCAN = 10;

function observe_rect_or_fallback(instance: Virtualizer<HTMLDivElement, Element>, report: (rect: { width: number; height: number }) => void) {
  return observeElementRect(instance, (rect) => report({ width: rect.width, height: rect.height || VIEWPORT_FALLBACK }));
}

// A table whose body draws only the rows near the scrolled window, so a list of tens of thousands
// of rows opens and scrolls like a short one. Every row is `rowHeight` high; spacer rows keep the
// scroll bar true to the whole list, in the order given. `placeholder` (a whole row) stands in
// for the rows while there are none to show.
export function VirtualRows(props: {
  className: string;
  tableClassName: string;
  rowHeight: number;
  count: number;
  head: ReactNode;
  caption?: ReactNode;
  row: (index: number) => ReactNode;
  placeholder: ReactNode | null;
}) {
  const box = useRef<HTMLDivElement>(null);
  const rows = useVirtualizer({
    count: props.count,
    getScrollElement: () => box.current,
    estimateSize: () => props.rowHeight,
    overscan: OVERSCAN,
    initialRect: { width: 0, height: VIEWPORT_FALLBACK },
    observeElementRect: observe_rect_or_fallback,
    useFlushSync: false,
  });
  const drawn = rows.getVirtualItems();
  const before = drawn.length > 0 ? drawn[0].start : 0;
  const after = drawn.length > 0 ? rows.getTotalSize() - drawn[drawn.length - 1].end : 0;
  return (
    <div ref={box} className={props.className}>
      <table className={props.tableClassName} aria-rowcount={props.count + 1}>
        {props.caption}
        <thead>{props.head}</thead>
        <tbody>
          {props.placeholder !== null ? (
            props.placeholder
          ) : (
            <>
              {before > 0 ? <tr aria-hidden="true" style={{ height: before }} /> : null}
              {drawn.map((item) => props.row(item.index))}
              {after > 0 ? <tr aria-hidden="true" style={{ height: after }} /> : null}
            </>
          )}
        </tbody>
      </table>
    </div>
  );
}
