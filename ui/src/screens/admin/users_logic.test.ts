import { describe, expect, it } from "vitest";
import type { Permission, User } from "../../commands/access";
import {
  NO_ROLE,
  audit_rows,
  filter_users,
  group_permissions,
  role_working_set,
  user_role_choices,
  users_tab_of,
} from "./users_logic";
import { print_version } from "./conflicts_logic";

const users: User[] = [
  { id: 1, username: "admin", displayName: "Administrateur", status: "active", roles: ["admin"], lastLoginAt: null },
  { id: 2, username: "karim", displayName: "Karim Ventes", status: "active", roles: ["sales", "stock"], lastLoginAt: null },
  { id: 3, username: "wholesales", displayName: "Comptoir", status: "inactive", roles: ["readonly"], lastLoginAt: null },
];

describe("users tab", () => {
  it.each([["/users", "users"], ["/users/roles", "roles"], ["/users/audit", "audit"], ["/users/audit/", "audit"]])("%s shows %s", (path, tab) => {
    expect(users_tab_of(path)).toBe(tab);
  });

  it("searches username, display name and role codes, ignoring case", () => {
    expect(filter_users(users, "SALES").map((user) => user.id)).toEqual([2, 3]);
    expect(filter_users(users, "comptoir").map((user) => user.id)).toEqual([3]);
    expect(filter_users(users, "").map((user) => user.id)).toEqual([1, 2, 3]);
    expect(filter_users(users, "sales stock").map((user) => user.id)).toEqual([2]);
    // The till's own user is never listed, searched for or not.
    const with_till = [...users, { id: 4, username: "__pos_cashier__", displayName: "Caisse POS", status: "active", roles: ["sales"], lastLoginAt: null }];
    expect(filter_users(with_till, "").map((user) => user.id)).toEqual([1, 2, 3]);
    expect(filter_users(with_till, "caisse").map((user) => user.id)).toEqual([]);
  });

  it("offers only the roles the database holds, in the dialog's order", () => {
    expect(user_role_choices(["admin", "sales", "readonly", "management", "custom"])).toEqual(["readonly", "sales", "management", "admin"]);
  });
});

describe("permissions of a role", () => {
  it("groups by module in first-occurrence order", () => {
    const permissions: Permission[] = [
      { code: "stock.view", module: "stock", action: "view" },
      { code: "invoices.view", module: "invoices", action: "view" },
      { code: "stock.validate", module: "stock", action: "validate" },
    ];
    expect(group_permissions(permissions).map((group) => [group.module, group.permissions.map((p) => p.code)])).toEqual([
      ["stock", ["stock.view", "stock.validate"]],
      ["invoices", ["invoices.view"]],
    ]);
  });

  it("drops a late answer for a role no longer chosen", () => {
    let state = role_working_set(NO_ROLE, { type: "choose", role: "sales" });
    state = role_working_set(state, { type: "choose", role: "stock" });
    expect(state).toEqual({ role: "stock", codes: [], loading: true });
    state = role_working_set(state, { type: "loaded", role: "sales", codes: ["invoices.view"] });
    expect(state).toEqual({ role: "stock", codes: [], loading: true });
    state = role_working_set(state, { type: "loaded", role: "stock", codes: ["stock.view", "stock.view"] });
    expect(state).toEqual({ role: "stock", codes: ["stock.view"], loading: false });
  });

  it("adds a ticked code once and removes an unticked one", () => {
    let state = role_working_set({ role: "sales", codes: ["a"], loading: false }, { type: "toggle", code: "b", checked: true });
    state = role_working_set(state, { type: "toggle", code: "b", checked: true });
    expect(state.codes).toEqual(["a", "b"]);
    expect(role_working_set(state, { type: "toggle", code: "a", checked: false }).codes).toEqual(["b"]);
  });
});

describe("audit table", () => {
  it("lists local events then the marketplace's, with their fallbacks", () => {
    const rows = audit_rows(
      [
        { id: 7, occurredAt: "2026-07-01 10:00:00", userId: null, action: "create", module: "clients", objectType: null, objectId: null, reference: null, beforeJson: null, afterJson: null, context: null, result: "success" },
        { id: 6, occurredAt: "2026-07-01 09:00:00", userId: 3, action: "delete", module: "fleet", objectType: null, objectId: null, reference: "FAC-1", beforeJson: null, afterJson: null, context: null, result: "denied" },
      ],
      [
        { id: 1, created_at: "2026-07-02", display_name: "", username: "caisse1", event: "login", reference: null, device_name: "Poste 2", result: "success" },
        { id: 2, event: "login", result: "refused" },
      ],
    );
    expect(rows.map(({ key: _key, ...row }) => row)).toEqual([
      { date: "2026-07-01 10:00:00", user: "Système", module: "Clients", action: "create", reference: "—", result: "Succès", success: true },
      { date: "2026-07-01 09:00:00", user: "3", module: "fleet", action: "delete", reference: "FAC-1", result: "Échec", success: false },
      { date: "2026-07-02", user: "caisse1", module: "Orvanta desktop", action: "login", reference: "Poste 2", result: "success", success: true },
      { date: "", user: "Sous-compte", module: "Orvanta desktop", action: "login", reference: "—", result: "refused", success: false },
    ]);
  });
});

describe("conflict versions", () => {
  it.each([
    ['{"b":1,"a":{"c":[1,2]}}', '{\n  "b": 1,\n  "a": {\n    "c": [\n      1,\n      2\n    ]\n  }\n}'],
    ["pas du JSON {", "pas du JSON {"],
    [{ name: "Filtre" }, '{\n  "name": "Filtre"\n}'],
    [undefined, "{}"],
    [12, "12"],
  ])("%j prints as %j", (value, printed) => {
    expect(print_version(value)).toBe(printed);
  });
});
