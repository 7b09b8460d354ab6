// The users screen's data shaped for drawing: the tab of the path, the user search, the labels of
// permission modules and actions, the roles' working set and the merged audit table.
import type { AuditEvent, Permission, User } from "../../commands/access";

export type UsersTab = "users" | "roles" | "audit";

export function users_tab_of(path: string): UsersTab {
  const trimmed = path.replace(/\/+$/, "");
  if (trimmed.endsWith("/roles")) return "roles";
  if (trimmed.endsWith("/audit")) return "audit";
  return "users";
}

export const USERS_TAB_PATHS: Record<UsersTab, string> = {
  users: "/users",
  roles: "/users/roles",
  audit: "/users/audit",
};

// The till's own user: every sale and session belongs to it and the till keeps it active, so a
// switch on it would only be undone. It is not one of the shop's people and is not listed.
export const POS_CASHIER_USERNAME = "__pos_cashier__";

export function filter_users(all: User[], search: string): User[] {
  const users = all.filter((user) => user.username !== POS_CASHIER_USERNAME);
  const wanted = search.toLowerCase();
  if (wanted === "") return users;
  return users.filter((user) =>
    [user.username, user.displayName, ...user.roles].join(" ").toLowerCase().includes(wanted),
  );
}

const MODULE_LABELS: Record<string, string> = {
  invoices: "Factures",
  quotes: "Devis",
  delivery_notes: "Bons de livraison",
  clients: "Clients",
  suppliers: "Fournisseurs",
  products: "Produits",
  pos: "POS / Caisse",
  expenses: "Dépenses",
  stock: "Stock",
  accounting: "Comptabilité",
  hr: "RH",
  settings: "Paramètres",
  users: "Utilisateurs",
  audit: "Audit",
};

const ACTION_LABELS: Record<string, string> = {
  view: "Consulter",
  create: "Créer",
  edit: "Modifier",
  validate: "Valider",
  cancel: "Annuler",
  export: "Exporter",
  admin: "Administrer",
};

export function module_label(module: string): string {
  return MODULE_LABELS[module] ?? module;
}

export function action_label(action: string): string {
  return ACTION_LABELS[action] ?? action;
}

export interface PermissionGroup {
  module: string;
  permissions: Permission[];
}

// Groups in the order their module first occurs in the list.
export function group_permissions(permissions: Permission[]): PermissionGroup[] {
  const groups: PermissionGroup[] = [];
  const by_module = new Map<string, PermissionGroup>();
  for (const permission of permissions) {
    let group = by_module.get(permission.module);
    if (!group) {
      group = { module: permission.module, permissions: [] };
      by_module.set(permission.module, group);
      groups.push(group);
    }
    group.permissions.push(permission);
  }
  return groups;
}

// ---- roles tab: the permissions being edited for the chosen role

export interface RoleWorkingSet {
  role: string | null;
  codes: string[];
  loading: boolean;
}

export type RoleAction =
  | { type: "choose"; role: string }
  | { type: "loaded"; role: string; codes: string[] }
  | { type: "load_failed"; role: string }
  | { type: "toggle"; code: string; checked: boolean };

export const NO_ROLE: RoleWorkingSet = { role: null, codes: [], loading: false };

export function role_working_set(state: RoleWorkingSet, action: RoleAction): RoleWorkingSet {
  switch (action.type) {
    case "choose":
      return { role: action.role, codes: [], loading: true };
    case "loaded":
      // An answer for a role the user has since left must not land on the one now chosen.
      if (action.role !== state.role) return state;
      return { ...state, codes: [...new Set(action.codes)], loading: false };
    case "load_failed":
      if (action.role !== state.role) return state;
      return { ...state, loading: false };
    case "toggle": {
      if (action.checked) {
        return state.codes.includes(action.code) ? state : { ...state, codes: [...state.codes, action.code] };
      }
      return { ...state, codes: state.codes.filter((code) => code !== action.code) };
    }
  }
}

// ---- user and sub-account dialogs

const USER_ROLE_ORDER = ["readonly", "auditor", "sales", "purchases", "stock", "accounting", "hr", "management", "admin"];
export const SUBACCOUNT_ROLE_ORDER = ["readonly", "sales", "stock", "accounting", "management"];

// Only roles the database holds: the core skips an unknown code and would create a user with no
// role at all.
export function user_role_choices(existing_codes: string[]): string[] {
  const known = new Set(existing_codes);
  return USER_ROLE_ORDER.filter((code) => known.has(code));
}

export const USER_PASSWORD_MIN = 8;
export const SUBACCOUNT_USERNAME_MIN = 3;

// ---- marketplace replies

export interface RemoteSubaccount {
  id: number;
  username: string;
  display_name: string;
  role_code: string;
  last_login_at: string | null;
  status: string;
}

export interface RemoteAuditEvent {
  id: number;
  created_at?: string | null;
  display_name?: string | null;
  username?: string | null;
  event?: string | null;
  reference?: string | null;
  device_name?: string | null;
  result?: string | null;
}

function list_in(reply: unknown, key: string): unknown[] {
  if (reply && typeof reply === "object" && Array.isArray((reply as Record<string, unknown>)[key])) {
    return (reply as Record<string, unknown[]>)[key];
  }
  return [];
}

export function subaccounts_of(reply: unknown): RemoteSubaccount[] {
  return list_in(reply, "accounts") as RemoteSubaccount[];
}

export function remote_audit_of(reply: unknown): RemoteAuditEvent[] {
  return list_in(reply, "events") as RemoteAuditEvent[];
}

// ---- audit table

export interface AuditRow {
  key: string;
  date: string;
  user: string;
  module: string;
  action: string;
  reference: string;
  result: string;
  success: boolean;
}

function shown(value: unknown): string {
  return value === null || value === undefined ? "" : String(value);
}

function first_filled(...values: (string | null | undefined)[]): string | null {
  for (const value of values) if (typeof value === "string" && value !== "") return value;
  return null;
}

// Local events first, in the order the core gave them, then the marketplace's; the search applies
// only to the local ones (the core filters them).
export function audit_rows(local: AuditEvent[], remote: RemoteAuditEvent[]): AuditRow[] {
  const rows: AuditRow[] = local.map((event) => ({
    key: `local-${event.id}`,
    date: shown(event.occurredAt),
    user: event.userId === null || event.userId === undefined ? "Système" : String(event.userId),
    module: module_label(shown(event.module)),
    action: shown(event.action),
    reference: first_filled(event.reference) ?? "—",
    result: event.result === "success" ? "Succès" : "Échec",
    success: event.result === "success",
  }));
  remote.forEach((event, index) => {
    rows.push({
      key: `remote-${event.id ?? index}-${index}`,
      date: shown(event.created_at),
      user: first_filled(event.display_name, event.username) ?? "Sous-compte",
      module: "Orvanta desktop",
      action: shown(event.event),
      reference: first_filled(event.reference, event.device_name) ?? "—",
      result: shown(event.result),
      success: event.result === "success",
    });
  });
  return rows;
}
