// A cashier's day at the till against the real core: a sub-account of the "sales" role signs in,
// opens the till from its own menu, is sent back from the owner's screens, sells by scanner,
// takes a mistaken article off the cart by Delete and by its button, scans the next customer's
// first article without touching the mouse, and reads the day's tickets with their totals per
// payment method, in French and in Arabic.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { launch_browser, repo_root } from "./support.mjs";
import { open_screen, open_screen_in, open_till, start_shop } from "./support_parties.mjs";
import { add_product, set_company } from "./support_documents.mjs";

const ar = JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/ar.json`, "utf8"));

// What the core's "sales" role grants a cashier.
const CASHIER = ["pos.view", "pos.create", "pos.validate", "invoices.view", "clients.view", "products.view", "quotes.view"];
const CODES = { filter: "6130000000011", plug: "6130000000028", disc: "6130000000035", pads: "6130000000042" };

let browser;
let shop;
let page;

before(async () => {
  browser = await launch_browser();
  shop = await start_shop({ permissions: CASHIER });
  await set_company(shop.server);
  await add_product(shop.server, { designation: "Filtre à huile", reference: "FH-1", price: 1000, stock: 5, barcode: CODES.filter });
  await add_product(shop.server, { designation: "Bougie", reference: "BG-3", price: 200, stock: 10, barcode: CODES.plug });
  await add_product(shop.server, { designation: "Disque de frein", reference: "DF-9", price: 1500, stock: 4, barcode: CODES.disc });
  // Pads in two sizes, the first in stock: the variant choice opens, and closes without a choice.
  const pads = await shop.call("create_item", {
    input: {
      reference: "PLAQ", designation: "Plaquettes avant", description: null, unitPriceHt: 1500, unit: "pièce", taxRate: 19, specialTaxId: null,
      prices: [], minQty: 1, categoryId: 5, barcode: CODES.pads,
      marketplace: {
        attributes: { 7: ["16", "17"] },
        variants: ["16", "17"].map((size, index) => ({ attributes: { 7: [size] }, sku: `PLAQ-${index + 1}`, price: 1500, quantity: 0 })),
        replaceVariants: true,
      },
    },
  });
  const [{ variants }] = await shop.call("list_invoice_products", { query: { search: "PLAQ", includeOutOfStock: true, includeServices: true, limit: 5 } });
  const entry = await shop.call("create_stock_entry", {
    input: {
      reference: null, movementType: "entry", warehouseId: 1, movementDate: "2026-01-05", notes: null,
      lines: [{ itemId: pads, variantId: variants[0].id, sku: variants[0].sku, quantity: 3, lotNumber: null, serialNumber: null }],
    },
  });
  await shop.call("validate_stock_movement", { id: entry });
  shop.sql("INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;");
  // Yesterday's ticket, sold by the owner: not one of today's.
  const cashier = await shop.call("get_pos_cashier_user");
  const session = await shop.call("open_cashier_session", { input: { cashierUserId: cashier, warehouseId: 1, openingCash: 0 } });
  await shop.call("complete_pos_sale", {
    input: {
      sessionId: session.id,
      cashierUserId: cashier,
      clientId: null,
      lines: [{ itemId: 3, variantId: null, sku: null, quantity: 1, unitPriceHt: 1500, taxRate: 19 }],
      payment: { paymentMethod: "card", amountReceived: 1785, reference: null, notes: null },
    },
  });
  await shop.call("close_cashier_session", { input: { sessionId: session.id, cashierUserId: cashier, countedCash: 0, closingNote: null } });
  shop.sql("UPDATE pos_sales SET created_at = datetime('now', '-1 day');");
  // The cashier takes the till: every later command runs under its permissions.
  await shop.call("connect_miravex_subaccount", { email: "vendeur@example.test", username: "caisse", password: "Caisse#2026", deviceName: "poste" });
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

const search_box = () => page.getByRole("searchbox", { name: "Produits disponibles" });
const cart_names = () => page.locator(".pos-lines li strong").allTextContents();
const path_of = () => new URL(page.url()).pathname;
const search_has_focus = () => search_box().evaluate((box) => box === document.activeElement);
// A scanner: the code and Enter, typed into whatever has the focus, faster than any person.
const scan = (code) => page.keyboard.type(`${code}\n`, { delay: 0 });
const plain = (text) => text.replace(/[\u202f\u00a0]/g, " ").trim();

async function wait_cart(names) {
  await page.waitForFunction(
    (want) => JSON.stringify([...document.querySelectorAll(".pos-lines li strong")].map((n) => n.textContent)) === JSON.stringify(want),
    names,
  );
}

describe("a cashier's day", { timeout: 180_000 }, () => {
  it("opens the till from its own menu and is sent back from the owner's screens", async () => {
    ({ page } = await open_screen(browser, shop, "/"));
    const sales = page.locator("section", { has: page.locator(".sidebar-section-title", { hasText: "Ventes et documents" }) });
    await sales.getByRole("link", { name: "POS / Caisse" }).waitFor();
    assert.deepEqual(await sales.getByRole("link").allTextContents(), ["POS / Caisse", "Ventes de la journée", "Factures", "Devis"]);
    for (const path of ["/settings", "/hr/payroll", "/users", "/accounting/ledger"]) {
      await page.goto(`${shop.server.origin}${path}`);
      await page.waitForFunction(() => location.pathname === "/");
    }
    await page.getByRole("link", { name: "POS / Caisse" }).click();
    await open_till(page);
    assert.equal(path_of(), "/pos");
    // The core would refuse it a new client: the till does not offer one.
    assert.equal(await page.getByRole("button", { name: "Nouveau client" }).count(), 0);
    assert.equal(await search_has_focus(), true);
  });

  it("sells by scanner, takes mistaken lines off, and the next scan lands in the search", async () => {
    await scan(CODES.filter);
    await wait_cart(["Filtre à huile"]);
    await scan(CODES.plug);
    await wait_cart(["Filtre à huile", "Bougie"]);
    await scan(CODES.disc);
    await wait_cart(["Filtre à huile", "Bougie", "Disque de frein"]);

    // Delete on the focused line takes it off; the focus stays in the cart, on the line before it.
    await page.getByRole("listitem", { name: "Disque de frein" }).focus();
    await page.keyboard.press("Delete");
    await wait_cart(["Filtre à huile", "Bougie"]);
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Bougie");
    // Delete while typing a quantity edits the number, never the cart.
    const quantity = page.getByRole("listitem", { name: "Filtre à huile" }).getByLabel("Quantité");
    await quantity.focus();
    await page.keyboard.press("Delete");
    assert.deepEqual(await cart_names(), ["Filtre à huile", "Bougie"]);
    await page.getByRole("button", { name: "Retirer la ligne — Bougie" }).click();
    await wait_cart(["Filtre à huile"]);
    await quantity.fill("1");
    assert.deepEqual(await page.locator(".pos-totals dd").allTextContents().then((all) => all.map(plain)), ["1 000,00 DA", "190,00 DA", "1 190,00 DA"]);

    await page.getByLabel("Montant reçu").fill("2000");
    await page.getByRole("button", { name: "Valider la vente" }).click();
    await page.getByRole("status").filter({ hasText: /^Vente validée : POS-\d{8}-\d{6} · Monnaie à rendre : 810,00\sDA$/ }).waitFor();
    assert.equal(await search_has_focus(), true);
    // The next customer's first article, without the mouse.
    await scan(CODES.plug);
    await wait_cart(["Bougie"]);
    await page.getByLabel("Mode de paiement").selectOption("card");
    await page.getByRole("button", { name: "Valider la vente" }).click();
    await page.locator(".pos-lines").waitFor({ state: "detached" });
    assert.equal(await search_has_focus(), true);
    // The variant choice, closed without choosing, gives the focus back to the search.
    await scan(CODES.pads);
    const choice = page.getByRole("group", { name: /^Sélectionner une variante — Plaquettes avant$/ });
    await choice.waitFor();
    await choice.getByRole("button", { name: "Fermer" }).click();
    await choice.waitFor({ state: "detached" });
    assert.equal(await search_has_focus(), true);
    // Removing the last line also puts the focus back on the search.
    await scan(CODES.disc);
    await wait_cart(["Disque de frein"]);
    await page.getByRole("listitem", { name: "Disque de frein" }).focus();
    await page.keyboard.press("Delete");
    await page.getByText("Aucun produit ajouté.").waitFor();
    assert.equal(await search_has_focus(), true);
    const stock = await shop.call("list_invoice_products", { query: { search: "FH-1", includeOutOfStock: true, includeServices: true, limit: 5 } });
    assert.equal(stock[0].availableStock, 4);
  });

  it("the variant choice stays under the pointer while the list of products answers, and « Fermer » closes it", async () => {
    // The list for the emptied search box answers only once the choice is open, as on a busy
    // shop: the press on « Fermer » must not move the choice away from under the pointer.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route("**/ipc/list_invoice_products", async (route) => {
      if (route.request().postDataJSON().query.search === undefined) await held;
      await route.fallback();
    });
    await search_box().focus();
    await scan(CODES.pads);
    const choice = page.getByRole("group", { name: /^Sélectionner une variante — Plaquettes avant$/ });
    await choice.waitFor();
    release();
    await page.waitForTimeout(300);
    const close = choice.getByRole("button", { name: "Fermer" });
    const at = await close.boundingBox();
    await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
    await page.mouse.down();
    const moved = await close.boundingBox();
    await page.mouse.up();
    assert.deepEqual([moved.x, moved.y], [at.x, at.y], "the button stays where it was pressed");
    await choice.waitFor({ state: "detached" });
    assert.equal(await search_has_focus(), true);
    await page.unroute("**/ipc/list_invoice_products");
  });

  it("reads the day's tickets with their method and the totals per method", async () => {
    await page.getByRole("link", { name: "Ventes de la journée" }).click();
    await page.getByRole("heading", { name: "Ventes de la journée" }).waitFor();
    const rows = page.locator(".pos-table tbody tr");
    await rows.first().waitFor();
    const cells = await rows.evaluateAll((all) => all.map((row) => [...row.querySelectorAll("td")].map((td) => td.textContent)));
    assert.equal(cells.length, 2, "yesterday's ticket is not one of today's");
    assert.deepEqual(
      cells.map(([, , status, total, payment, method]) => [status, method, total.replace(/[\u202f\u00a0]/g, " "), payment]),
      [
        ["Validée", "Carte bancaire", "238,00 DA", "Payé"],
        ["Validée", "Espèces", "1 190,00 DA", "Payé"],
      ],
    );
    const totals = page.locator(".pos-day-totals");
    const lines = await totals.locator(".pos-total-row").evaluateAll((all) => all.map((row) => [row.querySelector("dt").textContent, row.querySelector("dd").textContent]));
    assert.deepEqual(
      lines.map(([label, amount]) => [label, amount.replace(/[\u202f\u00a0]/g, " ")]),
      [
        ["Espèces", "1 190,00 DA"],
        ["Carte bancaire", "238,00 DA"],
        ["Total de la journée", "1 428,00 DA"],
      ],
    );
    await page.close();
  });

  it("reads them in Arabic, statuses and methods in words of the language", async () => {
    ({ page } = await open_screen_in(browser, shop, "ar", "/pos/sales"));
    await page.getByRole("heading", { name: ar.pos.salesTitle }).waitFor();
    await page.locator(".pos-table tbody tr").first().waitFor();
    const text = await page.locator(".pos-card").textContent();
    for (const word of [ar.pos.saleStatuses.completed, ar.pos.paymentStatuses.paid, ar.pos.methods.cash, ar.pos.methods.card, ar.pos.dayTotal]) {
      assert.ok(text.includes(word), `${word} is shown`);
    }
    for (const raw of ["completed", "paid", "cash", "card"]) assert.ok(!text.includes(raw), `no raw « ${raw} »`);
    await page.close();
  });
});
