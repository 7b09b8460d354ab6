// The sync button and panel over the program's own sync commands (no commands answered in the
// page): a file of its own, so it starts from a program and a browser no other scenario touched.
import assert from "node:assert/strict";
import { after, afterEach, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, start_program } from "./support.mjs";

let browser;
let program;
before(async () => {
  browser = await launch_browser();
  program = await start_program();
});
after(async () => {
  await browser?.close();
  await program?.stop();
});
afterEach(async () => {
  for (const page of browser.context.pages()) await page.close();
});

const status_line = (page) => page.locator(".app-header-frame .status-line");
const sync_button = (page) => page.locator(".sync-button");

describe("with the program's own sync commands", { timeout: 120_000 }, () => {
  it("counts a queued client, lists it in the panel, and shows a refused push as the run's failure", async () => {
    const { marketplace } = program;
    const id = await program.call("create_client", {
      input: { companyName: null, contactName: "Hakim Saadi", address: null, phone: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
    });
    const { page, faults } = await open_signed_in(browser, program.server);
    await page.waitForFunction(() => /· [1-9]\d* en attente/.test(document.querySelector(".sync-button")?.title ?? ""));
    const status = await program.call("get_sync_status");
    assert.equal(await sync_button(page).locator(".sync-badge").textContent(), String(status.local_pending + status.local_failed + status.local_conflicts));
    assert.ok(marketplace.requests_to("GET", "/seller/desktop/sync/status").length > 0);

    await sync_button(page).click();
    const panel = page.getByRole("dialog", { name: "Synchronisation" });
    await panel.getByText(`Client #${id}`, { exact: true }).waitFor();

    marketplace.reply("POST", "/seller/desktop/sync/push", { status: 503, body: { result: false, message: "Maintenance" } });
    try {
      await panel.getByRole("button", { name: "Synchroniser maintenant" }).click();
      await status_line(page).getByText("Synchronisation impossible : Synchronisation push HTTP 503 : Maintenance", { exact: true }).waitFor();
      assert.equal(marketplace.requests_to("POST", "/seller/desktop/sync/push").length, 1);
    } finally {
      marketplace.unscript("POST", "/seller/desktop/sync/push");
    }
    assert.deepEqual(faults, []);
  });
});
