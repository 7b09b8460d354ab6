// The till stays open while the long work of the shop runs: a counter sale validated while the
// data-health check reads the whole file is answered before the check is, the settings page shows
// the check's step meanwhile, and the automatic backup started by the timer shows its progress in
// the header of the till's own page and leaves the sale to go through.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { fresh_dir, launch_browser } from "./support.mjs";
import { open_screen, start_shop } from "./support_parties.mjs";
import { add_client, add_product, bulk_invoices, set_company } from "./support_documents.mjs";

// Enough documents for the check to read for a second or more (its integrity and foreign-key reads
// go over every row), written straight into the tables: the calls would take minutes.
const DOCUMENTS = 300_000;

let browser;
let shop;

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
  await set_company(shop.server);
  await add_product(shop.server, { designation: "Filtre à huile", reference: "FH-1", price: 1000, stock: 50 });
  shop.sql("INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;");
  const client = await add_client(shop.server, "Karim Benali", "SARL Atlas");
  bulk_invoices(shop.data_dir, client, DOCUMENTS, 1000);
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

async function open_till(page) {
  await page.getByRole("heading", { name: "Ouvrir la caisse" }).waitFor();
  await page.waitForFunction(() => document.querySelector("select option")?.textContent !== "Chargement...");
  await page.getByLabel("Fond de caisse").fill("1000");
  await page.getByRole("button", { name: "Ouvrir la caisse" }).click();
  await page.getByRole("heading", { name: "Caisse POS" }).waitFor();
}

async function put_in_cart(page) {
  const box = page.getByRole("searchbox", { name: "Produits disponibles" });
  await box.fill("FH-1");
  await page.getByRole("option", { name: /Filtre à huile/ }).waitFor();
  await box.press("Enter");
  await page.locator(".pos-lines li").first().waitFor();
}

const validated = (page) => page.getByRole("status").getByText(/^Vente validée : .+/);

describe("a counter sale during the long work", { timeout: 120_000 }, () => {
  it("is answered while the data-health check still reads, and the settings page shows the check's step", async () => {
    const { page: till } = await open_screen(browser, shop, "/pos");
    await open_till(till);
    await put_in_cart(till);

    const { page: settings } = await open_screen(browser, shop, "/settings");
    const card = settings.locator("#settings-health");
    // When each answer reaches its page, by this process's clock.
    const answered = (page, name) =>
      page.waitForResponse((r) => r.url().endsWith(`/ipc/${name}`), { timeout: 90_000 }).then(() => Date.now());
    const check_answered = answered(settings, "run_data_health_check");
    await card.getByRole("button", { name: "Lancer le diagnostic" }).click();
    // The sale is validated while the core is in the first half of its reads (the integrity check,
    // then the first counts), with the cart ready beforehand.
    await card.getByTestId("work-progress-health_check").getByText(/^(Contrôle d'intégrité : 0|Comptages : 25) %$/).waitFor();
    const sale_answered = answered(till, "complete_pos_sale");
    await till.getByRole("button", { name: "Valider la vente" }).click();
    await validated(till).waitFor();
    // The sale's answer came before the check's: it did not wait for the check.
    const [sale_at, check_at] = await Promise.all([sale_answered, check_answered]);
    assert.ok(sale_at < check_at, `the sale was answered ${sale_at - check_at} ms after the check`);

    await card.getByText(/^Dernier diagnostic : /).waitFor({ timeout: 60_000 });
    await card.getByTestId("work-progress-health_check").waitFor({ state: "detached" });
    const [sale] = await shop.call("list_pos_sales", { sessionId: null });
    assert.equal(sale.totalTtc, 1000 * 1.19);
    assert.equal((await shop.call("get_last_data_health_check")).report.quickCheck, "ok");
    await settings.close();
    await till.close();
  });

  it("shows the automatic backup's progress in the till's header while a sale goes through", async () => {
    const folder = fresh_dir("sale-backup");
    await shop.call("set_backup_settings", { enabled: true, directory: folder, intervalHours: 6 });
    const page = await browser.context.newPage();
    // The timer's first backup waits a minute after the layout is drawn; the page's clock runs it.
    await page.clock.install();
    await page.goto(shop.server.url);
    await page.goto(`${shop.server.origin}/pos`);
    await page.getByRole("heading", { name: "Caisse POS" }).waitFor();
    await put_in_cart(page);
    const sold_before = (await shop.call("list_pos_sales", { sessionId: null })).length;

    const header = page.locator(".app-header-frame [data-testid='work-progress-backup']");
    await page.clock.fastForward(61_000);
    await header.getByText(/^Sauvegarde en cours/).waitFor();
    await page.getByRole("button", { name: "Valider la vente" }).click();
    await validated(page).waitFor();
    await page.clock.fastForward(1_000);
    await header.waitFor({ state: "detached", timeout: 60_000 });
    assert.deepEqual(
      readdirSync(folder).filter((name) => /^orvanta-backup-\d{8}-\d{6}\.db$/.test(name)).length,
      1,
    );
    const sales = await shop.call("list_pos_sales", { sessionId: null });
    assert.equal(sales.length, sold_before + 1);
    await page.close();
  });
});
