// The client choices on a shop of thousands of clients: the invoice form and the till find a client
// beyond the first page by searching the core, a saved invoice opens with its client shown, and no
// screen asks for the whole client file to fill a choice. An invoice line's product search asks
// once per pause in the typing.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser, watch_commands } from "./support.mjs";
import { open_screen, open_screen_in, start_shop } from "./support_parties.mjs";
import { add_client, add_product, invoice_input, set_company } from "./support_documents.mjs";

const COUNT = 5_000;
let browser;
let shop;
const fixture = {};

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
  await set_company(shop.server);
  fixture.filter = await add_product(shop.server, { designation: "Filtre à huile", reference: "FH-1", price: 1000, stock: 20 });
  shop.sql("INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;");
  // Thousands of clients whose names all come before the one the scenarios look for.
  shop.sql(
    `WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ${COUNT}) ` +
      "INSERT INTO clients (contact_name, phone, external_key) SELECT 'Client ' || printf('%05d', n), '0550' || printf('%06d', n), 'desktop-client-gen-' || n FROM seq;",
  );
  fixture.last = await add_client(shop.server, "Zoubir Zitouni", "Transports Zitouni");
  fixture.walk_in_free = await add_client(shop.server, "Yasmine Zerrouki");
  const line = { position: 0, designation: "Filtre à huile", quantity: 1, unitPriceHt: 1000, taxRate: 19, lineTotalHt: 0, lineTotalTtc: 0, itemId: fixture.filter, variantId: null, sku: null };
  fixture.saved = await shop.call("create_document", { input: { ...invoice_input({ clientId: fixture.last, lines: [] }), lines: [line] } });
  assert.ok((await shop.call("search_clients", { search: "", limit: 100 })).every((c) => c.id !== fixture.last), "the client lies beyond the first page");
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

describe("client choices on a shop of thousands of clients", { timeout: 180_000 }, () => {
  it("the invoice form offers the first page, finds a later client by search and saves it", async () => {
    const { page } = await open_screen(browser, shop, "/invoices?new=1");
    const asked = watch_commands(page);
    await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor();
    const choice = page.locator(".doc-client-choice select");
    await page.waitForFunction(() => document.querySelectorAll(".doc-client-choice option").length > 1);
    const first = await choice.locator("option").allTextContents();
    assert.deepEqual(first.slice(0, 3), ["— Client —", "Client 00001", "Client 00002"]);
    assert.equal(first.length, 101);
    assert.ok(!first.includes("Transports Zitouni"));

    await page.getByLabel("Rechercher par nom, société, NIF ou téléphone").fill("zitouni");
    await choice.locator("option", { hasText: "Transports Zitouni" }).waitFor({ state: "attached" });
    assert.deepEqual(await choice.locator("option").allTextContents(), ["— Client —", "Transports Zitouni"]);
    await choice.selectOption({ label: "Transports Zitouni" });
    // Typed key by key: the line asks the core once the typing pauses, not at every key.
    const searched = [];
    page.on("request", (request) => {
      if (request.url().includes("/ipc/list_invoice_products")) searched.push(request.postDataJSON().query.search ?? "");
    });
    await page.getByLabel("Rechercher un produit, une référence ou un code-barres").first().pressSequentially("FH-1", { delay: 40 });
    await page.getByRole("option", { name: /Filtre à huile/ }).getByRole("button").click();
    assert.deepEqual(searched.filter((text) => text !== ""), ["FH-1"]);
    await page.getByRole("button", { name: "Enregistrer le brouillon" }).click();
    await page.getByRole("heading", { name: "Nouvelle facture" }).waitFor({ state: "detached" });
    const drafts = await shop.call("list_documents", { docType: "invoice" });
    assert.deepEqual(drafts.filter((doc) => doc.id !== fixture.saved).map((doc) => doc.clientId), [fixture.last]);
    assert.ok(!asked.includes("list_clients"), `asked: ${[...new Set(asked)].join(", ")}`);
    await page.close();
  });

  it("in Arabic, the invoice form finds a later client by its translated search box", async () => {
    const { page } = await open_screen_in(browser, shop, "ar", "/invoices?new=1");
    const asked = watch_commands(page);
    await page.waitForFunction(() => document.querySelectorAll(".doc-client-choice option").length > 1);
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    const choice = page.locator(".doc-client-choice select");
    await page.getByLabel("ابحث بالاسم أو الشركة أو الرقم الجبائي أو الهاتف").fill("zitouni");
    await choice.locator("option", { hasText: "Transports Zitouni" }).waitFor({ state: "attached" });
    assert.equal(await choice.locator("option").count(), 2);
    await choice.selectOption({ label: "Transports Zitouni" });
    assert.equal(await choice.inputValue(), String(fixture.last));
    assert.ok(!asked.includes("list_clients"));
    // The language is the browser's choice: back to French for the scenarios that follow.
    await page.evaluate(() => window.localStorage.setItem("orvanta.lang", "fr"));
    await page.close();
  });

  it("a saved invoice opens with its client shown though no page of the list holds it", async () => {
    const { page } = await open_screen(browser, shop, "/invoices");
    const asked = watch_commands(page);
    const row = page.locator("tr.doc-row", { hasText: "Zitouni" }).first();
    await row.getByRole("button", { name: "Modifier" }).first().click();
    const choice = page.locator(".doc-client-choice select");
    await page.waitForFunction(() => document.querySelector(".doc-client-choice select")?.selectedOptions[0]?.textContent === "Transports Zitouni");
    assert.equal(await choice.inputValue(), String(fixture.last));
    assert.ok(asked.includes("get_client"));
    assert.ok(!asked.includes("list_clients"));
    await page.close();
  });

  it("the till finds a later client by search and sells to it", async () => {
    const cashier = await shop.call("get_pos_cashier_user");
    const [warehouse] = await shop.call("list_pos_warehouses");
    await shop.call("open_cashier_session", { input: { cashierUserId: cashier, warehouseId: warehouse.id, openingCash: 0 } });
    const { page } = await open_screen(browser, shop, "/pos");
    const asked = watch_commands(page);
    const box = page.getByRole("combobox", { name: "Client" });
    await box.click();
    await page.getByRole("listbox", { name: "Client" }).getByRole("option").first().waitFor();
    assert.equal(await page.getByRole("listbox", { name: "Client" }).getByRole("option").count(), 100);
    await box.fill("Zerrouki");
    const entry = page.getByRole("listbox", { name: "Client" }).getByRole("option", { name: "Yasmine Zerrouki" });
    await entry.waitFor();
    assert.deepEqual(await page.getByRole("listbox", { name: "Client" }).getByRole("option").allTextContents(), ["Yasmine Zerrouki"]);
    await box.press("Enter");
    assert.equal(await box.inputValue(), "Yasmine Zerrouki");

    const search = page.getByRole("searchbox", { name: "Produits disponibles" });
    await search.fill("FH-1");
    await page.getByRole("listbox", { name: "Produits disponibles" }).getByRole("option", { name: /Filtre à huile/ }).waitFor();
    await search.press("Enter");
    await page.locator(".pos-lines li").first().waitFor();
    await page.getByRole("button", { name: "Valider la vente" }).click();
    await page.getByRole("status").getByText(/^Vente validée : /).waitFor();
    const [sale] = await shop.call("list_pos_sales", { sessionId: null });
    assert.equal(sale.clientId, fixture.walk_in_free);
    assert.ok(!asked.includes("list_clients"), `asked: ${[...new Set(asked)].join(", ")}`);
    await page.close();
  });
});
