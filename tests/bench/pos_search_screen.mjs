// Measures, in the real page against `orvanta serve`, how long the register's product search
// takes to show the entries of the text typed on a shop of 100,000 products, from the request
// the debounce sends to the first frame that shows that answer.
// Not a test: `make bench` runs it (or node tests/bench/pos_search_screen.mjs after a build).
import { launch_browser } from "../e2e/support.mjs";
import { open_screen, start_shop } from "../e2e/support_parties.mjs";
import { add_product } from "../e2e/support_documents.mjs";
import { answers_text, search_answer } from "./search_answer.mjs";

const COUNT = 100_000;
const GOAL_MS = 150;

const browser = await launch_browser();
const shop = await start_shop();
try {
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
  const stored = Number(shop.sql("SELECT COUNT(*) FROM items;").trim());
  if (stored !== COUNT) throw new Error(`the shop holds ${stored} products, not ${COUNT}`);

  const { page } = await open_screen(browser, shop, "/pos");
  const box = page.getByRole("searchbox", { name: "Produits disponibles" });
  await box.waitFor();
  const figures = [];
  for (const text of ["PERF-9999", "Pièce 5", "PERF-12345", "zzz-none"]) {
    await box.fill("");
    await box.press("Escape");
    await box.focus();
    figures.push(await search_answer(page, box, text, { list: ".pos-results", first: '[role="option"]', empty: ".pos-empty" }));
  }
  console.log(`register search on ${COUNT} products, from the debounce firing to the entries shown: ${answers_text(figures)}; goal ≤ ${GOAL_MS} ms`);
} finally {
  await browser.close();
  await shop.stop();
}
