// The marketplace session as every screen sees it, and the permission tests that decide what the
// interface offers. The core checks the same permissions on each command; these tests only hide
// what it would refuse.
//
// A screen hides an action with `const can_create = use_can("clients.create")`; it reads the
// session itself with `use_session()` (cache key `miravex-session`, never retried).
import { useQuery } from "@tanstack/react-query";
import { get_miravex_session, type MarketplaceSession } from "../commands/marketplace";
import { marketplace_keys } from "./keys/marketplace";

// The few fields the tests read; a full session from the core fits.
export type SessionLike = Pick<MarketplaceSession, "connected" | "subaccountId" | "permissions" | "subaccountRole">;

export function is_subaccount_session(session: SessionLike | null | undefined): boolean {
  return Boolean(session && session.connected && session.subaccountId !== null && session.subaccountId !== undefined);
}

export function has_permission(session: SessionLike | null | undefined, code: string): boolean {
  if (!session || !session.connected) return false;
  if (!is_subaccount_session(session)) return true;
  const permissions = Array.isArray(session.permissions) ? session.permissions : [];
  return permissions.includes("*") || permissions.includes(code);
}

// Paths by prefix and the permission each needs; "*" opens them all through `has_permission`.
const ROUTE_PERMISSIONS: ReadonlyArray<readonly [string, string]> = [
  // The till and its day's tickets: every till command checks its own pos code besides.
  ["/pos", "pos.view"],
  ["/invoices", "invoices.view"],
  ["/quotes", "quotes.view"],
  ["/delivery-notes", "delivery_notes.view"],
  ["/clients", "clients.view"],
  ["/items", "products.view"],
  ["/suppliers", "suppliers.view"],
  ["/expenses", "expenses.view"],
  ["/hr", "hr.view"],
  ["/stock", "stock.view"],
  ["/accounting", "accounting.view"],
];

const DASHBOARD_PERMISSIONS = ["invoices.view", "clients.view", "products.view"];

// Whether a sub-account may open the path; the first matching rule decides. Anything no rule names
// (the configuration screens among them) stays closed to a sub-account, whatever its permissions.
export function can_open_route(path: string, session: SessionLike | null | undefined): boolean {
  if (!is_subaccount_session(session) || path === "/sync-conflicts") return true;
  if (path === "/" || path.startsWith("/dashboard")) {
    return DASHBOARD_PERMISSIONS.some((code) => has_permission(session, code));
  }
  for (const [prefix, code] of ROUTE_PERMISSIONS) {
    if (path.startsWith(prefix)) return has_permission(session, code);
  }
  if (path.startsWith("/users")) {
    return session?.subaccountRole === "management" || has_permission(session, "desktop_subaccounts.admin");
  }
  return false;
}

const ROLE_LABELS: Readonly<Record<string, string>> = {
  admin: "Administrateur",
  management: "Direction",
  sales: "Ventes",
  purchases: "Achats",
  stock: "Stock",
  accounting: "Comptabilité",
  hr: "RH",
  auditor: "Auditeur",
  readonly: "Lecture seule",
};

// A code the table does not know is shown as it is.
export function role_label(code: string | null | undefined): string {
  if (code === null || code === undefined) return "";
  return Object.prototype.hasOwnProperty.call(ROLE_LABELS, code) ? ROLE_LABELS[code] : code;
}

function without_accents(text: string): string {
  return text.normalize("NFD").replace(/[\u0300-\u036f]/g, "");
}

const ENDED_SESSION_WORDS = ["absente", "expiree", "invalide", "revoquee"];

// Whether a failure text says the marketplace session is over (missing, expired, invalid or
// revoked), as opposed to a passing fault such as a network failure. Used as
// `MIRAVEX_SESSION_EXPIRY_TEST.test(error_display_text(failure))`.
export const MIRAVEX_SESSION_EXPIRY_TEST = {
  test(text: string): boolean {
    const plain = without_accents(String(text)).toLowerCase();
    return plain.includes("session miravex") && ENDED_SESSION_WORDS.some((word) => plain.includes(word));
  },
} as const;

// The session read shared by the layout, the header and every screen with permission-dependent
// parts. Never retried: a failure is either an ended session or a passing fault the watch retries.
export function use_session(options: { refetchInterval?: number } = {}) {
  return useQuery({
    queryKey: marketplace_keys.session,
    queryFn: get_miravex_session,
    retry: false,
    refetchInterval: options.refetchInterval,
    refetchIntervalInBackground: options.refetchInterval !== undefined,
  });
}

// Whether to offer an action tied to a permission code. Hidden only for a sub-account holding
// neither "*" nor the code; while the session is not yet known everything is offered (the core
// refuses what the session does not allow).
export function can_offer(session: SessionLike | null | undefined, code: string): boolean {
  return !is_subaccount_session(session) || has_permission(session, code);
}

export function use_can(code: string): boolean {
  return can_offer(use_session().data, code);
}

// Whether the session grants the code, for what must wait until it is known (a form an address
// asks for): null while the session is being read, false when it could not be read.
export function use_grant(code: string): boolean | null {
  const session = use_session();
  if (session.isPending) return null;
  return session.data !== undefined && can_offer(session.data, code);
}
