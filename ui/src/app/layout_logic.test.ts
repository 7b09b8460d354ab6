import { afterEach, describe, expect, it, vi } from "vitest";
import type { SyncQueueEntry } from "../commands/marketplace";
import { init_translations, i18next } from "../i18n";
import type { SessionLike } from "../lib/session";
import { HOUR_MS, LONGEST_WAIT_MS, start_backup_timer } from "./backup_timer";
import { search_groups, search_term } from "./global_search";
import { NAV_SECTIONS, current_entry, header_title_key, is_active_entry, visible_sections } from "./navigation";
import {
  MISSING_IMPORT_REPORT,
  NO_SESSION_SYNC_TITLE,
  SESSION_EXPIRED_SYNC_TEXT,
  profile_sync_line,
  queue_entry_view,
  run_failure,
  run_summary,
  sync_badge_count,
  sync_button_title,
  visible_last_error,
} from "./sync_view";

init_translations("fr");
const t = i18next.t.bind(i18next);

const sub = (permissions: string[], role = "sales"): SessionLike => ({ connected: true, subaccountId: 5, permissions, subaccountRole: role });
const labels = (session: SessionLike | null) =>
  visible_sections(session).map((section) => [t(section.title), section.entries.map((entry) => t(entry.label))]);

describe("sidebar sections", () => {
  it("shows the seller every section and entry, in order", () => {
    const seller: SessionLike = { connected: true, subaccountId: null, permissions: [], subaccountRole: null };
    expect(labels(seller).map(([title]) => title)).toEqual([
      "Pilotage",
      "Ventes et documents",
      "Référentiels",
      "Gestion interne",
      "Stock",
      "Comptabilité",
      "Configuration",
      "Administration",
    ]);
    expect(labels(seller).flatMap(([, entries]) => entries)).toHaveLength(24);
  });

  it("filters a sub-account's entries and hides emptied sections", () => {
    const star = labels(sub(["*"]));
    expect(star.map(([title]) => title)).not.toContain("Configuration");
    expect(star.find(([title]) => title === "Ventes et documents")?.[1]).toEqual(["POS / Caisse", "Ventes de la journée", "Factures", "Devis", "Bons de livraison"]);
    // The cashier of the "sales" role: the till, the invoices and quotes it may read, nothing of the owner's.
    const cashier = labels(sub(["pos.view", "pos.create", "pos.validate", "invoices.view", "clients.view", "products.view", "quotes.view"]));
    expect(cashier).toEqual([
      ["Pilotage", ["Tableau de bord"]],
      ["Ventes et documents", ["POS / Caisse", "Ventes de la journée", "Factures", "Devis"]],
      ["Référentiels", ["Clients", "Produits"]],
      ["Administration", ["Conflits de synchronisation"]],
    ]);
    expect(labels(sub(["stock.view"], "stock"))).toEqual([
      ["Stock", ["Stock", "Entrepôts", "Mouvements de stock", "Transferts"]],
      ["Administration", ["Conflits de synchronisation"]],
    ]);
    expect(labels(sub([], "management"))).toEqual([["Administration", ["Utilisateurs", "Audit", "Conflits de synchronisation"]]]);
  });

  it.each([
    ["/", "/", true],
    ["/", "/invoices", false],
    ["/stock", "/stock", true],
    ["/stock", "/stock/warehouses", true],
    ["/stock", "/stockage", false],
    ["/users", "/users/audit", true],
  ])("entry %s on %s active: %s", (entry, current, active) => {
    expect(is_active_entry(entry, current)).toBe(active);
  });

  it.each([
    ["/", "Tableau de bord"],
    ["/invoices", "Factures"],
    ["/quotes", "Devis"],
    ["/clients", "Clients"],
    ["/items", "Produits"],
    ["/settings", "Paramètres"],
    ["/customization", "Personnalisation"],
    ["/taxes", "Taxes"],
    ["/stock", "Stock"],
    ["/stock/movements", "Mouvements de stock"],
    ["/stock/inventory", "Stock"],
    ["/pos/sales", "Ventes de la journée"],
    ["/users/roles", "Utilisateurs"],
    ["/invoicesx", "MiravexBelvano"],
    ["/nowhere", "MiravexBelvano"],
  ])("header title on %s", (path, title) => {
    expect(t(header_title_key(path))).toBe(title);
  });

  it.each([
    ["/", "/"],
    ["/stock", "/stock"],
    ["/stock/movements", "/stock/movements"],
    ["/stock/movements/12", "/stock/movements"],
    ["/stock/inventory", "/stock"],
    ["/pos/sales", "/pos/sales"],
    ["/pos", "/pos"],
    ["/users/audit", "/users/audit"],
    ["/nowhere", undefined],
  ])("one current entry on %s: %s", (path, entry) => {
    expect(current_entry(NAV_SECTIONS, path)?.path).toBe(entry);
  });
});

describe("global search", () => {
  const clients = Array.from({ length: 7 }, (_, i) => ({
    id: i + 1,
    contactName: `Abdel ${i}`,
    companyName: i === 0 ? "Garage Abbes" : null,
    nif: i === 1 ? "000123" : null,
    phone: i === 2 ? null : `0550${i}`,
  }));
  const items = [
    { id: 10, designation: "Filtre à huile", reference: "FH-AB1" },
    { id: 11, designation: "Plaquettes", reference: null },
  ];
  const invoices = [{ id: 20, number: "FAC-2026-0001", clientName: "Garage Abbes" }];
  const quotes = [{ id: 30, number: "DEV-2026-0001", clientName: null }];

  it("reads nothing below two characters, trims and lower-cases", () => {
    expect(search_term("  AB ")).toBe("ab");
    expect(search_groups("a", { clients, items, invoices, quotes })).toEqual([]);
  });

  it("lists at most five of each kind, clients, products, invoices then quotes, each with its focus link", () => {
    const groups = search_groups("ab", { clients, items, invoices, quotes });
    expect(groups.map((group) => group.title)).toEqual(["nav.clients", "nav.products", "nav.invoices"]);
    expect(groups[0].hits).toHaveLength(5);
    expect(groups[0].hits.slice(0, 3).map((hit) => [hit.label, hit.detail])).toEqual([
      ["Garage Abbes", "05500"],
      ["Abdel 1", "05501"],
      ["Abdel 2", ""],
    ]);
    expect(groups[1].hits).toEqual([{ id: 10, label: "Filtre à huile", detail: "FH-AB1", to: "/items?focus=10" }]);
    expect(groups[2].hits[0].to).toBe("/invoices?focus=20");
    expect(search_groups("dev-2026", { clients, items, invoices, quotes })).toEqual([
      { title: "nav.quotes", hits: [{ id: 30, label: "DEV-2026-0001", detail: "", to: "/quotes?focus=30" }] },
    ]);
    expect(search_groups("000123", { clients })[0].hits[0].to).toBe("/clients?focus=2");
    expect(search_groups("zz", { clients, items, invoices, quotes })).toEqual([]);
  });
});

describe("sync button and panel", () => {
  it.each([
    ["no session", false, undefined, NO_SESSION_SYNC_TITLE, 0],
    ["no status yet", true, undefined, "Synchronisation · 0 en attente · 0 échouées · 0 conflits", 0],
    ["local counts", true, { local_pending: 3, local_failed: 2, local_conflicts: 1 }, "Synchronisation · 3 en attente · 2 échouées · 1 conflits", 6],
    ["server conflicts when the local count is absent", true, { local_pending: 1, conflicts: 4 }, "Synchronisation · 1 en attente · 0 échouées · 4 conflits", 5],
  ])("%s", (_name, has_session, status, title, badge) => {
    expect(sync_button_title(has_session, status, t)).toBe(title);
    expect(sync_badge_count(status)).toBe(badge);
  });

  it.each([
    ["server figures first", { pending: 2, local_pending: 9 }, "En attente : 2"],
    ["local pending when the server gives none", { local_pending: 3, local_conflicts: 1 }, "En attente : 3"],
    ["conflicts next", { local_pending: 0, local_conflicts: 2 }, "Conflits : 2"],
    ["otherwise active", { local_pending: 0 }, "Active"],
  ])("profile line: %s", (_name, status, line) => {
    expect(profile_sync_line(status, t)).toBe(line);
  });

  it.each([
    ["no failed entry and no conflict", { last_error: "Panne", local_failed: 0, local_conflicts: 0 }, null],
    ["failed entries", { last_error: "Panne", local_failed: 1, local_conflicts: 0 }, "Panne"],
    ["conflicts", { last_error: "Panne", local_failed: 0, local_conflicts: 2 }, "Panne"],
    ["no error", { last_error: null, local_failed: 3 }, null],
  ])("last error with %s", (_name, status, shown) => {
    expect(visible_last_error(status)).toBe(shown);
  });

  const entry = (over: Partial<SyncQueueEntry>): SyncQueueEntry => ({
    id: 1,
    entity_type: "item",
    local_id: 4,
    operation: "upsert",
    status: "pending",
    updated_at: "2026-03-01 10:00:00",
    last_error: null,
    attempts: 0,
    last_attempt_at: null,
    next_attempt_at: null,
    ...over,
  });
  it.each([
    [entry({}), ["Produit #4", "En attente", "pending", "Création / modification · 01/03/2026 11:00", "Tentative 0", null]],
    [entry({ entity_type: "client", status: "failed", attempts: 3, next_attempt_at: "2026-03-01 11:00:00", last_error: "HTTP 500" }),
      ["Client #4", "Échouées", "failed", "Création / modification · 01/03/2026 11:00", "Tentative 3 · prochaine reprise 01/03/2026 12:00", "HTTP 500"]],
    [entry({ entity_type: "invoice", status: "conflict", operation: "delete" }), ["Facture #4", "Conflits", "conflict", "Suppression · 01/03/2026 11:00", "Tentative 0", null]],
    [entry({ entity_type: "quote" }), ["Devis #4", "En attente", "pending", "Création / modification · 01/03/2026 11:00", "Tentative 0", null]],
    [entry({ entity_type: "stock_movement", local_id: 9 }), ["Stock #9", "En attente", "pending", "Création / modification · 01/03/2026 11:00", "Tentative 0", null]],
    [entry({ entity_type: "supplier", local_id: 2, attempts: undefined as unknown as number }), ["supplier #2", "En attente", "pending", "Création / modification · 01/03/2026 11:00", "Tentative 0", null]],
  ])("queue entry %#", (queued, expected) => {
    const view = queue_entry_view(queued, t);
    expect([view.title, view.state, view.tone, view.detail, view.attempts, view.error]).toEqual(expected);
  });
});

describe("a run's message", () => {
  it.each([
    ["nothing received", { importReport: { received: 0, inserted: 0, updated: 0, skipped: 0, conflicts: 0, errors: [] }, recordsReport: { received: 0, processed: 0, errors: [] } },
      "0 produits reçus · 0 ajoutés · 0 mis à jour · 0 ignorés · 0 conflit(s)"],
    ["counts and records", { importReport: { received: 5, inserted: 2, updated: 1, skipped: 1, conflicts: 1, errors: [] }, recordsReport: { received: 12, processed: 12, errors: [] } },
      "5 produits reçus · 2 ajoutés · 1 mis à jour · 1 ignorés · 1 conflit(s) · 12 fiches synchronisées"],
    ["absent counts", { importReport: { errors: [] } }, "0 produits reçus · 0 ajoutés · 0 mis à jour · 0 ignorés · 0 conflit(s)"],
  ])("%s", (_name, report, text) => {
    expect(run_summary(report as never)).toBe(text);
  });

  it.each([
    ["no import report", {}, MISSING_IMPORT_REPORT],
    ["import errors", { importReport: { errors: ["Produit 4 refusé", "Produit 9 refusé"] } }, "Import incomplet : Produit 4 refusé; Produit 9 refusé"],
  ])("fails with %s", (_name, report, text) => {
    expect(() => run_summary(report as never)).toThrow(text);
    let thrown: unknown;
    try {
      run_summary(report as never);
    } catch (failure) {
      thrown = failure;
    }
    expect(run_failure(thrown)).toEqual({ text: `Synchronisation impossible : ${text}`, session_ended: false });
  });

  it.each([
    ["Session Miravex absente ou expirée. Reconnectez le compte vendeur.", { text: SESSION_EXPIRED_SYNC_TEXT, session_ended: true }],
    ["Synchronisation push HTTP 500 : Panne", { text: "Synchronisation impossible : Synchronisation push HTTP 500 : Panne", session_ended: false }],
  ])("a failed command: %s", (text, outcome) => {
    expect(run_failure(text)).toEqual(outcome);
  });
});

describe("automatic backup timer", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("backs up once per hour with a one-hour period, the first when it is due", () => {
    vi.useFakeTimers();
    const tick = vi.fn();
    const stop = start_backup_timer(Date.now() + HOUR_MS, HOUR_MS, tick);
    vi.advanceTimersByTime(HOUR_MS - 1);
    expect(tick).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(tick).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(5 * HOUR_MS);
    expect(tick).toHaveBeenCalledTimes(6);
    stop();
    vi.advanceTimersByTime(10 * HOUR_MS);
    expect(tick).toHaveBeenCalledTimes(6);
  });

  it("never hands the timer more than a day, and backs up once at 600 h", () => {
    vi.useFakeTimers();
    const set_timeout = vi.spyOn(globalThis, "setTimeout");
    const tick = vi.fn();
    start_backup_timer(Date.now() + 600 * HOUR_MS, 600 * HOUR_MS, tick);
    vi.advanceTimersByTime(10 * 60_000);
    expect(tick).not.toHaveBeenCalled();
    vi.advanceTimersByTime(600 * HOUR_MS - 10 * 60_000 - 1);
    expect(tick).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(tick).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(599 * HOUR_MS);
    expect(tick).toHaveBeenCalledTimes(1);
    const delays = set_timeout.mock.calls.map((call) => Number(call[1]));
    expect(Math.max(...delays)).toBeLessThanOrEqual(LONGEST_WAIT_MS);
    expect(Math.max(...delays)).toBeLessThan(2_147_483_647);
  });

  it("starts nothing for a period that is not a positive number", () => {
    vi.useFakeTimers();
    const tick = vi.fn();
    start_backup_timer(Date.now(), 0, tick);
    start_backup_timer(Date.now(), Number.NaN, tick);
    vi.advanceTimersByTime(100 * HOUR_MS);
    expect(tick).not.toHaveBeenCalled();
  });
});
