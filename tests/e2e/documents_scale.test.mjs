// The invoices list of a shop with 50,000 invoices: read a page at a time, each page drawn as it is
// scrolled, every row reachable through the pages, in the core's order.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, start_program } from "./support.mjs";
import { add_client, bulk_invoices, ipc, set_company } from "./support_documents.mjs";

const COUNT = 50_000;
let browser;
let server;
let data_dir;
let program;

before(async () => {
  program = await start_program();
  ({ server, data_dir } = program);
  await set_company(server);
  const client = await add_client(server, "Karim Benali", "SARL Atlas");
  // One invoice per number, a hundred per day, each with one line.
  bulk_invoices(data_dir, client, COUNT, 100);
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

describe("a long invoices list", { timeout: 180_000 }, () => {
  it("draws only the rows in view and reaches every row in the core's order", async () => {
    const core_order = (await ipc(server, "list_documents", { docType: "invoice" })).map((doc) => doc.number);
    assert.equal(core_order.length, COUNT);
    const { page, requests } = await open_signed_in(browser, server, { path: "/invoices" });
    const box = page.locator(".doc-table-scroll");
    await page.locator("tr.doc-row").first().waitFor({ timeout: 60_000 });
    const drawn = () => page.locator("tr.doc-row td.doc-number").allTextContents();
    const first_screen = await drawn();
    assert.ok(first_screen.length < 100, `${first_screen.length} rows drawn`);
    assert.deepEqual(first_screen, core_order.slice(0, first_screen.length));

    // Each page holds the next rows of the core's order; the last one ends with the oldest invoice.
    const pager = page.getByRole("navigation", { name: "Pages" });
    for (const [button, start] of [["Suivant", 50], ["Suivant", 100], ["Fin", COUNT - 50], ["Précédent", COUNT - 100], ["Début", 0]]) {
      await pager.getByRole("button", { name: button }).click();
      await page.waitForFunction((expected) => document.querySelector("tr.doc-row td.doc-number")?.textContent === expected, core_order[start]);
      await box.evaluate((element) => {
        element.scrollTop = element.scrollHeight;
        element.dispatchEvent(new Event("scroll"));
      });
      await page.waitForFunction((expected) => [...document.querySelectorAll("tr.doc-row td.doc-number")].some((cell) => cell.textContent === expected), core_order[start + 49]);
      const rows = await drawn();
      assert.ok(rows.length <= 50, `${rows.length} rows drawn`);
      const first = core_order.indexOf(rows[0]);
      assert.ok(first >= start && first < start + 50, `${button}: the page starts at ${start}`);
      assert.deepEqual(rows, core_order.slice(first, first + rows.length), "the drawn rows follow the core's order");
    }
    assert.ok(!requests.some((url) => url.endsWith("/ipc/list_documents")), "the screen never reads the whole list");
    await page.close();
  });
});
