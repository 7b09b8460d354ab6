import { describe, expect, it } from "vitest";
import { MIRAVEX_SESSION_EXPIRY_TEST, can_offer, can_open_route, has_permission, is_subaccount_session, role_label, type SessionLike } from "./session";

const seller: SessionLike = { connected: true, subaccountId: null, permissions: [], subaccountRole: null };
const sub = (permissions: string[], role: string | null = "sales"): SessionLike => ({
  connected: true,
  subaccountId: 12,
  permissions,
  subaccountRole: role,
});
const disconnected_sub: SessionLike = { connected: false, subaccountId: 12, permissions: ["*"], subaccountRole: "sales" };

describe("is_subaccount_session and has_permission", () => {
  it.each([
    ["no session", null, "invoices.view", false, false],
    ["a disconnected session", { ...seller, connected: false }, "invoices.view", false, false],
    ["a disconnected sub-account with *", disconnected_sub, "invoices.view", false, false],
    ["the main seller", seller, "anything.at.all", true, false],
    ["a sub-account with *", sub(["*"]), "invoices.cancel", true, true],
    ["a sub-account with the code", sub(["clients.create"]), "clients.create", true, true],
    ["a sub-account without the code", sub(["clients.view"]), "clients.create", false, true],
    ["a sub-account whose list is not a list", { ...sub([]), permissions: null as unknown as string[] }, "clients.view", false, true],
  ])("%s", (_name, session, code, allowed, subaccount) => {
    expect(has_permission(session as SessionLike | null, code)).toBe(allowed);
    expect(is_subaccount_session(session as SessionLike | null)).toBe(subaccount);
  });
});

describe("can_open_route", () => {
  const star_sales = sub(["*"], "sales");
  const stock_only = sub(["stock.view"], "stock");
  const management = sub([], "management");
  const admin_code = sub(["desktop_subaccounts.admin"], "sales");
  const nothing = sub([], "sales");
  it.each<[string, SessionLike | null, boolean]>([
    // Rule 1: no session, the seller, the conflicts screen.
    ["/settings", null, true],
    ["/pos", seller, true],
    ["/anything", seller, true],
    ["/settings", disconnected_sub, true],
    ["/sync-conflicts", nothing, true],
    ["/sync-conflicts/extra", nothing, false],
    // Rule 2: the dashboard needs one of three view codes.
    ["/", nothing, false],
    ["/", stock_only, false],
    ["/", sub(["invoices.view"]), true],
    ["/", sub(["clients.view"]), true],
    ["/", sub(["products.view"]), true],
    ["/dashboard", sub(["products.view"]), true],
    ["/", star_sales, true],
    // Rule 3: by prefix, "*" opens them all.
    ["/invoices", sub(["invoices.view"]), true],
    ["/invoices", sub(["quotes.view"]), false],
    ["/quotes", sub(["quotes.view"]), true],
    ["/delivery-notes", sub(["delivery_notes.view"]), true],
    ["/delivery-notes", sub(["invoices.view"]), false],
    ["/clients", sub(["clients.view"]), true],
    ["/items", sub(["products.view"]), true],
    ["/items", sub(["items.view"]), false],
    ["/suppliers", sub(["suppliers.view"]), true],
    ["/expenses", sub(["expenses.view"]), true],
    ["/hr", sub(["hr.view"]), true],
    ["/hr/payroll", sub(["hr.view"]), true],
    ["/hr/payroll", sub(["payroll.view"]), false],
    ["/stock", stock_only, true],
    ["/stock/inventory", stock_only, true],
    ["/stock/settings", stock_only, true],
    ["/accounting/ledger", sub(["accounting.view"]), true],
    ["/accounting/ledger", stock_only, false],
    // The till opens to a cashier holding pos.view, and only to one.
    ["/pos", sub(["pos.view", "pos.create", "pos.validate"]), true],
    ["/pos/sales", sub(["pos.view"]), true],
    ["/pos", sub(["pos.create", "pos.validate", "invoices.view"]), false],
    ["/pos/sales", stock_only, false],
    ...["/invoices", "/quotes", "/delivery-notes", "/pos", "/pos/sales", "/clients", "/items", "/suppliers", "/expenses", "/hr", "/stock/movements", "/accounting/accounts"].map(
      (path): [string, SessionLike, boolean] => [path, star_sales, true],
    ),
    // Rule 4: the users screens by role or by the sub-account administration code.
    ["/users", management, true],
    ["/users/audit", management, true],
    ["/users/roles", admin_code, true],
    ["/users", star_sales, true],
    ["/users", nothing, false],
    // Rule 5: everything else is closed, whatever the permissions.
    ...["/settings", "/taxes", "/customization", "/nowhere"].map((path): [string, SessionLike, boolean] => [path, star_sales, false]),
    ["/settings", management, false],
  ])("%s", (path, session, allowed) => {
    expect(can_open_route(path, session)).toBe(allowed);
  });
});

describe("can_offer", () => {
  it.each<[string, SessionLike | null | undefined, boolean]>([
    ["a session not yet known", undefined, true],
    ["the seller", seller, true],
    ["a disconnected session", { ...seller, connected: false }, true],
    ["a sub-account with *", sub(["*"]), true],
    ["a sub-account with the code", sub(["invoices.create"]), true],
    ["a sub-account without it", sub(["invoices.view"]), false],
  ])("%s", (_name, session, offered) => {
    expect(can_offer(session, "invoices.create")).toBe(offered);
  });
});

describe("role_label", () => {
  it.each([
    ["admin", "Administrateur"],
    ["management", "Direction"],
    ["sales", "Ventes"],
    ["purchases", "Achats"],
    ["stock", "Stock"],
    ["accounting", "Comptabilité"],
    ["hr", "RH"],
    ["auditor", "Auditeur"],
    ["readonly", "Lecture seule"],
    ["cashier", "cashier"],
    ["toString", "toString"],
  ])("%s", (code, label) => {
    expect(role_label(code)).toBe(label);
  });
});

describe("MIRAVEX_SESSION_EXPIRY_TEST", () => {
  it.each([
    ["Session Miravex absente ou expirée. Reconnectez le compte vendeur.", true],
    ["Session Miravex invalide ou révoquée.", true],
    ["SESSION MIRAVEX RÉVOQUÉE", true],
    ["Session Miravex expire\u0301e", true],
    ["Connexion Miravex impossible : délai dépassé", false],
    ["délai dépassé", false],
    ["Session invalide", false],
    ["Session Miravex indisponible", false],
  ])("%s", (text, ended) => {
    expect(MIRAVEX_SESSION_EXPIRY_TEST.test(text)).toBe(ended);
  });
});
