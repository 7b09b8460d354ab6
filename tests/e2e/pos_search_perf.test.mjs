// How long the register's product search takes to show its entries on a shop of 100,000 products,
// from the moment the debounce fires. A measurement printed for the record, not a timed check.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser } from "./support.mjs";
import { open_screen, start_shop } from "./support_parties.mjs";
import { add_product } from "./support_documents.mjs";

const COUNT = 100_000;
let browser;
let shop;

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
  const model = await add_product(shop.server, { designation: "Pièce modèle", reference: "PERF-0", price: 100, stock: 5 });
  const cashier = await shop.call("get_pos_cashier_user");
  const [warehouse] = await shop.call("list_pos_warehouses");
  await shop.call("open_cashier_session", { input: { cashierUserId: cashier, warehouseId: warehouse.id, openingCash: 0 } });
  // The rest are copies of the product the core made, so that setup stays within seconds.
  const columns = shop.sql("SELECT group_concat(name, ',') FROM pragma_table_info('items') WHERE name <> 'id';").trim().split(",");
  const picked = columns.map((name) =>
    name === "reference" ? "'PERF-' || n" : name === "designation" ? "'Pièce ' || n" : name,
  );
  shop.sql(
    `WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < ${COUNT - 1}) ` +
      `INSERT INTO items (${columns.join(",")}) SELECT ${picked.join(",")} FROM items, seq WHERE items.id = ${model};` +
      `INSERT INTO stock_items (warehouse_id, item_id, quantity) SELECT (SELECT warehouse_id FROM stock_items WHERE item_id = ${model}), id, 5 FROM items WHERE id <> ${model};` +
      "INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;",
  );
  assert.equal(Number(shop.sql("SELECT COUNT(*) FROM items;").trim()), COUNT);
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

describe("register search on 100,000 products", { timeout: 300_000 }, () => {
  it("shows the entries soon after the debounce fires", async () => {
    const { page } = await open_screen(browser, shop, "/pos");
    const box = page.getByRole("searchbox", { name: "Produits disponibles" });
    await box.waitFor();
    const figures = [];
    for (const text of ["PERF-9999", "Pièce 5", "PERF-12345", "zzz-none"]) {
      await box.fill("");
      await box.press("Escape");
      let fired = 0;
      const request = page.waitForRequest((r) => r.url().includes("/ipc/list_invoice_products")).then(() => (fired = Date.now()));
      await box.fill(text);
      await request;
      await page.waitForFunction(
        (typed) => document.querySelector('[role="listbox"]') && document.querySelector(".pos-search input").value === typed,
        text,
      );
      await page.locator('[role="listbox"] li').first().waitFor();
      figures.push([text, Date.now() - fired]);
    }
    console.log(`# register search, ms from the debounce firing to the entries shown: ${JSON.stringify(figures)}`);
    assert.equal(figures.length, 4);
    await page.close();
  });
});
