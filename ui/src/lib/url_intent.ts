// What a link asked a list screen to do on arrival: "?new=1" opens the creation form at once,
// "?focus=<id>" opens that record as soon as the screen's list holds it. Either way the parameter
// then leaves the address (history replaced, not added), so going back does not open it again.
// An id the list does not hold opens nothing and stays in the address. `new_allowed` (the form's
// right, null while the session is unknown) holds "?new=1" back until it is known, then opens the
// form only when granted; the parameter leaves the address either way.
//
//   use_url_intent({
//     rows: clients.data,                 // undefined while the list loads
//     id_of: (client) => client.id,
//     onNew: () => open_form(null),
//     onFocus: (client) => open_form(client),
//     new_allowed: use_grant("clients.create"),
//   });
import { useEffect, useRef } from "react";
import { useQuery } from "@tanstack/react-query";
import { useLocation, useNavigate } from "react-router-dom";

export interface UrlIntent<T> {
  rows: readonly T[] | undefined | null;
  id_of(row: T): number | string;
  onNew?(): void;
  onFocus?(row: T): void;
  new_allowed?: boolean | null;
}

// The address without one query parameter, the others and the hash kept.
export function without_parameter(search: string, name: string): string {
  const params = new URLSearchParams(search);
  params.delete(name);
  const rest = params.toString();
  return rest ? `?${rest}` : "";
}

export function use_url_intent<T>({ rows, id_of, onNew, onFocus, new_allowed = true }: UrlIntent<T>): void {
  const location = useLocation();
  const navigate = useNavigate();
  // One action per address entry, even when the effect runs again before the address changes.
  const handled = useRef<string | null>(null);
  const handlers = useRef({ id_of, onNew, onFocus });
  handlers.current = { id_of, onNew, onFocus };

  useEffect(() => {
    const params = new URLSearchParams(location.search);
    const clear = (name: string) =>
      navigate({ pathname: location.pathname, search: without_parameter(location.search, name), hash: location.hash }, { replace: true });
    const entry = `${location.key}${location.search}`;
    if (handled.current === entry) return;
    if (params.get("new") === "1" && handlers.current.onNew) {
      if (new_allowed === null) return;
      handled.current = entry;
      if (new_allowed) handlers.current.onNew();
      clear("new");
      return;
    }
    const focus = params.get("focus");
    if (focus === null || !handlers.current.onFocus || !rows) return;
    const row = rows.find((candidate) => String(handlers.current.id_of(candidate)) === focus);
    if (row === undefined) return;
    handled.current = entry;
    handlers.current.onFocus(row);
    clear("focus");
  }, [location.key, location.pathname, location.search, location.hash, navigate, rows, new_allowed]);
}

// The rows a paged screen gives use_url_intent: the page's, and the record "?focus=<id>" names
// read by its id when the page does not hold it, so that a link opens a record of any page.
export function use_focus_rows<T>(
  rows: readonly T[] | undefined,
  id_of: (row: T) => number,
  key_of: (id: number | null) => readonly unknown[],
  read_one: (id: number) => Promise<T>,
): readonly T[] | undefined {
  const location = useLocation();
  const focus = new URLSearchParams(location.search).get("focus");
  const id = focus !== null && /^[1-9][0-9]*$/.test(focus) ? Number(focus) : null;
  const missing = rows !== undefined && id !== null && !rows.some((row) => id_of(row) === id);
  const one = useQuery({ queryKey: key_of(id), queryFn: () => read_one(id ?? 0), enabled: missing, retry: false });
  if (!rows || !missing || !one.data) return rows;
  return [...rows, one.data];
}
