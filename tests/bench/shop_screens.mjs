// Opens each screen of the generated shop (build/orvanta_shop, 100,000 products, 20,000 clients,
// 50,000 documents at scale 1) in the real page against `orvanta serve`, and prints the first draw
// of each, the opening of a product, the header search's answer after its debounce, and the
// renderer's memory once every screen was visited, each beside its goal. Not a test: `make bench`
// runs it (or node tests/bench/shop_screens.mjs after a build; SHOP_SCALE=0.1 for a smaller shop;
// SHOP_DIR=folder measures a copy of a shop generated before instead of making one).
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launch_browser, open_signed_in, start_program } from "../e2e/support.mjs";

const ROOT = resolve(import.meta.dirname, "../..");
const SCALE = process.env.SHOP_SCALE ?? "1";
const RUNS = 3;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// The resident memory of this script's browser renderer processes (its descendants), in MB.
function renderer_mb() {
  const parent = new Map();
  for (const pid of readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(Number(pid), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // A process gone between the listing and the read.
    }
  }
  const mine = (pid) => {
    for (let at = pid; at > 1; at = parent.get(at) ?? 0) if (at === process.pid) return true;
    return false;
  };
  let kb = 0;
  for (const pid of parent.keys()) {
    if (!mine(pid)) continue;
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      const rss = /VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (rss) kb += Number(rss[1]);
    } catch {
      // Gone meanwhile.
    }
  }
  return kb / 1024;
}

const generated = mkdtempSync(join(tmpdir(), "orvanta-shop-"));
if (process.env.SHOP_DIR) cpSync(process.env.SHOP_DIR, join(generated, "shop"), { recursive: true });
else execFileSync(join(ROOT, "build/orvanta_shop"), ["--data-dir", join(generated, "shop"), "--scale", SCALE], { stdio: "ignore" });
const load = readFileSync("/proc/loadavg", "utf8").split(" ")[0];

const browser = await launch_browser();
const program = await start_program({ prepare: (dir) => cpSync(join(generated, "shop"), dir, { recursive: true }) });
// Each figure is printed as soon as it is measured.
const lines = {
  push(line) {
    console.log(`  ${line}`);
  },
};
console.log(`shop screens (scale ${SCALE}, load ${load} at the start):`);
try {
  const { page } = await open_signed_in(browser, program.server, { path: "/" });
  await page.waitForSelector(".dashboard-table tbody tr, .dashboard-figure-value", { timeout: 120_000 });

  // A screen's first draw: from the navigation to the first frame that holds its rows.
  const screens = [
    ["products", "/items", "tbody tr td"],
    ["stock", "/stock", ".data-table tbody tr td"],
    ["invoices", "/invoices", "tr.doc-row"],
    ["quotes", "/quotes", "tr.doc-row"],
    ["dashboard", "/", ".dashboard-table tbody tr"],
    ["journals", "/accounting/journals", ".data-table tbody tr td"],
    ["ledger", "/accounting/ledger", ".data-table tbody tr td.align-end"],
  ];
  for (const [name, path, rows] of screens) {
    const times = [];
    for (let run = 0; run < RUNS; run += 1) {
      await page.goto("about:blank");
      const started = Date.now();
      await page.goto(`${program.server.origin}${path}`);
      await page.waitForSelector(rows, { timeout: 180_000 });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
      times.push(Date.now() - started);
    }
    lines.push(`${name}: first draw ${median(times)} ms (median of ${RUNS}: ${times.join(", ")}; goal ≤ 1000 ms)`);
  }

  // Opening a product from the products page: from the click to the end of the form's last read.
  {
    await page.goto(`${program.server.origin}/items`);
    await page.waitForSelector("tbody tr td", { timeout: 120_000 });
    const times = [];
    for (let run = 0; run < RUNS; run += 1) {
      const pending = new Set();
      let last_end = 0;
      const on_request = (request) => request.url().includes("/ipc/") && pending.add(request);
      const on_done = (request) => {
        if (pending.delete(request)) last_end = Date.now();
      };
      page.on("request", on_request);
      page.on("requestfinished", on_done);
      page.on("requestfailed", on_done);
      const started = Date.now();
      await page.getByRole("button", { name: "Modifier", exact: true }).nth(run).click();
      await page.getByRole("dialog").waitFor();
      while (pending.size > 0 || last_end === 0) await new Promise((done) => setTimeout(done, 10));
      times.push(Math.max(last_end, Date.now()) - started);
      page.off("request", on_request);
      page.off("requestfinished", on_done);
      page.off("requestfailed", on_done);
      await page.keyboard.press("Escape");
      await page.getByRole("dialog").waitFor({ state: "detached" }).catch(() => {});
    }
    lines.push(`opening a product: ${median(times)} ms (median of ${RUNS}: ${times.join(", ")}; goal ≤ 300 ms)`);
  }

  // The header search: from the request the debounce sends to the drawn answer.
  {
    const box = page.getByRole("searchbox", { name: "Rechercher", exact: true });
    const times = [];
    for (const text of ["ZPH", "Benali", "FAC-0001", "zzz-aucun"]) {
      await box.fill("");
      let asked = 0;
      const request = page.waitForRequest((r) => r.url().includes("/ipc/search_items")).then(() => (asked = Date.now()));
      await box.fill(text);
      await request;
      await page.waitForFunction(() => document.querySelector(".global-search-hit, .global-search-empty") && !document.querySelector(".global-search-results")?.textContent.includes("Chargement"), null, { timeout: 60_000 });
      times.push(Date.now() - asked);
    }
    lines.push(`header search: ${median(times)} ms after the debounce (${times.join(", ")}; goal ≤ 150 ms)`);
  }

  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = Object.fromEntries((await cdp.send("Performance.getMetrics").catch(() => ({ metrics: [] }))).metrics?.map((m) => [m.name, m.value]) ?? []);
  lines.push(
    `renderer memory after every screen: ${renderer_mb().toFixed(0)} MB resident (goal ≤ 500 MB); JS heap ${((metrics.JSHeapUsedSize ?? 0) / 2 ** 20).toFixed(0)} MB used`,
  );
  await page.close();
} finally {
  await browser.close();
  await program.stop();
  rmSync(generated, { recursive: true, force: true });
}
console.log(`  (load ${readFileSync("/proc/loadavg", "utf8").split(" ")[0]} at the end)`);
