// Measures, in the real page against `orvanta serve`, how the clients list opens with 20,000
// clients and how fast a products page change shows its rows with 100,000 products. Not a test:
// `make bench` runs it (or node tests/bench/parties_screens.mjs after a build); read the figures.
import { launch_browser } from "../e2e/support.mjs";
import { open_screen, start_shop } from "../e2e/support_parties.mjs";

const CLIENTS = 20_000;
const PRODUCTS = 100_000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const browser = await launch_browser();
const shop = await start_shop();
try {
  // Seeded straight into the database with the outbox silenced: the figures are about the screens.
  shop.sql(`
    INSERT OR REPLACE INTO sync_runtime (key, value) VALUES ('suppress_outbox', '1');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${CLIENTS})
      INSERT INTO clients (contact_name, company_name, phone) SELECT 'Client ' || i, 'Société ' || i, '0550' || i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${PRODUCTS})
      INSERT INTO items (designation, reference, unit_price_ht, tax_rate, category_id)
      SELECT 'Produit ' || i, 'REF-' || i, i % 997, 19, 1 FROM n;
    INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;
    INSERT OR REPLACE INTO sync_runtime (key, value) VALUES ('suppress_outbox', '0');
  `);

  const clients = await open_screen(browser, shop, "/clients");
  // The first frame holding client rows, seen from inside the page: a poll from outside would wait
  // for the main thread, which goes on reading the rest of the list once the first rows are drawn.
  await clients.page.addInitScript(() => {
    const watch = new MutationObserver(() => {
      const cell = document.querySelector("tbody tr td:first-child");
      if (!cell || !cell.textContent.startsWith("Client")) return;
      watch.disconnect();
      requestAnimationFrame(() => setTimeout(() => (window.__first_rows_painted = performance.now()), 0));
    });
    watch.observe(document, { subtree: true, childList: true, characterData: true });
  });
  const first_draw = [];
  const list_start = [];
  const list_read = [];
  const list_end = [];
  for (let run = 0; run < 7; run += 1) {
    await clients.page.reload();
    await clients.page.waitForFunction(() => window.__first_rows_painted !== undefined, null, { timeout: 30_000 });
    await clients.page.waitForFunction(() => document.querySelector(".parties-table-wrap")?.scrollHeight > 20_000 * 40, null, { timeout: 30_000 });
    const [drawn, answer] = await clients.page.evaluate(() => {
      const read = performance.getEntriesByType("resource").find((entry) => entry.name.endsWith("/ipc/list_clients"));
      return [window.__first_rows_painted, read ? [read.startTime, read.responseStart, read.responseEnd] : [0, 0, 0]];
    });
    first_draw.push(drawn);
    list_start.push(answer[0]);
    list_read.push(answer[1] - answer[0]);
    list_end.push(answer[2]);
  }
  const drawn_rows = await clients.page.locator("tbody tr").count();
  const scroll = await clients.page.evaluate(async () => {
    const box = document.querySelector(".parties-table-wrap");
    const start = performance.now();
    box.scrollTop = box.scrollHeight / 2;
    box.dispatchEvent(new Event("scroll"));
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    return performance.now() - start;
  });
  console.log(
    `clients: ${CLIENTS} clients, first rows painted ${median(first_draw).toFixed(0)} ms after navigation (median of ${first_draw.length}; goal < 1000 ms; runs ${first_draw.map((v) => v.toFixed(0)).join(", ")}), ` +
      `${drawn_rows} rows in the page, scroll to the middle redrawn in ${scroll.toFixed(0)} ms; list_clients asked at ${median(list_start).toFixed(0)} ms (page start), ` +
      `its first byte ${median(list_read).toFixed(0)} ms later (the core), the whole answer in at ${median(list_end).toFixed(0)} ms`,
  );

  const products = await open_screen(browser, shop, "/items");
  await products.page.locator(".parties-range").waitFor({ timeout: 30_000 });
  const changes = [];
  for (const button of ["Page suivante", "Page suivante", "Page suivante", "Dernière page", "Première page", "Page suivante", "Page suivante"]) {
    const elapsed = await products.page.evaluate(async (name) => {
      const footer = document.querySelector(".parties-range");
      const before = footer.textContent;
      const target = [...document.querySelectorAll("button")].find((b) => b.textContent === name);
      const start = performance.now();
      target.click();
      while (document.querySelector(".parties-range").textContent === before) {
        await new Promise((done) => requestAnimationFrame(done));
      }
      return performance.now() - start;
    }, button);
    changes.push(elapsed);
  }
  console.log(`products: ${PRODUCTS} products, page change shows its rows in median ${median(changes).toFixed(0)} ms, max ${Math.max(...changes).toFixed(0)} ms over ${changes.length} changes (goal 300 ms): ${changes.map((v) => v.toFixed(0)).join(", ")}`);
} finally {
  await browser.close();
  await shop.stop();
}
