// Browser scenarios of the signed-in window: the sign-in redirect, the sidebar and header, the
// theme and the languages, the sub-accounts' route guard, the seller signing in over a
// sub-account's session, the session watch and the global search, against the real program and a
// marketplace stand-in.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { SELLER, launch_browser, open_signed_in, start_program } from "./support.mjs";

const SECTIONS_FR = ["Pilotage", "Ventes et documents", "Référentiels", "Gestion interne", "Stock", "Comptabilité", "Configuration", "Administration"];
const SECTIONS_AR = ["القيادة", "المبيعات والوثائق", "المراجع", "التسيير الداخلي", "المخزون", "المحاسبة", "الضبط", "الإدارة"];

let browser;
let program;
before(async () => {
  browser = await launch_browser();
  program = await start_program();
  const { marketplace } = program;
  marketplace.add_subaccount({ id: 101, username: "vente", display_name: "Samir Vente", role_code: "sales", permissions: ["*"] });
  marketplace.add_subaccount({ id: 102, username: "magasin", display_name: "Nadia Stock", role_code: "stock", permissions: ["stock.view"] });
  marketplace.add_subaccount({ id: 103, username: "direction", display_name: "Lyes Direction", role_code: "management", permissions: [] });
  marketplace.add_subaccount({ id: 104, username: "rh", display_name: "Amel RH", role_code: "hr", permissions: ["hr.view"] });
});
after(async () => {
  await browser?.close();
  await program?.stop();
});

const section_titles = (page) => page.locator(".sidebar-section-title").allTextContents();
const entries_of = (page, title) => page.getByRole("region", { name: title }).getByRole("link").allTextContents();
const path_of = (page) => new URL(page.url()).pathname;
const content_children = (page) => page.locator("main").evaluate((main) => main.childNodes.length);
const session_copy = (page) => page.evaluate(() => localStorage.getItem("orvanta-miravex-session"));
// The sidebar entries drawn as current, by their highlight and by aria-current (both must agree).
const current_entries = (page) =>
  page.evaluate(() => [
    [...document.querySelectorAll(".sidebar-link.active")].map((link) => link.textContent),
    [...document.querySelectorAll('.sidebar-nav [aria-current="page"]')].map((link) => link.textContent),
  ]);

// Follows a sidebar entry and waits for its screen: the header then reads `title` and only that
// entry is current.
async function assert_screen_of_entry(page, label, path, title = label) {
  await page.locator(".sidebar-link").filter({ hasText: new RegExp(`^${label}$`) }).click();
  await wait_path(page, path);
  assert.equal(await header_title(page, title), title);
  assert.deepEqual(await current_entries(page), [[label], [label]]);
}

// A move inside the page, as a link or the history would make it (no reload).
async function go_inside(page, path) {
  await page.evaluate((target) => {
    history.pushState(null, "", target);
    dispatchEvent(new PopStateEvent("popstate"));
  }, path);
}

async function wait_path(page, path) {
  await page.waitForURL((url) => url.pathname === path, { timeout: 15_000 });
}

// The header follows the address once the new screen is drawn, a moment after the address changed.
async function header_title(page, expected) {
  await page
    .waitForFunction((text) => document.querySelector(".app-header-title")?.textContent === text, expected, { timeout: 10_000 })
    .catch(() => {});
  return page.locator(".app-header-title").textContent();
}

describe("without a session", { timeout: 60_000 }, () => {
  it("sends every address of the layout to the sign-in screen, replacing the history entry", async () => {
    await program.call("disconnect_miravex_seller");
    for (const path of ["/", "/invoices", "/stock/inventory"]) {
      const { page, faults } = await open_signed_in(browser, program.server, { path, as: null });
      await wait_path(page, "/login");
      // Going back leaves the program: the address typed was replaced, not kept behind the sign-in.
      // The address changes once the navigation back has been committed, which goBack may not wait
      // for: the check waits for it (and reads what is there if it never comes).
      await page.goBack();
      await page.waitForURL("about:blank", { timeout: 10_000 }).catch(() => {});
      assert.equal(page.url(), "about:blank", `${path} left no entry to go back to`);
      assert.deepEqual(faults, []);
      await page.close();
    }
  });
});

describe("the seller", { timeout: 120_000 }, () => {
  it("sees the dashboard title, every section in order, the shop and the public-shop warning", async () => {
    const { page, faults } = await open_signed_in(browser, program.server);
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    assert.equal(await page.locator(".app-header-title").textContent(), "Tableau de bord");
    assert.deepEqual(await section_titles(page), SECTIONS_FR);
    assert.equal(await page.getByText("Mode desktop contrôlé · boutique publique désactivée").count(), 1);
    assert.deepEqual(await entries_of(page, "Configuration"), ["Paramètres", "Taxes", "Personnalisation"]);
    assert.equal(await page.getByRole("link", { name: "Tableau de bord" }).getAttribute("aria-current"), "page");
    assert.equal(await page.getByRole("main").count(), 1);
    // The version note and the product's lines on top of the column.
    const year = new Date().getFullYear();
    assert.equal(await page.getByText(`Version 1.0.8 — ${year}`).count(), 1);
    assert.equal(await page.getByText("Gestion commerciale").count(), 1);

    // Titles by path; the active entry follows the path, "/" only on "/".
    await page.getByRole("link", { name: "Factures" }).click();
    await wait_path(page, "/invoices");
    assert.equal(await header_title(page, "Factures"), "Factures");
    assert.equal(await page.getByRole("link", { name: "Tableau de bord" }).getAttribute("aria-current"), null);
    // The header names the screen and exactly one entry is current, the closest one to the path.
    await assert_screen_of_entry(page, "Stock", "/stock");
    await assert_screen_of_entry(page, "Entrepôts", "/stock/warehouses");
    await assert_screen_of_entry(page, "Mouvements de stock", "/stock/movements");
    await assert_screen_of_entry(page, "POS / Caisse", "/pos");
    await assert_screen_of_entry(page, "Ventes de la journée", "/pos/sales");
    // A tab with no entry of its own is its section's screen.
    await go_inside(page, "/stock/inventory");
    assert.equal(await header_title(page, "Stock"), "Stock");
    assert.deepEqual(await current_entries(page), [["Stock"], ["Stock"]]);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("keeps the dark theme across a reload, and collapses the column without storing it", async () => {
    const { page, faults } = await open_signed_in(browser, program.server);
    await page.getByRole("button", { name: "Activer le mode sombre" }).click();
    await page.reload();
    await page.getByRole("button", { name: "Activer le mode clair" }).waitFor();
    assert.deepEqual(await page.evaluate(() => [document.documentElement.className, document.documentElement.style.colorScheme, localStorage.getItem("orvanta.theme")]), [
      "dark",
      "dark",
      "dark",
    ]);
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--background").trim()), "222 47% 8%");
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--primary").trim()), "221 83% 53%");
    await page.getByRole("button", { name: "Activer le mode clair" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.classList.contains("dark")), false);

    const sidebar = page.locator("aside.sidebar");
    assert.equal(Math.round((await sidebar.boundingBox()).width), 224);
    await page.getByRole("button", { name: "Réduire le menu" }).click();
    assert.equal(Math.round((await sidebar.boundingBox()).width), 64);
    assert.deepEqual(await section_titles(page), []);
    assert.equal(await page.getByRole("link", { name: "Factures" }).getAttribute("title"), "Factures");
    await page.reload();
    await page.getByRole("button", { name: "Réduire le menu" }).waitFor();
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("opens the profile panel with the session's lines; « Paramètres » loads /settings as a new page", async () => {
    const { page, faults } = await open_signed_in(browser, program.server);
    await page.getByTitle("Voir le profil connecté").click();
    const panel = page.getByRole("region", { name: "Voir le profil connecté" });
    await panel.getByText("Utilisateur: Karim Mansouri").waitFor();
    for (const line of ["Compte local Orvanta", "Aucun compte local connecté", "Session Telqora", "Boutique: Pièces Auto Mansouri", "Synchronisation: Active"]) {
      assert.equal(await panel.getByText(line).count(), 1, line);
    }
    assert.equal(await panel.getByText("Rôle", { exact: false }).count(), 0);
    const loaded = page.waitForEvent("load");
    await panel.getByRole("button", { name: "Paramètres" }).click();
    await loaded;
    assert.equal(path_of(page), "/settings");
    await page.getByTitle("Voir le profil connecté").click();
    await page.getByRole("region", { name: "Voir le profil connecté" }).getByRole("button", { name: "Fermer" }).click();
    assert.equal(await page.getByRole("region", { name: "Voir le profil connecté" }).count(), 0);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("is right to left in Arabic, with the Arabic titles and the column on the right", async () => {
    const { page, faults } = await open_signed_in(browser, program.server, { language: "ar" });
    await page.locator(".sidebar-section-title").first().waitFor();
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["ar", "rtl"]);
    assert.deepEqual(await section_titles(page), SECTIONS_AR);
    assert.equal(await page.locator(".app-header-title").textContent(), "لوحة القيادة");
    const sidebar = await page.locator("aside.sidebar").boundingBox();
    const content = await page.locator("main").boundingBox();
    assert.ok(sidebar.x > content.x, "the sidebar stands right of the content area");
    assert.equal(await page.locator('button[title="Passer en français"]').textContent(), "FR");
    await assert_screen_of_entry(page, "حركات المخزون", "/stock/movements");
    await assert_screen_of_entry(page, "مبيعات اليوم", "/pos/sales");
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("refreshes every query on view with « Actualiser les données »", async () => {
    const { page, faults, requests } = await open_signed_in(browser, program.server);
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    const count = (name) => requests.filter((url) => url.endsWith(`/ipc/${name}`)).length;
    await page.waitForLoadState("networkidle");
    const before = [count("get_company"), count("get_miravex_session"), count("get_backup_settings")];
    await page.getByRole("button", { name: "Actualiser les données" }).click();
    await page.waitForFunction(() => document.querySelector('button[title="Actualiser les données"]')?.getAttribute("aria-busy") === "false");
    assert.deepEqual([count("get_company"), count("get_miravex_session"), count("get_backup_settings")], before.map((n) => n + 1));
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe("sub-accounts", { timeout: 120_000 }, () => {
  it("a sales sub-account with « * » opens the rule-3 routes and the till, not the configuration", async () => {
    const { page, faults } = await open_signed_in(browser, program.server, { as: { subaccount: "vente" } });
    // Until the session is read every entry is offered (the sales section has its five entries
    // either way); the sub-account's menu follows its answer: the configuration section goes.
    await page.waitForFunction(() => {
      const titles = [...document.querySelectorAll(".sidebar-section-title")];
      const sales = titles.find((title) => title.textContent === "Ventes et documents");
      return sales !== undefined && sales.closest("section")?.querySelectorAll("a").length === 5 &&
        !titles.some((title) => title.textContent === "Configuration");
    }, undefined, { timeout: 10_000 });
    const titles = await section_titles(page);
    assert.ok(!titles.includes("Configuration"));
    assert.deepEqual(await entries_of(page, "Ventes et documents"), ["POS / Caisse", "Ventes de la journée", "Factures", "Devis", "Bons de livraison"]);
    for (const path of ["/pos", "/pos/sales", "/invoices", "/quotes", "/delivery-notes", "/clients", "/items", "/suppliers", "/expenses", "/hr", "/stock", "/accounting/ledger", "/users"]) {
      await go_inside(page, path);
      await page.waitForTimeout(50);
      assert.equal(path_of(page), path, `${path} opens`);
    }
    for (const path of ["/settings", "/taxes", "/customization"]) {
      await go_inside(page, "/invoices");
      await go_inside(page, path);
      await wait_path(page, "/");
    }
    // Typed in the address bar: a new page load.
    await page.goto(`${program.server.origin}/taxes`);
    await wait_path(page, "/");
    await page.getByTitle("Voir le profil connecté").click();
    const panel = page.getByRole("region", { name: "Voir le profil connecté" });
    await panel.getByText("Utilisateur: Samir Vente").waitFor();
    assert.equal(await panel.getByText("Rôle: Ventes").count(), 1);
    assert.equal(await panel.getByRole("button", { name: "Paramètres" }).count(), 0);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("a stock-only sub-account sees Stock and the conflicts entry, and an empty content area on /", async () => {
    const { page, faults } = await open_signed_in(browser, program.server, { as: { subaccount: "magasin" }, path: "/invoices" });
    await wait_path(page, "/");
    await page.locator(".sidebar-section-title").first().waitFor();
    assert.deepEqual(await section_titles(page), ["Stock", "Administration"]);
    assert.deepEqual(await entries_of(page, "Administration"), ["Conflits de synchronisation"]);
    assert.equal(await content_children(page), 0);
    await page.getByRole("link", { name: "Mouvements de stock" }).click();
    await wait_path(page, "/stock/movements");
    await page.goto(`${program.server.origin}/stock/inventory`);
    await page.locator(".sidebar-section-title").first().waitFor();
    assert.equal(path_of(page), "/stock/inventory");
    await page.goto(`${program.server.origin}/sync-conflicts`);
    await page.locator(".sidebar-section-title").first().waitFor();
    assert.equal(path_of(page), "/sync-conflicts");
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("a management sub-account without permissions opens the users screens; hr.view opens /hr/payroll", async () => {
    const management = await open_signed_in(browser, program.server, { as: { subaccount: "direction" }, path: "/users/audit" });
    // Until the session is read every entry is offered: wait for the menu of its answer.
    await management.page.waitForFunction(() => {
      const admin = [...document.querySelectorAll(".sidebar-section-title")].find((title) => title.textContent === "Administration");
      return admin !== undefined && admin.closest("section")?.querySelectorAll("a").length === 3;
    }, undefined, { timeout: 10_000 });
    assert.equal(path_of(management.page), "/users/audit");
    assert.deepEqual(await entries_of(management.page, "Administration"), ["Utilisateurs", "Audit", "Conflits de synchronisation"]);
    assert.deepEqual(management.faults, []);
    await management.page.close();

    const hr = await open_signed_in(browser, program.server, { as: { subaccount: "rh" }, path: "/hr/payroll" });
    await hr.page.waitForFunction(() => document.querySelectorAll(".sidebar-section-title").length === 2, undefined, { timeout: 10_000 });
    assert.equal(path_of(hr.page), "/hr/payroll");
    assert.deepEqual(await section_titles(hr.page), ["Gestion interne", "Administration"]);
    assert.deepEqual(await entries_of(hr.page, "Gestion interne"), ["RH"]);
    await hr.page.goto(`${program.server.origin}/users`);
    await wait_path(hr.page, "/");
    assert.deepEqual(hr.faults, []);
    await hr.page.close();
  });
});

describe("the seller over a sub-account's session", { timeout: 120_000 }, () => {
  it("signing in as the seller on the sign-in screen reached without a sign-out is the main seller's session", async () => {
    const { page, faults } = await open_signed_in(browser, program.server, { as: { subaccount: "magasin" } });
    await page.waitForFunction(() => document.querySelectorAll(".sidebar-section-title").length === 2);
    // The address typed: no sign-out on the way, the sub-account stays in the program's store.
    await page.goto(`${program.server.origin}/login`);
    await page.getByLabel("Email du vendeur propriétaire").fill(SELLER.email);
    await page.getByLabel("Mot de passe").fill(SELLER.password);
    // No sign-in here has said yet what this computer is to the shop: the screen asks.
    await page.getByLabel("Premier ordinateur de la boutique", { exact: false }).check();
    await page.getByRole("button", { name: "Se connecter" }).click();
    await wait_path(page, "/");
    const clients = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/list_clients");
    await page.locator(".sidebar-link").filter({ hasText: /^Clients$/ }).click();
    await wait_path(page, "/clients");
    assert.equal("ok" in (await (await clients).json()), true, "the clients are read");
    assert.equal(await page.getByText(/Accès refusé/).count(), 0);
    // The session read after a reload is the seller's too: every section, the seller in the panel.
    await page.reload();
    await page.waitForFunction((count) => document.querySelectorAll(".sidebar-section-title").length === count, SECTIONS_FR.length);
    assert.deepEqual(await section_titles(page), SECTIONS_FR);
    await page.getByTitle("Voir le profil connecté").click();
    await page.getByRole("region", { name: "Voir le profil connecté" }).getByText("Utilisateur: Karim Mansouri").waitFor();
    const session = await program.call("get_miravex_session");
    assert.deepEqual([session.subaccountId, session.permissions], [null, []]);
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe("the session watch and sign-out", { timeout: 120_000 }, () => {
  it("signs out when a session read says the session is revoked", async () => {
    const { marketplace } = program;
    const { page, faults } = await open_signed_in(browser, program.server, { clock: true });
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    assert.notEqual(await session_copy(page), null);
    const logouts = marketplace.requests_to("POST", "/seller/desktop/logout").length;
    marketplace.end_sessions();
    await page.clock.fastForward(300_000);
    await wait_path(page, "/login");
    assert.equal(marketplace.requests_to("POST", "/seller/desktop/logout").length, logouts + 1);
    assert.equal(await session_copy(page), null);
    await assert.rejects(program.call("get_miravex_session"), /Session Miravex absente ou expirée/);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("keeps the layout when a session read fails for another reason", async () => {
    const { marketplace } = program;
    const { page, faults } = await open_signed_in(browser, program.server, { clock: true });
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    const logouts = marketplace.requests_to("POST", "/seller/desktop/logout").length;
    const reads = marketplace.requests_to("GET", "/seller/desktop/session").length;
    marketplace.reply("GET", "/seller/desktop/session", { status: 200, body: { result: true, shop: { id: 7, name: "Pièces Auto Mansouri" } } });
    try {
      await page.clock.fastForward(300_000);
      await waitFor(() => marketplace.requests_to("GET", "/seller/desktop/session").length > reads);
      await page.waitForTimeout(300);
      assert.equal(path_of(page), "/");
      assert.equal(await page.getByText("Pièces Auto Mansouri", { exact: true }).count(), 1);
      assert.equal(marketplace.requests_to("POST", "/seller/desktop/logout").length, logouts);
      assert.notEqual(await session_copy(page), null);
    } finally {
      marketplace.unscript("GET", "/seller/desktop/session");
    }
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("« Se déconnecter » tells the marketplace, removes the local copy and shows /login", async () => {
    const { marketplace } = program;
    const { page, faults } = await open_signed_in(browser, program.server);
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    const logouts = marketplace.requests_to("POST", "/seller/desktop/logout").length;
    await page.getByRole("button", { name: "Se déconnecter" }).click();
    await wait_path(page, "/login");
    assert.equal(marketplace.requests_to("POST", "/seller/desktop/logout").length, logouts + 1);
    assert.equal(await session_copy(page), null);
    await page.goto(`${program.server.origin}/`);
    await wait_path(page, "/login");
    assert.deepEqual(faults, []);
    await page.close();
  });
});

async function waitFor(condition, timeout_ms = 10_000) {
  const end = Date.now() + timeout_ms;
  while (!condition()) {
    if (Date.now() > end) throw new Error("condition not met in time");
    await new Promise((done) => setTimeout(done, 50));
  }
}

describe("the global search", { timeout: 90_000 }, () => {
  const client = (contactName, companyName, phone) => ({
    input: { companyName, contactName, address: null, phone, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
  });
  let ids;
  before(async () => {
    ids = [];
    for (const [name, company, phone] of [
      ["Abdelkader Benali", "Garage Abbes", "0550 11 22 33"],
      ["Nabil Haddad", null, "0661 00 00 01"],
      ["Sabrina Kaci", null, null],
      ["Rabah Ziani", "Pièces Rabah", null],
      ["Abla Meziane", null, "0770 12 12 12"],
      ["Yacine Abbas", null, null],
      ["Karima Lounis", null, null],
    ]) {
      ids.push(await program.call("create_client", client(name, company, phone)));
    }
  });

  it("reads nothing below two characters, lists at most five clients, and a choice focuses the record", async () => {
    const { page, faults, requests } = await open_signed_in(browser, program.server);
    await page.getByText("Pièces Auto Mansouri", { exact: true }).waitFor();
    const box = page.getByRole("searchbox", { name: "Rechercher" });
    await box.fill(" a ");
    await page.waitForTimeout(300);
    assert.equal(requests.filter((url) => url.endsWith("/ipc/search_clients")).length, 0);
    assert.equal(await page.getByRole("listbox").count(), 0);

    await box.fill("AB");
    const clients = page.getByRole("group", { name: "Clients" });
    await clients.getByRole("option").first().waitFor();
    assert.equal(await clients.getByRole("option").count(), 5);
    assert.equal(await clients.getByRole("option").first().textContent(), "Garage Abbes0550 11 22 33");
    // The core answers the first matches of each kind; no whole list is read.
    for (const name of ["search_clients", "search_items", "search_documents"]) {
      assert.ok(requests.some((url) => url.endsWith(`/ipc/${name}`)), `${name} read`);
    }
    for (const name of ["list_clients", "list_items", "list_documents"]) {
      assert.ok(!requests.some((url) => url.endsWith(`/ipc/${name}`)), `${name} not read`);
    }

    await box.fill("zzz");
    await page.getByText("Aucune donnée").waitFor();
    // Cleared and typed anew at once: only the new text is asked, never the previous one again.
    const asked = [];
    page.on("request", (request) => {
      if (request.url().endsWith("/ipc/search_clients")) asked.push(request.postDataJSON()?.search);
    });
    await box.fill("");
    await box.fill("rab");
    await page.getByRole("group", { name: "Clients" }).getByRole("option", { name: /Pièces Rabah/ }).waitFor();
    assert.deepEqual(asked, ["rab"]);

    // The clients screen clears "?focus=" once it has opened the record: keep what was asked for.
    await page.evaluate(() => {
      const push = history.pushState;
      window.__pushed = [];
      history.pushState = function (...args) {
        window.__pushed.push(String(args[2]));
        return push.apply(this, args);
      };
    });
    await box.fill("rabah");
    await clients.getByRole("option", { name: /Pièces Rabah/ }).click();
    await page.waitForURL((url) => url.pathname === "/clients");
    assert.deepEqual(await page.evaluate(() => window.__pushed), [`/clients?focus=${ids[3]}`]);
    assert.equal(await box.inputValue(), "");
    assert.equal(await header_title(page, "Clients"), "Clients");
    assert.deepEqual(faults, []);
    await page.close();
  });
});
