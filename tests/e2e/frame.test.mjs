// Browser scenarios of the front-end frame, against the real program in serve mode.
import assert from "node:assert/strict";
import { readFileSync, readdirSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import {
  fresh_dir,
  launch_browser,
  repo_root,
  sign_in_seller,
  start_program,
  start_server,
  startup_status_answer,
  wait_for_frame,
  watch_page,
  write_future_database,
} from "./support.mjs";

const LAZY_EXPORT_LIBRARIES = /(jspdf|html2canvas|purify)[^/]*\.js$/;

async function with_server(prepare) {
  const data_dir = fresh_dir("data");
  prepare?.(data_dir);
  const server = await start_server(data_dir);
  return {
    server,
    async stop() {
      await server.stop();
      rmSync(data_dir, { recursive: true, force: true });
    },
  };
}

let browser;
before(async () => {
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
});

describe("a fresh data folder", { timeout: 90_000 }, () => {
  let running;
  before(async () => {
    running = await with_server();
  });
  after(async () => {
    await running?.stop();
  });

  it("loads the page from the printed address, without the export libraries and without faults", async () => {
    const page = await browser.context.newPage();
    const { faults, requests } = watch_page(page);
    const status = startup_status_answer(page);
    const response = await page.goto(running.server.url);
    assert.equal(response.status(), 200);
    assert.deepEqual(await status, { ok: { databaseReady: true, databaseError: null } });
    await wait_for_frame(page);
    assert.equal(await page.title(), "MiravexBelvano");
    assert.deepEqual(await page.evaluate(() => [document.documentElement.lang, document.documentElement.dir]), ["fr", "ltr"]);
    assert.equal(await page.locator("text=Orvanta n’a pas pu ouvrir sa base locale.").count(), 0);
    const scripts = requests.filter((url) => url.endsWith(".js"));
    assert.equal(scripts.length, 1, `one script at start-up, got ${scripts.join(", ")}`);
    assert.deepEqual(requests.filter((url) => LAZY_EXPORT_LIBRARIES.test(url)), []);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("serves this very build of the front end", async () => {
    const dist = join(repo_root, "ui", "dist");
    const page_text = await (await fetch(`${running.server.origin}/`)).text();
    assert.equal(page_text, readFileSync(join(dist, "index.html"), "utf8"));
    for (const name of readdirSync(join(dist, "assets"))) {
      const served = Buffer.from(await (await fetch(`${running.server.origin}/assets/${name}`)).arrayBuffer());
      assert.ok(served.equals(readFileSync(join(dist, "assets", name))), `assets/${name} differs from ui/dist`);
    }
  });

  it("keeps calling the core after a reload without the token, and on a deep link", async () => {
    const page = await browser.context.newPage();
    const { faults } = watch_page(page);
    await page.goto(running.server.url);
    await wait_for_frame(page);
    for (const path of ["/", "/invoices", "/stock/inventory", "/nowhere"]) {
      const status = startup_status_answer(page);
      const response = await page.goto(`${running.server.origin}${path}`);
      assert.equal(response.status(), 200, `${path} is answered with the page`);
      assert.deepEqual(await status, { ok: { databaseReady: true, databaseError: null } }, `${path} reaches the core`);
      await wait_for_frame(page);
    }
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe("a database the program refuses", { timeout: 90_000 }, () => {
  let running;
  before(async () => {
    running = await with_server((data_dir) => write_future_database(data_dir, 110));
  });
  after(async () => {
    await running?.stop();
  });

  it("shows the database error page with the core's text, on every path and after « Réessayer »", async () => {
    const page = await browser.context.newPage();
    const { faults } = watch_page(page);
    const status = startup_status_answer(page);
    await page.goto(running.server.url);
    const answer = await status;
    assert.equal(answer.ok.databaseReady, false);
    const text = answer.ok.databaseError;
    assert.match(text, /Cette base utilise le schéma 110, plus récent que celui pris en charge \(109\)\./);

    const heading = page.locator("h1");
    await heading.waitFor({ timeout: 20_000 });
    assert.equal(await heading.textContent(), "Orvanta n’a pas pu ouvrir sa base locale.");
    assert.equal(await page.locator("p").first().textContent(), "Vos fichiers n’ont pas été supprimés. Corrigez le problème puis réessayez.");
    assert.equal(await page.locator("pre").textContent(), text);

    // "Réessayer" reloads the whole page, which asks the core again.
    const asked_again = startup_status_answer(page);
    await page.getByRole("button", { name: "Réessayer" }).click();
    assert.equal((await asked_again).ok.databaseError, text);
    await heading.waitFor();
    assert.equal(await heading.textContent(), "Orvanta n’a pas pu ouvrir sa base locale.");

    // No route is reachable, the sign-in included.
    await page.goto(`${running.server.origin}/login`);
    await page.locator("h1").waitFor();
    assert.equal(await page.locator("h1").textContent(), "Orvanta n’a pas pu ouvrir sa base locale.");
    assert.equal(await page.locator(".app-content").count(), 0);
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe("the interface language", { timeout: 90_000 }, () => {
  let running;
  before(async () => {
    running = await start_program();
    await sign_in_seller(running.server);
  });
  after(async () => {
    await running?.stop();
  });

  const attributes = (page) => page.evaluate(() => [document.documentElement.lang, document.documentElement.dir, localStorage.getItem("orvanta.lang")]);

  it("turns the page right to left in Arabic, keeps it across a reload, and switches back", async () => {
    const page = await browser.context.newPage();
    const { faults } = watch_page(page);
    await page.goto(running.server.url);
    await wait_for_frame(page);
    assert.deepEqual(await attributes(page), ["fr", "ltr", null]);

    // The header's button, or the sign-in screen's once the layout sends a signed-out user there.
    await page.locator('button[title="التبديل إلى العربية"], button[title="العربية"]').first().click();
    assert.deepEqual(await attributes(page), ["ar", "rtl", "ar"]);

    await page.reload();
    await wait_for_frame(page);
    assert.deepEqual(await attributes(page), ["ar", "rtl", "ar"]);

    await page.locator('button[title="Passer en français"], button[title="Français"]').first().click();
    assert.deepEqual(await attributes(page), ["fr", "ltr", "fr"]);

    // Any other stored value starts the interface in French.
    await page.evaluate(() => localStorage.setItem("orvanta.lang", "en"));
    await page.reload();
    await wait_for_frame(page);
    assert.deepEqual(await attributes(page), ["fr", "ltr", "en"]);
    assert.deepEqual(faults, []);
    await page.close();
  });
});
