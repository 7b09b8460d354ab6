// Screens fed with what a shop's data really holds: amounts in the hundreds of millions on the
// dashboard chart (French and Arabic), forms asked for by an address before or without the right,
// Escape in an invoice line's product search, prices and rates the forms copy or compute off the
// fields' steps, and a variant whose attribute value came from the marketplace as a bare text.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, sign_in_seller, start_program } from "./support.mjs";
import { add_client, add_product, invoice_input, ipc, set_company } from "./support_documents.mjs";

let browser;
let program;
const fixture = {};

const iso_day = (date) => date.toISOString().slice(0, 10);
const sql = (statement) => execFileSync("sqlite3", [join(program.data_dir, "orvanta.db"), statement]);

before(async () => {
  program = await start_program();
  const { server } = program;
  program.marketplace.add_subaccount({ id: 21, username: "comptoir", permissions: ["invoices.view", "clients.view", "products.view"] });
  await set_company(server);
  fixture.client = await add_client(server, "Karim Benali", "SARL Atlas");
  fixture.filter = await add_product(server, { designation: "Filtre à huile", reference: "FH-1", price: 1200, stock: 5 });
  fixture.joint = await add_product(server, { designation: "Joint de culasse", reference: "JC-8", price: 0.125, taxRate: 20, stock: 5 });
  // A fixed 25 DA per line folded into the rate of a 150 DA product without VAT: 16.666… %.
  const tax = await ipc(server, "create_tax_rate", {
    rate: 0, label: "Taxe pneumatique", taxType: "quantity", brackets: [{ minQuantity: 1, maxQuantity: null, value: 25 }],
  });
  fixture.tyre = await add_product(server, { designation: "Valve de pneu", reference: "VP-2", price: 150, taxRate: 0, specialTaxId: tax, stock: 5 });
  fixture.variant_product = await add_product(server, { designation: "Pneu été", reference: "PE-215", price: 9000, stock: 0 });
  // As the marketplace may send it: the attribute's value is one text, not a list.
  sql(
    `INSERT INTO item_variants(item_id, sku, attributes_json, designation, unit_price_ht, tax_rate, active, updated_at)
       VALUES (${fixture.variant_product}, 'PE-215-55', '{"Diamètre":"215"}', NULL, 9500, 19, 1, datetime('now'));
     INSERT INTO variant_stock_items(warehouse_id, variant_id, quantity, average_cost)
       SELECT w.id, v.id, 4, 0 FROM warehouses w, item_variants v WHERE v.sku = 'PE-215-55' AND w.status = 'active';
     INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;`,
  );

  // Two months of large sales: the chart's value axis climbs to 200,000,000.
  const today = new Date();
  const last_month = new Date(Date.UTC(today.getUTCFullYear(), today.getUTCMonth() - 1, 10));
  for (const [day, price] of [[last_month, 35_000_000], [today, 200_000_000]]) {
    const id = await ipc(server, "create_document", {
      input: invoice_input({ clientId: fixture.client, issueDate: iso_day(day), lines: [{ designation: "Lot de pièces", quantity: 1, price, rate: 0 }] }),
    });
    await ipc(server, "set_document_status", { id, status: "sent", issueDate: iso_day(day) });
  }
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const open = (path, options = {}) => open_signed_in(browser, program.server, { path, ...options });
const drafts = async (docType) => (await ipc(program.server, "list_documents", { docType })).filter((doc) => doc.status === "draft");

// Where the value axis's labels are drawn against the chart's frame and the axis line.
function value_axis(page, chart_name) {
  return page.getByRole("region", { name: chart_name, exact: true }).evaluate((card) => {
    const surface = card.querySelector("svg.recharts-surface").getBoundingClientRect();
    const line = card.querySelector(".recharts-yAxis .recharts-cartesian-axis-line").getBoundingClientRect();
    const labels = [...card.querySelectorAll(".recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value")].map((label) => {
      const box = label.getBoundingClientRect();
      return { text: label.textContent, left: box.left, right: box.right };
    });
    return { surface: { left: surface.left, right: surface.right }, line: line.left, labels };
  });
}

describe("dashboard chart on large amounts", { timeout: 120_000 }, () => {
  for (const [language, chart_name, side] of [["fr", "Revenus mensuels", "left"], ["ar", "الإيرادات الشهرية", "right"]]) {
    it(`keeps every value label whole and off the axis line (${language})`, async () => {
      const { page, faults } = await open("/", { language });
      const chart = page.getByRole("region", { name: chart_name, exact: true });
      await chart.locator(".recharts-bar-rectangle").nth(1).waitFor();
      await chart.locator(".recharts-yAxis-tick-labels .recharts-cartesian-axis-tick-value").first().waitFor();
      // The automatic width settles once the labels are measured.
      await page.waitForTimeout(300);
      const axis = await value_axis(page, chart_name);
      assert.ok(axis.labels.some((label) => /^\d{9}$/.test(label.text)), `a label in the hundreds of millions: ${JSON.stringify(axis.labels)}`);
      for (const label of axis.labels) {
        assert.ok(label.left >= axis.surface.left - 0.5 && label.right <= axis.surface.right + 0.5, `${label.text} inside the chart: ${JSON.stringify(axis)}`);
        if (side === "left") assert.ok(label.right <= axis.line + 0.5, `${label.text} left of the axis: ${JSON.stringify(axis)}`);
        else assert.ok(label.left >= axis.line - 0.5, `${label.text} right of the axis: ${JSON.stringify(axis)}`);
      }
      assert.deepEqual(faults, []);
      await page.close();
    });
  }
});

describe("forms an address asks for", { timeout: 120_000 }, () => {
  // A sub-account's sign-out leaves the gate shut until someone signs in again: the seller does.
  after(async () => {
    await ipc(program.server, "disconnect_miravex_seller");
    await sign_in_seller(program.server);
  });

  it("the dashboard offers no new-client shortcut to a sub-account without clients.create, and its address opens no form", async () => {
    const { page, faults } = await open("/", { as: { subaccount: "comptoir" } });
    try {
      await page.getByRole("main").getByRole("heading", { name: "Tableau de bord" }).waitFor();
      await page.waitForLoadState("networkidle");
      assert.equal(await page.getByRole("button", { name: "Nouveau client" }).count(), 0);
      await page.goto(`${program.server.origin}/clients?new=1`);
      await page.waitForURL((url) => url.pathname === "/clients" && url.search === "");
      await page.getByRole("main").getByText("SARL Atlas").first().waitFor();
      assert.equal(await page.getByRole("dialog", { name: "Nouveau client" }).count(), 0);
      assert.deepEqual(faults, []);
    } finally {
      await page.close();
      // The seller signing in next must not be taken for the sub-account.
      await ipc(program.server, "disconnect_miravex_seller");
      await sign_in_seller(program.server);
    }
  });

  // The session read is held back until the check has looked at the screen.
  async function with_session_held(as, path) {
    const held = { dialogs_while_unknown: null };
    const context = browser.context;
    const handler = async (route, request) => {
      if (new URL(request.url()).pathname !== "/ipc/get_miravex_session" || held.dialogs_while_unknown !== null) return route.fallback();
      const page = request.frame().page();
      await page.getByRole("main").getByText("Pneu été").first().waitFor({ timeout: 5_000 }).catch(() => undefined);
      await page.waitForTimeout(300);
      held.dialogs_while_unknown = await page.getByRole("dialog").count();
      return route.fallback();
    };
    await context.route("**/ipc/get_miravex_session", handler);
    try {
      const opened = await open(path, { as });
      await opened.page.waitForURL((url) => url.pathname === "/items" && url.search === "");
      return { ...opened, held };
    } finally {
      await context.unroute("**/ipc/get_miravex_session", handler);
    }
  }

  it("/items?new=1 opens the product form only once the session is read, and not for a sub-account without products.create", async () => {
    const seller = await with_session_held("seller", "/items?new=1");
    await seller.page.getByRole("dialog", { name: "Nouveau produit" }).waitFor();
    assert.equal(seller.held.dialogs_while_unknown, 0, "no form while the session is unknown");
    await seller.page.close();

    const sub = await with_session_held({ subaccount: "comptoir" }, "/items?new=1");
    await sub.page.getByRole("main").getByText("Pneu été").first().waitFor();
    await sub.page.waitForTimeout(300);
    assert.equal(sub.held.dialogs_while_unknown, 0);
    assert.equal(await sub.page.getByRole("dialog").count(), 0);
    assert.deepEqual(sub.faults, []);
    await sub.page.close();
  });
});

describe("invoice and quote forms on the core's numbers", { timeout: 120_000 }, () => {
  const search_box = (page) => page.getByLabel("Rechercher un produit, une référence ou un code-barres").first();
  async function new_invoice_for_atlas() {
    const opened = await open("/invoices?new=1");
    await opened.page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor();
    await opened.page.getByLabel("Client").selectOption({ label: "SARL Atlas" });
    return opened;
  }
  async function choose_in_search(page, text, designation) {
    await search_box(page).fill(text);
    await page.getByRole("option").filter({ hasText: designation }).locator("button").click();
  }

  it("Escape in a line's product search closes the results and leaves the line and its product", async () => {
    const before_drafts = (await drafts("invoice")).length;
    const { page, faults } = await new_invoice_for_atlas();
    await choose_in_search(page, "Filtre", "Filtre à huile");
    const designation = page.getByPlaceholder("Saisissez ou recherchez le nom du produit");
    assert.equal(await designation.inputValue(), "Filtre à huile");

    // Back to the line's search box later: it shows the designation and lists its matches.
    await designation.click();
    await search_box(page).click();
    await page.getByRole("listbox").waitFor();
    await search_box(page).press("Escape");
    await page.getByRole("listbox").waitFor({ state: "detached" });
    assert.equal(await designation.inputValue(), "Filtre à huile");
    assert.equal(await search_box(page).inputValue(), "Filtre à huile");
    assert.equal(await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).count(), 1, "the form stays open");

    await page.getByRole("button", { name: "Enregistrer le brouillon" }).click();
    await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor({ state: "detached" });
    const saved = await drafts("invoice");
    assert.equal(saved.length, before_drafts + 1);
    const [line] = saved[0].lines;
    assert.deepEqual([line.designation, line.itemId], ["Filtre à huile", fixture.filter]);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("saves as a draft an invoice line holding a product's price of 0.125", async () => {
    const before_drafts = (await drafts("invoice")).length;
    const { page, faults } = await new_invoice_for_atlas();
    await choose_in_search(page, "Joint", "Joint de culasse");
    assert.equal(await page.getByLabel("Prix unitaire HT").inputValue(), "0.125");
    assert.equal(await page.locator("form").evaluate((form) => form.checkValidity()), true);
    await page.getByRole("button", { name: "Enregistrer le brouillon" }).click();
    await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor({ state: "detached" });
    const saved = await drafts("invoice");
    assert.equal(saved.length, before_drafts + 1);
    assert.deepEqual([saved[0].lines[0].unitPriceHt, saved[0].lines[0].taxRate], [0.125, 20]);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("saves a quote whose line rate the form computed from a quantity tax, and still holds a typed rate to cents", async () => {
    const before_drafts = (await drafts("quote")).length;
    const { page, faults } = await open("/quotes?new=1");
    await page.getByRole("main").getByRole("heading", { name: "Nouveau devis" }).waitFor();
    await page.getByLabel("Client").selectOption({ label: "SARL Atlas" });
    await page.getByRole("searchbox", { name: "Rechercher un produit, une référence ou un code-barres" }).fill("Valve de pneu");
    await page.getByRole("option", { name: /Valve de pneu/ }).first().click();
    const rate = page.getByLabel("Taux TVA");
    assert.match(await rate.inputValue(), /^16\.6666666666666/);

    // Typed by the user, the rate is held to the field's cents again.
    await rate.fill("16.666");
    assert.equal(await rate.evaluate((field) => field.validity.stepMismatch), true);
    await rate.fill("16.67");
    await page.getByLabel("Quantité").fill("2");
    assert.match(await rate.inputValue(), /^8\.3333333333333/);
    await page.getByRole("button", { name: "Enregistrer", exact: true }).click();
    await page.getByRole("main").getByRole("heading", { name: "Nouveau devis" }).waitFor({ state: "detached" });
    const saved = await drafts("quote");
    assert.equal(saved.length, before_drafts + 1);
    assert.equal(Math.round(saved[0].lines[0].taxRate * 1000) / 1000, 8.333);
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe("a variant attribute given as a text", { timeout: 120_000 }, () => {
  it("the till lists the variant and adds it to the cart as a one-value attribute", async () => {
    const { page, faults } = await open("/pos");
    const opening = page.getByRole("heading", { name: "Ouvrir la caisse" });
    await opening.waitFor();
    await page.waitForFunction(() => document.querySelector("select option")?.textContent !== "Chargement...");
    await page.getByLabel("Fond de caisse").fill("0");
    await page.getByRole("button", { name: "Ouvrir la caisse" }).click();
    await page.getByRole("heading", { name: "Caisse POS" }).waitFor();

    await page.getByRole("searchbox", { name: "Produits disponibles" }).fill("Pneu");
    await page.getByRole("option", { name: /Pneu été/ }).click();
    const choice = page.getByRole("group", { name: /Pneu été/ });
    const variant = choice.getByRole("button", { name: /Diamètre: 215/ });
    await variant.waitFor();
    await variant.click();
    const line = page.locator(".pos-lines li");
    await line.waitFor();
    assert.match(await line.textContent(), /Pneu étéDiamètre: 215 · SKU: PE-215-55/);
    assert.equal(await page.getByText("Orvanta n’a pas pu afficher cet écran.").count(), 0);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("the invoice form names the variant's line with the one value", async () => {
    const { page, faults } = await open("/invoices?new=1");
    await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor();
    await page.getByLabel("Rechercher un produit, une référence ou un code-barres").first().fill("Pneu");
    await page.getByRole("option").filter({ hasText: "Pneu été" }).locator("button").click();
    const choice = page.getByLabel("Variante");
    await choice.locator("option", { hasText: "PE-215-55" }).waitFor({ state: "attached" });
    await choice.selectOption({ label: (await choice.locator("option", { hasText: "PE-215-55" }).textContent()).trim() });
    assert.equal(await page.getByPlaceholder("Saisissez ou recherchez le nom du produit").inputValue(), "Pneu été — Diamètre: 215");
    assert.deepEqual(faults, []);
    await page.close();
  });
});
