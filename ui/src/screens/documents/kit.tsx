// The few screen pieces the document screens share: dialog, badge, icon button, the long list
// drawn as it is scrolled, and the "?new=1" / "?focus=<id>" intents of the address.
import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useQuery } from "@tanstack/react-query";
import { Trash2 } from "lucide-react";
import { useSearchParams } from "react-router-dom";
import { get_miravex_session } from "../../commands/marketplace";
import { list_clients } from "../../commands/parties";
import { error_display_text } from "../../lib/invoke";
import { query_keys } from "../../lib/query";
import type { BadgeStyle } from "./rules";

export function Dialog(props: {
  title: ReactNode;
  label?: string;
  onClose: () => void;
  // While a call runs the dialog cannot be left.
  locked?: boolean;
  wide?: boolean;
  children: ReactNode;
}) {
  const title_id = useId();
  const { onClose, locked } = props;
  useEffect(() => {
    const on_key = (event: KeyboardEvent) => {
      if (event.key === "Escape" && !locked) onClose();
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [onClose, locked]);
  return (
    <div className="doc-dialog-backdrop" onMouseDown={(event) => event.target === event.currentTarget && !locked && onClose()}>
      <div role="dialog" aria-modal="true" aria-labelledby={title_id} className={props.wide ? "doc-dialog doc-dialog-wide" : "doc-dialog"}>
        {props.label && <div className="doc-head-label">{props.label}</div>}
        <h2 id={title_id} className="doc-dialog-title">
          {props.title}
        </h2>
        {props.children}
      </div>
    </div>
  );
}

export function Badge(props: { variant: BadgeStyle; title?: string; children: ReactNode }) {
  return (
    <span className={`doc-badge doc-badge-${props.variant}`} title={props.title || undefined}>
      {props.children}
    </span>
  );
}

export function IconButton(props: { label: string; onClick: () => void; disabled?: boolean; children: ReactNode }) {
  return (
    <button type="button" className="button button-ghost doc-icon-button" title={props.label} aria-label={props.label} onClick={props.onClick} disabled={props.disabled}>
      {props.children}
    </button>
  );
}

// The web view's own confirmation dialog.
export function confirm_action(text: string): boolean {
  return window.confirm(text);
}

export function use_marketplace_session() {
  return useQuery({ queryKey: query_keys.miravex_session, queryFn: get_miravex_session, retry: false, staleTime: 300_000 }).data;
}

// "?new=1" opens the creation form at once; "?focus=<id>" opens that record once the list holds
// it. Either is then removed from the address without adding a history entry. A focus on a
// record the list does not hold is left in place.
export function use_url_intent<T extends { id: number }>(rows: readonly T[] | undefined, on_new: () => void, on_focus: (row: T) => void) {
  const [params, set_params] = useSearchParams();
  const handlers = useRef({ on_new, on_focus });
  handlers.current = { on_new, on_focus };
  const wants_new = params.get("new") === "1";
  const focus = params.get("focus");
  useEffect(() => {
    if (!wants_new) return;
    handlers.current.on_new();
    const next = new URLSearchParams(params);
    next.delete("new");
    set_params(next, { replace: true });
  }, [wants_new, params, set_params]);
  useEffect(() => {
    if (focus === null || !rows) return;
    const row = rows.find((candidate) => String(candidate.id) === focus);
    if (!row) return;
    handlers.current.on_focus(row);
    const next = new URLSearchParams(params);
    next.delete("focus");
    set_params(next, { replace: true });
  }, [focus, rows, params, set_params]);
}

export const ROW_HEIGHT = 44;
const OVERSCAN = 10;

// Tens of thousands of rows stay usable: only those in view (and a margin) are drawn, with
// spacers keeping the scroll bar true to the whole list, in the order given.
export function VirtualRows<T>(props: {
  rows: readonly T[];
  columns: ReactNode[];
  caption?: string;
  render: (row: T, index: number) => ReactNode;
  empty: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [scroll, set_scroll] = useState({ top: 0, height: 800 });
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    const measure = () => set_scroll({ top: element.scrollTop, height: element.clientHeight || 800 });
    measure();
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    observer?.observe(element);
    return () => observer?.disconnect();
  }, []);
  const first = Math.max(0, Math.floor(scroll.top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(props.rows.length, Math.ceil((scroll.top + scroll.height) / ROW_HEIGHT) + OVERSCAN);
  const span = props.columns.length;
  return (
    <div ref={box} className="doc-table-scroll" onScroll={(event) => set_scroll({ top: event.currentTarget.scrollTop, height: event.currentTarget.clientHeight || 800 })}>
      <table className="doc-table" aria-rowcount={props.rows.length + 1}>
        {props.caption && <caption className="doc-visually-hidden">{props.caption}</caption>}
        <TableHead columns={props.columns} />
        <tbody>
          {props.rows.length === 0 ? (
            <tr>
              <td colSpan={span} className="doc-empty">
                {props.empty}
              </td>
            </tr>
          ) : (
            <>
              {first > 0 && <tr aria-hidden="true" style={{ height: first * ROW_HEIGHT }} />}
              {props.rows.slice(first, last).map((row, offset) => props.render(row, first + offset))}
              {last < props.rows.length && <tr aria-hidden="true" style={{ height: (props.rows.length - last) * ROW_HEIGHT }} />}
            </>
          )}
        </tbody>
      </table>
    </div>
  );
}

export function ErrorLine(props: { text: string | null }) {
  if (!props.text) return null;
  return (
    <p role="alert" className="doc-error">
      {props.text}
    </p>
  );
}

// "Annuler" and the form's submit button, both held while a call runs.
export function FormButtons(props: { onCancel: () => void; busy: boolean; cancelLabel: string; submitLabel: string }) {
  return (
    <div className="doc-buttons">
      <button type="button" className="button" onClick={props.onCancel} disabled={props.busy}>
        {props.cancelLabel}
      </button>
      <button type="submit" className="button button-primary" disabled={props.busy}>
        {props.submitLabel}
      </button>
    </div>
  );
}

// One call with its busy flag and its failure text; answers whether it succeeded.
export async function run_call(set_busy: (busy: boolean) => void, set_error: (text: string | null) => void, body: () => Promise<unknown>): Promise<boolean> {
  set_busy(true);
  set_error(null);
  try {
    await body();
    return true;
  } catch (failure) {
    set_error(error_display_text(failure));
    return false;
  } finally {
    set_busy(false);
  }
}

// The client list box of the sales forms: required, "— Client —" standing for no client.
export function ClientSelect(props: { label: string; value: number; onChange: (id: number) => void; children?: ReactNode }) {
  const clients = useQuery({ queryKey: query_keys.clients, queryFn: list_clients });
  return (
    <label>
      {props.label}
      <span className="doc-inline">
        <select required value={props.value === 0 ? "" : String(props.value)} onChange={(event) => props.onChange(Number(event.target.value) || 0)}>
          <option value="">— {props.label} —</option>
          {(clients.data ?? []).map((client) => (
            <option key={client.id} value={client.id}>
              {client.companyName || client.contactName || ""}
            </option>
          ))}
        </select>
        {props.children}
      </span>
    </label>
  );
}

export function TableHead(props: { columns: ReactNode[] }) {
  return (
    <thead>
      <tr>
        {props.columns.map((column, index) => (
          <th key={index} scope="col">
            {column}
          </th>
        ))}
      </tr>
    </thead>
  );
}

// The last cell of a form line; a form keeps at least one line.
export function RemoveLineCell(props: { disabled: boolean; onClick: () => void }) {
  return (
    <td>
      <IconButton label="Supprimer la ligne" disabled={props.disabled} onClick={props.onClick}>
        <Trash2 size={16} aria-hidden="true" />
      </IconButton>
    </td>
  );
}
