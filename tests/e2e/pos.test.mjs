// The cash register and the day's tickets against the real core: opening the till, keyboard search
// and scanning, the cart caps, a sale with a client made on the spot, the tickets, closing with a
// counting difference, the amounts in the web view's number formatting, and the register in Arabic.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { launch_browser, repo_root } from "./support.mjs";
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
// A number as the web view formats it by default, which is how the till writes its amounts.
const shown = (on, value) => on.evaluate((number) => number.toLocaleString(), value);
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
      (await page.getByRole("option", { name: /Filtre à huile/ }).textContent()).endsWith(`FH-1 · Stock: 2 unités · ${await shown(page, 1000)} DA HT`),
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

  it("asks for a client, then sells to a client made in the cart with an empty cash amount", async () => {
    await page.getByRole("button", { name: "Valider la vente" }).click();
    await status().getByText("Sélectionnez un client et ajoutez au moins un produit.").waitFor();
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
    assert.equal(await first_row.locator("td").nth(3).textContent(), `${await shown(tickets, latest.totalTtc)} DA`);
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

  it("writes the entries, the line, the totals and the ticket with the web view's number formatting", async () => {
    await search_box().fill("DF-9");
    const entry = page.getByRole("option", { name: /Disque de frein/ });
    await entry.waitFor();
    assert.ok((await entry.textContent()).endsWith(`DF-9 · Stock: 4 unités · ${await shown(page, 1500)} DA HT`));
    await add_by_reference(page, "DF-9");
    assert.equal(await cart_lines().first().locator(".pos-line-total").textContent(), `${await shown(page, 1635)} DA`);
    assert.deepEqual(await totals_of(page), [`${await shown(page, 1500)} DA`, `${await shown(page, 135)} DA`, `${await shown(page, 1635)} DA`]);
    await page.getByRole("button", { name: "Valider la vente" }).click();
    await status().getByText(/^Vente validée : /).waitFor();
    const { page: tickets } = await open_screen(browser, shop, "/pos/sales");
    const first_row = tickets.locator("tbody tr").first();
    await first_row.waitFor();
    assert.equal(await first_row.locator("td").nth(3).textContent(), `${await shown(tickets, 1635)} DA`);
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
    await page.getByText(/^Caisse clôturée \(-?[\d.]+ DA\)$/).waitFor();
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
    const entry = await arabic.locator(".pos-lines li .pos-line-total").textContent();
    assert.equal(entry, `${await shown(arabic, 1635)} DA`);
    assert.deepEqual(await totals_of(arabic), [`${await shown(arabic, 1500)} DA`, `${await shown(arabic, 135)} DA`, `${await shown(arabic, 1635)} DA`]);
    await arabic.close();
  });
});
