// The cash register and the day's tickets against the real core: opening the till, keyboard search
// and scanning, the cart caps, a sale with a client made on the spot, the tickets, closing with a
// counting difference, the amounts in the language's own format, the register in Arabic, and a
// walk-in sale with its change in the window.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, repo_root } from "./support.mjs";
import { open_screen, start_shop } from "./support_parties.mjs";
import { add_product, set_company } from "./support_documents.mjs";

const ar = JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/ar.json`, "utf8"));

let browser;
let shop;
let page;

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
  // The till charges VAT under the real regime only, as the invoices do.
  await set_company(shop.server);
  await add_product(shop.server, { designation: "Filtre à huile", reference: "FH-1", price: 1000, stock: 2 });
  await add_product(shop.server, { designation: "Filtre à air", reference: "FH-12", price: 500, stock: 7 });
  await add_product(shop.server, { designation: "Bougie", reference: "BG-3", price: 200, stock: 10 });
  // 1500 × 1.09 is 1635.0000000000002 in floating point.
  await add_product(shop.server, { designation: "Disque de frein", reference: "DF-9", price: 1500, taxRate: 9, stock: 4 });
  // Products reach the shop's scope once the marketplace knows them.
  shop.sql("INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;");
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

const search_box = () => page.getByRole("searchbox", { name: "Produits disponibles" });
const cart_lines = () => page.locator(".pos-lines li");
const status = () => page.getByRole("status");
// Amounts read in French whatever the browser's own locale (Chromium here runs in English, where
// the old drawing gave "1,635 DA"): two decimals, a comma, a thin space between thousands.
const fr = (digits) => new RegExp(`^${digits.replace(" ", "\\s")} DA$`);
const totals_of = (on) => on.locator(".pos-totals dd").allTextContents();

async function add_by_reference(on, reference) {
  const box = on.locator(".pos-search input");
  await box.fill(reference);
  await on.getByRole("option", { name: new RegExp(reference) }).waitFor();
  const names = await on.getByRole("option").allTextContents();
  for (let i = 0; i < names.findIndex((name) => name.includes(reference)); i++) await box.press("ArrowDown");
  await box.press("Enter");
}

async function line_quantities() {
  return cart_lines().evaluateAll((rows) =>
    rows.map((row) => [row.querySelector("strong").textContent, row.querySelector("input").value]),
  );
}

describe("point of sale", { timeout: 120_000 }, () => {
  it("opens the till on the default warehouse with the typed float", async () => {
    ({ page } = await open_screen(browser, shop, "/pos"));
    const card = page.getByRole("heading", { name: "Ouvrir la caisse" });
    await card.waitFor();
    await page.getByText("Saisissez le fond de caisse initial avant de commencer les ventes.").waitFor();
    const warehouse = page.getByLabel("Entrepôt de la caisse");
    await page.waitForFunction(() => document.querySelector("select option")?.textContent !== "Chargement...");
    const entries = await warehouse.locator("option").allTextContents();
    assert.match(entries[0], /^.+ \(.+\) — principal$/);
    await page.getByLabel("Fond de caisse").fill("1500");
    await page.getByRole("button", { name: "Ouvrir la caisse" }).click();
    await page.getByRole("heading", { name: "Caisse POS" }).waitFor();
    const session = await shop.call("get_open_cashier_session", { cashierUserId: await shop.call("get_pos_cashier_user") });
    assert.equal(session.openingCash, 1500);
    await page.getByText(new RegExp(`^Session #${session.id} · .+$`)).waitFor();
    assert.equal(await search_box().evaluate((box) => box === document.activeElement), true);
  });

  it("adds by keyboard alone, caps at the stock and brings typed quantities into range", async () => {
    await search_box().fill("FH-1");
    // The list of the empty box stays on screen until the answer for "FH-1" replaces it, and that
    // answer puts the highlight back on its first entry: read the entries only once it is there.
    await page.getByRole("option", { name: /Bougie/ }).waitFor({ state: "detached" });
    await page.getByRole("option", { name: /Filtre à air/ }).waitFor();
    const first = page.getByRole("option").first();
    assert.equal(await first.getAttribute("aria-selected"), "true");
    assert.ok(
      /FH-1 · Stock: 2 unités · 1\s000,00 DA HT$/.test(await page.getByRole("option", { name: /Filtre à huile/ }).textContent()),
    );
    // entries come in the core's order; pick the oil filter by moving the highlight to it
    const names = await page.getByRole("option").allTextContents();
    const oil = names.findIndex((name) => name.startsWith("Filtre à huile"));
    for (let i = 0; i < oil; i++) await search_box().press("ArrowDown");
    await search_box().press("Enter");
    assert.deepEqual(await line_quantities(), [["Filtre à huile", "1"]]);
    assert.equal(await search_box().inputValue(), "");
    assert.equal(await page.getByRole("listbox", { name: "Produits disponibles" }).count(), 0);
    for (let i = 0; i < 2; i++) {
      await search_box().press("Enter");
      await page.getByRole("option").first().waitFor();
      const list = await page.getByRole("option").allTextContents();
      for (let j = 0; j < list.findIndex((name) => name.startsWith("Filtre à huile")); j++) await search_box().press("ArrowDown");
      await search_box().press("Enter");
    }
    assert.deepEqual(await line_quantities(), [["Filtre à huile", "2"]]);
    const quantity = cart_lines().first().getByLabel("Quantité");
    await quantity.fill("50");
    assert.equal(await quantity.inputValue(), "2");
    await quantity.fill("0");
    assert.equal(await quantity.inputValue(), "1");
    assert.match(await cart_lines().first().textContent(), /\/ 2/);
  });

  it("a scan followed at once by Enter adds the scanned product, and the next scan lands in the search box", async () => {
    // results for "FH-1" are showing when the longer code is scanned
    await search_box().fill("FH-1");
    await page.getByRole("option", { name: /Filtre à huile/ }).waitFor();
    await search_box().press("End");
    await page.keyboard.type("2");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll(".pos-lines li").length === 2);
    assert.deepEqual(await line_quantities(), [["Filtre à huile", "1"], ["Filtre à air", "1"]]);
    await page.keyboard.type("BG-3");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll(".pos-lines li").length === 3);
    assert.deepEqual((await line_quantities()).map(([name]) => name), ["Filtre à huile", "Filtre à air", "Bougie"]);
  });

  it("starts with no client chosen, then sells to a client made in the cart with an empty cash amount", async () => {
    assert.equal(await page.getByRole("combobox", { name: "Client" }).inputValue(), "");
    assert.equal(await cart_lines().count(), 3);
    await page.getByRole("button", { name: "Nouveau client" }).click();
    const form = page.getByRole("group", { name: "Créer un client" });
    const create = form.getByRole("button", { name: "Créer et sélectionner" });
    assert.equal(await create.isDisabled(), true);
    await form.getByLabel("Nom du contact").fill("Karim Comptoir");
    await form.getByLabel("Téléphone (facultatif)").fill("0661");
    await create.click();
    await form.waitFor({ state: "detached" });
    assert.equal(await page.getByRole("combobox", { name: "Client" }).inputValue(), "Karim Comptoir · 0661");
    await page.getByRole("button", { name: "Valider la vente" }).click();
    const done = status().getByText(/^Vente validée : .+/);
    await done.waitFor();
    const number = (await done.textContent()).replace("Vente validée : ", "");
    assert.equal(await cart_lines().count(), 0);
    await page.getByText("Aucun produit ajouté.").waitFor();
    const [latest] = await shop.call("list_pos_sales", { sessionId: null });
    assert.equal(latest.saleNumber, number);
    assert.equal(latest.totalTtc, 1000 * 1.19 + 500 * 1.19 + 200 * 1.19);

    const { page: tickets } = await open_screen(browser, shop, "/pos/sales");
    await tickets.getByRole("heading", { name: "Ventes de la journée" }).waitFor();
    const first_row = tickets.locator("tbody tr").first();
    await first_row.waitFor();
    assert.equal(await first_row.locator("td").first().textContent(), number);
    assert.match(await first_row.locator("td").nth(3).textContent(), fr("2 023,00"));
    // The core stamps the sale in UTC; the list shows the shop's local day and time.
    const at = new Date(`${latest.createdAt.replace(" ", "T")}Z`);
    const two = (n) => String(n).padStart(2, "0");
    const cell = (await first_row.locator("td").nth(1).textContent()).replace(/\s+/g, " ");
    assert.ok(cell.includes(`${two(at.getDate())}/${two(at.getMonth() + 1)}/${at.getFullYear()}`), cell);
    assert.ok(cell.includes(`${two(at.getHours())}:${two(at.getMinutes())}`), cell);
    await tickets.close();
  });

  it("a card sale sends the total whatever the cash field held", async () => {
    await search_box().fill("BG-3");
    await page.getByRole("option", { name: /Bougie/ }).waitFor();
    await search_box().press("Enter");
    await page.getByLabel("Montant reçu").fill("5");
    await page.getByLabel("Mode de paiement").selectOption("card");
    await page.getByRole("button", { name: "Valider la vente" }).click();
    await status().getByText(/^Vente validée : /).waitFor();
    const [latest] = await shop.call("list_pos_sales", { sessionId: null });
    assert.equal(latest.totalTtc, 200 * 1.19);
  });

  it("writes the entries, the line, the totals and the ticket with two decimals in French", async () => {
    await search_box().fill("DF-9");
    const entry = page.getByRole("option", { name: /Disque de frein/ });
    await entry.waitFor();
    assert.match(await entry.textContent(), /DF-9 · Stock: 4 unités · 1\s500,00 DA HT$/);
    await add_by_reference(page, "DF-9");
    assert.match(await cart_lines().first().locator(".pos-line-total").textContent(), fr("1 635,00"));
    const totals = await totals_of(page);
    [fr("1 500,00"), fr("135,00"), fr("1 635,00")].forEach((expected, index) => assert.match(totals[index], expected));
    await page.getByRole("button", { name: "Valider la vente" }).click();
    await status().getByText(/^Vente validée : /).waitFor();
    const { page: tickets } = await open_screen(browser, shop, "/pos/sales");
    const first_row = tickets.locator("tbody tr").first();
    await first_row.waitFor();
    assert.match(await first_row.locator("td").nth(3).textContent(), fr("1 635,00"));
    await tickets.close();
  });

  it("a count with a difference needs the note, then closes with the difference", async () => {
    const close = page.getByRole("button", { name: "Clôturer la caisse" });
    assert.equal(await close.isDisabled(), true);
    await page.getByLabel("Espèces comptées").fill("100");
    await close.click();
    await status().getByText("Une note est obligatoire lorsqu'un écart de caisse existe.").waitFor();
    assert.equal(await page.getByLabel("Note de clôture").evaluate((box) => box === document.activeElement), true);
    await page.getByRole("heading", { name: "Caisse POS" }).waitFor();
    await page.getByLabel("Note de clôture").fill("  Erreur de rendu  ");
    await close.click();
    await page.getByRole("heading", { name: "Ouvrir la caisse" }).waitFor();
    await page.getByText(/^Caisse clôturée \(-?[\d\s]+,\d\d DA\)$/).waitFor();
    const stored = shop.sql("SELECT closing_note FROM cashier_sessions ORDER BY id DESC LIMIT 1;").trim();
    assert.equal(stored, "Erreur de rendu");
    await page.close();
  });

  it("reads right to left in Arabic", async () => {
    const { page: arabic } = await open_screen(browser, shop, "/pos");
    await arabic.evaluate(() => localStorage.setItem("orvanta.lang", "ar"));
    await arabic.reload();
    await arabic.getByRole("heading", { name: ar.pos.openRegister }).waitFor();
    assert.equal(await arabic.evaluate(() => document.documentElement.dir), "rtl");
    assert.equal(await arabic.getByRole("main").getByText(ar.pos.openHelp).count(), 1);
    await arabic.waitForFunction(() => document.querySelector("select option")?.value !== "");
    await arabic.getByLabel(ar.pos.openingFloat).fill("0");
    await arabic.getByRole("button", { name: ar.pos.openRegister }).click();
    await arabic.getByRole("heading", { name: ar.pos.title }).waitFor();
    await add_by_reference(arabic, "DF-9");
    await arabic.locator(".pos-lines li").first().waitFor();
    // The Arabic format of the language, not the browser's: "1.635,00".
    const entry = await arabic.locator(".pos-lines li .pos-line-total").textContent();
    assert.equal(entry, `${arabic_amount(1635)} DA`);
    assert.deepEqual(await totals_of(arabic), [1500, 135, 1635].map((value) => `${arabic_amount(value)} DA`));
    await arabic.close();
  });

  it("in the window, a walk-in sale goes on the hidden counter client and shows the change", async () => {
    const real_clients = await shop.call("list_clients");
    assert.ok(real_clients.length > 0, "a real client exists that the sale must not take");
    const { page: till } = await open_signed_in(browser, shop.server, { path: "/pos", window: true });
    await till.getByRole("heading", { name: "Caisse POS" }).waitFor();
    assert.equal(await till.getByRole("combobox", { name: "Client" }).inputValue(), "");
    await add_by_reference(till, "BG-3");
    await till.locator(".pos-lines li").first().waitFor();
    assert.deepEqual(await totals_of(till), ["200,00 DA", "38,00 DA", "238,00 DA"]);
    await till.getByLabel("Montant reçu").fill("500");
    assert.equal(await till.getByTestId("pos-change").textContent(), "Monnaie à rendre : 262,00 DA");
    await till.getByRole("button", { name: "Valider la vente" }).click();
    const done = till.getByRole("status").getByText(/^Vente validée : /);
    await done.waitFor();
    const [latest] = await shop.call("list_pos_sales", { sessionId: null });
    assert.equal(await done.textContent(), `Vente validée : ${latest.saleNumber} · Monnaie à rendre : 262,00 DA`);
    assert.ok(!real_clients.some((client) => client.id === latest.clientId), `sale on client ${latest.clientId}`);
    assert.equal(shop.sql(`SELECT is_system FROM clients WHERE id = ${latest.clientId};`).trim(), "1");
    assert.deepEqual((await shop.call("list_clients")).map((client) => client.id), real_clients.map((client) => client.id));
    await till.close();
  });

  it("scans 120 ms apart while each answer takes 400 ms all reach the cart in order, and an unknown code is named", async () => {
    const { page: till } = await open_screen(browser, shop, "/pos");
    await till.getByRole("heading", { name: "Caisse POS" }).waitFor();
    const asked = [];
    await till.route("**/ipc/list_invoice_products", async (route) => {
      asked.push(route.request().postDataJSON().query.search ?? "");
      await new Promise((resolve) => setTimeout(resolve, 400));
      await route.fallback();
    });
    const box = till.getByRole("searchbox", { name: "Produits disponibles" });
    await box.focus();
    for (const code of ["FH-12", "BG-3", "613405558183", "DF-9", "BG-3"]) {
      await till.keyboard.type(code);
      await till.keyboard.press("Enter");
      assert.equal(await box.inputValue(), "", `the box is free after ${code}`);
      await till.waitForTimeout(120);
    }
    await till.getByRole("status").getByText("Aucun article ne correspond au code scanné « 613405558183 ».").waitFor();
    await till.waitForFunction(() => document.querySelectorAll(".pos-lines li").length === 3);
    await till.waitForFunction(() => document.querySelector(".pos-lines li:nth-child(2) input")?.value === "2");
    const lines = await till.locator(".pos-lines li").evaluateAll((rows) =>
      rows.map((row) => [row.querySelector("strong").textContent, row.querySelector("input").value]),
    );
    assert.deepEqual(lines, [["Filtre à air", "1"], ["Bougie", "2"], ["Disque de frein", "1"]]);
    for (const code of ["FH-12", "BG-3", "613405558183", "DF-9"]) assert.ok(asked.includes(code), `${code} searched alone: ${asked}`);
    assert.ok(!asked.some((text) => text.length > 12), `no search of codes run together: ${asked}`);
    await till.close();
  });
});

// ar-DZ writes a dot between thousands and a comma before the decimals.
function arabic_amount(value) {
  const [whole, cents] = value.toFixed(2).split(".");
  return `${whole.replace(/\B(?=(\d{3})+(?!\d))/g, ".")},${cents}`;
}
