// The few shared screen pieces these screens lean on: the permission test of the signed-in
// session, the "?new=1" / "?focus=<id>" intents, a dialog and the web view's confirmation.
import { useQuery } from "@tanstack/react-query";
import { useEffect, useId, useRef, type ReactNode } from "react";
import { useSearchParams } from "react-router-dom";
import { get_miravex_session, type MarketplaceSession } from "../../commands/marketplace";
import { query_keys } from "../../lib/query";

export function is_subaccount_session(session: MarketplaceSession | null | undefined): boolean {
  return !!session && session.connected !== false && session.subaccountId !== null && session.subaccountId !== undefined;
}

export function has_permission(session: MarketplaceSession | null | undefined, code: string): boolean {
  if (!session || session.connected === false) return false;
  if (!is_subaccount_session(session)) return true;
  return session.permissions.includes("*") || session.permissions.includes(code);
}

// An action is offered unless the session is a sub-account's that lacks the code.
export function offers(session: MarketplaceSession | null | undefined, code: string): boolean {
  return !is_subaccount_session(session) || has_permission(session, code);
}

export function use_can(code: string): boolean {
  const session = useQuery({ queryKey: query_keys.miravex_session, queryFn: get_miravex_session, retry: false });
  return offers(session.data, code);
}

// Acts once on "?new=1" and on "?focus=<id>" (when `ready` says the record can be shown), then
// removes the parameter, replacing the history entry.
export function use_url_intent(handlers: { on_new?: () => void; on_focus?: (id: number) => boolean }) {
  const [params, set_params] = useSearchParams();
  const latest = useRef(handlers);
  latest.current = handlers;
  const wants_new = params.get("new") === "1";
  const focus = params.get("focus");
  const drop = (key: string) =>
    set_params(
      (current) => {
        const next = new URLSearchParams(current);
        next.delete(key);
        return next;
      },
      { replace: true },
    );
  useEffect(() => {
    if (!wants_new) return;
    latest.current.on_new?.();
    drop("new");
  }, [wants_new]);
  // Asked again at each draw until the record is there to show.
  useEffect(() => {
    if (focus === null) return;
    const id = Number(focus);
    if (!Number.isFinite(id) || latest.current.on_focus?.(id)) drop("focus");
  });
}

export function confirm_action(message: string): boolean {
  return window.confirm(message);
}

export function Dialog({
  title,
  label,
  wide,
  onClose,
  children,
}: {
  title: string;
  label?: string;
  wide?: boolean;
  onClose: () => void;
  children: ReactNode;
}) {
  const title_id = useId();
  useEffect(() => {
    const on_key = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", on_key);
    return () => window.removeEventListener("keydown", on_key);
  }, [onClose]);
  return (
    <div className="parties-dialog-backdrop">
      <div role="dialog" aria-modal="true" aria-labelledby={title_id} className={wide ? "parties-dialog parties-dialog-wide" : "parties-dialog"}>
        <header className="parties-dialog-head">
          <div>
            {label ? <div className="parties-dialog-label">{label}</div> : null}
            <h2 id={title_id}>{title}</h2>
          </div>
          <button type="button" className="button button-ghost" title="Fermer" aria-label="Fermer" onClick={onClose}>
            ×
          </button>
        </header>
        {children}
      </div>
    </div>
  );
}

export function TextField({
  label,
  value,
  onChange,
  type = "text",
  required,
  placeholder,
  multiline,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  type?: string;
  required?: boolean;
  placeholder?: string;
  multiline?: boolean;
}) {
  const id = useId();
  return (
    <div className="parties-field">
      <label htmlFor={id}>
        {label}
      </label>
      {multiline ? (
        <textarea id={id} value={value} placeholder={placeholder} rows={3} onChange={(event) => onChange(event.target.value)} />
      ) : (
        <input id={id} type={type} value={value} required={required} placeholder={placeholder} onChange={(event) => onChange(event.target.value)} />
      )}
    </div>
  );
}
