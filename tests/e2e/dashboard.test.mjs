// The dashboard against the real core: a new database offers the demo data and warns about the
// company profile; after the demo data the figures, the chart and the recent invoices follow the
// core; the warning follows the fiscal regime; the Arabic page is right to left.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { answer_dialogs, open_signed_in } from "./support.mjs";
import { browser_and_program_per_file } from "./support_dashboard.mjs";

const held = browser_and_program_per_file();

function company(overrides) {
  return {
    name: "Garage Atlas",
    contactName: null,
    address: null,
    phone: null,
    email: null,
    nin: null,
    nif: "NIF-1",
    nis: null,
    ai: null,
    rc: null,
    fiscalRegime: "ifu",
    logoPath: null,
    bankName: null,
    bankRib: null,
    bankIban: null,
    cnasNumber: null,
    currencyCode: "DZD",
    ...overrides,
  };
}

// The revenue card names the current calendar year.
const revenue_card = `Chiffre d'affaires ${new Date().getFullYear()}`;

function card(page, name) {
  return page.getByRole("region", { name, exact: true });
}

describe("dashboard", { timeout: 120_000 }, () => {
  it("a new database shows the warning and the demo card; the demo data brings the figures, two months and the recent invoices", async () => {
    const { page, faults } = await open_signed_in(held.browser, held.program.server, { path: "/" });
    const dialogs = answer_dialogs(page, true);
    await page.getByRole("main").getByRole("heading", { name: "Tableau de bord" }).waitFor();
    await card(page, "Profil entreprise incomplet").waitFor();
    const demo = card(page, "Découvrez MiravexBelvano avec des données d’exemple");
    await demo.waitFor();
    for (const name of [revenue_card, "Factures émises", "Factures en attente", "Clients"]) {
      await card(page, name).waitFor();
    }
    assert.equal(await card(page, "Factures émises").locator(".dashboard-figure-value").textContent(), "0");
    assert.equal(await page.getByRole("region", { name: "Revenus mensuels" }).count(), 0);

    await demo.getByRole("button", { name: "Charger les données démo" }).click();
    await demo.waitFor({ state: "detached" });
    assert.deepEqual(dialogs.seen, [{ type: "confirm", message: "Charger les données de démonstration ?" }]);

    const stats = await held.program.call("get_dashboard_stats");
    const value = (name) => card(page, name).locator(".dashboard-figure-value").textContent();
    assert.equal(await value("Factures émises"), String(stats.totalInvoices));
    assert.equal(await value("Factures en attente"), String(stats.pendingInvoices));
    assert.equal(await value("Clients"), String(stats.totalClients));
    assert.match(await value(revenue_card), /DA$/);
    assert.match(await card(page, revenue_card).locator(".dashboard-figure-note").textContent(), /^TTC : .* DA$/);

    const chart = card(page, "Revenus mensuels");
    await chart.waitFor();
    assert.deepEqual(stats.monthlyRevenue.map((m) => m.month), ["2026-06", "2026-07"]);
    await chart.locator(".recharts-bar-rectangle").nth(1).waitFor();
    assert.equal(await chart.locator(".recharts-bar-rectangle").count(), 2);
    const ticks = await chart.locator(".recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-value").allTextContents();
    assert.deepEqual(ticks, ["2026-06", "2026-07"]);

    const invoices = await held.program.call("list_documents", { docType: "invoice" });
    const newest = [...invoices].sort((a, b) => (a.issueDate < b.issueDate ? 1 : -1));
    const rows = card(page, "Factures récentes").locator("tbody tr");
    assert.equal(await rows.count(), Math.min(5, invoices.length));
    assert.equal(await rows.first().locator("td").first().textContent(), newest[0].number);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("the warning follows the regime: an IFU company without NIS passes, the same company in the real regime is warned", async () => {
    await held.program.call("update_company", { input: company({ fiscalRegime: "ifu" }) });
    const { page } = await open_signed_in(held.browser, held.program.server, { path: "/" });
    await card(page, revenue_card).waitFor();
    assert.equal(await card(page, "Profil entreprise incomplet").count(), 0);
    await page.close();

    await held.program.call("update_company", { input: company({ fiscalRegime: "real" }) });
    const real = await open_signed_in(held.browser, held.program.server, { path: "/" });
    const warning = card(real.page, "Profil entreprise incomplet");
    await warning.waitFor();
    await warning.getByRole("button", { name: "Paramètres" }).click();
    await real.page.waitForURL((url) => url.pathname === "/settings");
    await real.page.close();
  });

  it("the Arabic dashboard is right to left with the Arabic card titles and the first month on the right", async () => {
    const { page } = await open_signed_in(held.browser, held.program.server, { path: "/", language: "ar" });
    await card(page, `رقم الأعمال ${new Date().getFullYear()}`).waitFor();
    assert.equal(await page.locator("html").getAttribute("dir"), "rtl");
    for (const name of ["الفواتير الصادرة", "الفواتير المعلّقة", "الزبائن", "أحدث الفواتير"]) await card(page, name).waitFor();
    const chart = card(page, "الإيرادات الشهرية");
    await chart.locator(".recharts-bar-rectangle").nth(1).waitFor();
    await chart.locator(".recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-value").nth(1).waitFor();
    const ticks = await chart.locator(".recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-value").allTextContents();
    assert.deepEqual(ticks, ["2026-07", "2026-06"]);
    await page.close();
  });
});
