// Opens each screen of the generated shop (build/orvanta_shop, 100,000 products, 20,000 clients,
// 50,000 documents at scale 1) in the real page against `orvanta serve`, and prints the first draw
// of each, the opening of a product, the header, till, invoice-line, products and stock searches'
// answers after their debounce, and the tab's memory after each screen of a tour, each beside its
// goal. Not a test: `make bench` runs it (or node tests/bench/shop_screens.mjs after a build;
// SHOP_SCALE=0.1 for a smaller shop;
// SHOP_DIR=folder measures a copy of a shop generated before instead of making one).
import { execFileSync } from "node:child_process";
import { cpSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { launch_browser, open_signed_in, start_program } from "../e2e/support.mjs";
import { answers_text, each_answer_text, median, search_answer } from "./search_answer.mjs";

const ROOT = resolve(import.meta.dirname, "../..");
const SCALE = process.env.SHOP_SCALE ?? "1";
const RUNS = 3;

// The browser processes this script started (its descendants), with their command lines.
function browser_processes() {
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
  const found = [];
  for (const pid of parent.keys()) {
    if (!mine(pid)) continue;
    try {
      found.push({ pid, command: readFileSync(`/proc/${pid}/cmdline`, "utf8") });
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

// A process's memory from /proc/PID/status, in MB: `VmRSS` (resident, the shared pages of the
// browser's program and libraries included) or `RssAnon` (its own heaps).
function process_mb(pid, field) {
  try {
    const found = new RegExp(`${field}:\\s+(\\d+)`).exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return found ? Number(found[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}

// Every renderer of the browser summed: the page's, but also the browser's own interface, the
// blank first tab and the spare renderer, each counting the program's shared pages again.
function all_renderers_mb() {
  return browser_processes()
    .filter(({ command }) => command.includes("--type=renderer"))
    .reduce((sum, { pid }) => sum + process_mb(pid, "VmRSS"), 0);
}

function cpu_ticks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

// The renderer process that runs `page`: the one that spends the CPU time the page is made to spend.
async function page_renderer(page) {
  const renderers = browser_processes().filter(({ command }) => command.includes("--type=renderer"));
  const before = new Map(renderers.map(({ pid }) => [pid, cpu_ticks(pid)]));
  await page.evaluate(() => {
    const end = performance.now() + 400;
    while (performance.now() < end);
  });
  let best = { pid: 0, spent: -1 };
  for (const { pid } of renderers) {
    const spent = cpu_ticks(pid) - (before.get(pid) ?? 0);
    if (spent > best.spent) best = { pid, spent };
  }
  return best.pid;
}

// Waits until the page has asked nothing of the core for `quiet` ms (at most `limit` ms).
async function settled(page, requests, quiet = 500, limit = 120_000) {
  const until = Date.now() + limit;
  while (Date.now() < until) {
    if (requests.pending.size === 0 && Date.now() - requests.last >= quiet) return;
    await new Promise((done) => setTimeout(done, 50));
  }
}

function watch_ipc(page) {
  const requests = { pending: new Set(), last: Date.now() };
  page.on("request", (request) => {
    if (!request.url().includes("/ipc/")) return;
    requests.pending.add(request);
    requests.last = Date.now();
  });
  const done = (request) => {
    if (requests.pending.delete(request)) requests.last = Date.now();
  };
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  return requests;
}

const generated = mkdtempSync(join(tmpdir(), "orvanta-shop-"));
if (process.env.SHOP_DIR) cpSync(process.env.SHOP_DIR, join(generated, "shop"), { recursive: true });
else execFileSync(join(ROOT, "build/orvanta_shop"), ["--data-dir", join(generated, "shop"), "--scale", SCALE], { stdio: "ignore" });
// A shop of an earlier release gets this one's indexes at its first start, which on a large shop
// takes longer than the page's start waits: that start is made here, once, before the copy.
execFileSync(join(ROOT, "build/orvanta"), ["call", "--data-dir", join(generated, "shop"), "health_check"], { stdio: "ignore" });
const load = readFileSync("/proc/loadavg", "utf8").split(" ")[0];

const browser = await launch_browser();
const program = await start_program({ prepare: (dir) => cpSync(join(generated, "shop"), dir, { recursive: true }) });
// Each figure is printed as soon as it is measured.
const lines = {
  push(line) {
    console.log(`  ${line}`);
  },
};
console.log(`shop screens (${process.env.SHOP_DIR ? `a copy of ${process.env.SHOP_DIR}` : `scale ${SCALE}`}, load ${load} at the start):`);
try {
  const { page } = await open_signed_in(browser, program.server, { path: "/" });
  await page.waitForSelector(".dashboard-table tbody tr, .dashboard-figure-value", { timeout: 120_000 });

  // A screen's first draw: from the navigation to the first frame that holds its rows (a table's
  // "Chargement..." row is not one of them).
  const ROW = ".data-table tbody tr td:not(.table-placeholder)";
  const screens = [
    ["products", "/items", "tbody tr td"],
    ["stock", "/stock", ROW],
    ["stock movements", "/stock/movements", ROW],
    ["invoices", "/invoices", "tr.doc-row"],
    ["quotes", "/quotes", "tr.doc-row"],
    ["dashboard", "/", ".dashboard-table tbody tr"],
    ["journals", "/accounting/journals", ROW],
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

  // The header search: from the request the debounce sends to the drawn answer. It asks nothing
  // below two characters: two letters that match little, two that match much, an invoice's
  // number, a product's reference, a maker's code.
  {
    const box = page.getByRole("searchbox", { name: "Rechercher", exact: true });
    const texts = ["zq", "ra", "FAC000123", "KRV-000002A", "ZPH", "zzz-aucun"];
    const times = [];
    for (const text of texts) {
      await box.fill("");
      let asked = 0;
      const wanted = text.toLowerCase();
      const request = page
        .waitForRequest((r) => r.url().includes("/ipc/search_items") && r.postDataJSON()?.search === wanted)
        .then(() => (asked = Date.now()));
      await box.fill(text);
      await request;
      await page.waitForFunction(() => document.querySelector(".global-search-hit, .global-search-empty") && !document.querySelector(".global-search-results")?.textContent.includes("Chargement"), null, { timeout: 60_000 });
      times.push(Date.now() - asked);
    }
    lines.push(`header search: ${median(times)} ms after the debounce (${texts.map((t, i) => `«${t}» ${times[i]} ms`).join(", ")}; goal ≤ 150 ms each)`);
  }

  // The products and stock screens' searches: from the request the debounce sends for the text to
  // the first frame whose table shows the answer's first row (or, when nothing matched, a table
  // without the rows shown before). A word tens of thousands of products hold, the 1 % maker, a
  // text that matches nothing.
  {
    const texts = ["filtre", "ZPH", "kzq"];
    const screens = [
      { name: "products", path: "/items", command: "list_items_paginated", box: { role: "searchbox", name: "Rechercher un produit" },
        asked: (body) => body?.query?.search, first: (ok) => ok?.items?.[0]?.designation ?? null, rows: ".parties-table tbody tr" },
      { name: "stock", path: "/stock", command: "get_stock_page", box: { role: "searchbox", name: "Recherche" },
        asked: (body) => body?.search, first: (ok) => ok?.rows?.[0]?.designation ?? null, rows: ".data-table tbody tr" },
    ];
    for (const screen of screens) {
      await page.goto(`${program.server.origin}${screen.path}`);
      const box = page.getByRole(screen.box.role, { name: screen.box.name, exact: true });
      await box.waitFor({ timeout: 120_000 });
      await page.waitForSelector(`${screen.rows} td`, { timeout: 180_000 });
      const figures = [];
      for (const text of texts) {
        const before = await page.locator(screen.rows).first().textContent();
        const request = page.waitForRequest((r) => r.url().includes(`/ipc/${screen.command}`) && screen.asked(r.postDataJSON()) === text, { timeout: 120_000 });
        await box.fill(text);
        const sent = await request;
        const asked = Date.now();
        const answer = await (await sent.response()).json();
        const answered = Date.now() - asked;
        await page.waitForFunction(
          ([rows, expected, previous]) => {
            const first = document.querySelector(rows);
            if (!first) return false;
            return expected === null ? first.textContent !== previous : first.textContent.includes(expected);
          },
          [screen.rows, screen.first(answer.ok), before],
          { timeout: 120_000, polling: "raf" },
        );
        figures.push({ total: Date.now() - asked, answered });
      }
      lines.push(`${screen.name} search after the debounce, goal ≤ 150 ms each: ${each_answer_text(texts, figures)}`);
    }
  }

  // The till's and an invoice line's product search: the empty box (asked again after a text is
  // cleared, unless the page answers it from its cache), one letter, two letters that match
  // little, a scanned code, a word, a text that matches nothing.
  const [{ barcode: CODE }] = JSON.parse(
    execFileSync("sqlite3", ["-json", join(generated, "shop", "orvanta.db"), "SELECT barcode FROM items WHERE barcode <> '' ORDER BY id LIMIT 1"], {
      encoding: "utf8",
    }),
  );
  const TEXTS = ["p", "", "zq", CODE, "Roulement", "KRV-0000", "zzz-aucun"];
  {
    const cashier = await program.call("get_pos_cashier_user");
    if (!(await program.call("get_open_cashier_session", { cashierUserId: cashier }))) {
      const [warehouse] = await program.call("list_pos_warehouses");
      await program.call("open_cashier_session", { input: { cashierUserId: cashier, warehouseId: warehouse.id, openingCash: 0 } });
    }
    await page.goto(`${program.server.origin}/pos`);
    const box = page.getByRole("searchbox", { name: "Produits disponibles" });
    await box.waitFor({ timeout: 120_000 });
    const times = [];
    for (const text of TEXTS) {
      if (text !== "") {
        await box.fill("");
        await box.press("Escape");
      }
      await box.focus();
      times.push(await search_answer(page, box, text, { list: ".pos-results", first: '[role="option"]', empty: ".pos-empty" }));
    }
    lines.push(`till product search after the debounce, goal ≤ 150 ms each: ${each_answer_text(TEXTS, times)}`);
  }

  // An invoice line's product search: it asks at every change of the box.
  {
    await page.goto(`${program.server.origin}/invoices?new=1`);
    const box = page.getByLabel("Rechercher un produit, une référence ou un code-barres").first();
    await box.waitFor({ timeout: 120_000 });
    // Not the empty box: the figure for it is the core's (BM_Shop_SaleEmptyBox, the same command
    // and arguments), as the list's opening on an empty box is not what is measured here.
    const texts = TEXTS.filter((text) => text !== "");
    const times = [];
    for (const text of texts) {
      await box.fill("");
      await box.press("Escape");
      await box.focus();
      times.push(await search_answer(page, box, text, { list: ".doc-search-results", first: '[role="option"]', empty: "li.doc-muted" }));
    }
    lines.push(`invoice line product search after the change, goal ≤ 150 ms each: ${each_answer_text(texts, times)}`);
  }
  await page.close();

  // The renderer's memory once every screen was visited in one window, as a user goes from screen to
  // screen (no reload between them), each left once its reads have answered.
  {
    for (const other of browser.context.pages()) await other.close();
    const opened = await open_signed_in(browser, program.server, { path: "/" });
    const walker = opened.page;
    const requests = watch_ipc(walker);
    await settled(walker, requests);
    const ROUTES = [
      "/items", "/stock", "/stock/warehouses", "/stock/movements", "/stock/transfers", "/stock/inventory", "/stock/settings",
      "/invoices", "/invoices?new=1", "/quotes", "/delivery-notes", "/pos", "/pos/sales", "/clients", "/suppliers",
      "/accounting/accounts", "/accounting/journals", "/accounting/ledger", "/expenses", "/hr", "/hr/payroll", "/settings",
      "/taxes", "/customization", "/users", "/users/roles", "/users/audit", "/sync-conflicts", "/",
    ];
    const renderer = await page_renderer(walker);
    // The tab's memory after each screen, resident and its own.
    const after = [];
    for (const route of ROUTES) {
      await walker.evaluate((to) => {
        history.pushState(null, "", to);
        dispatchEvent(new PopStateEvent("popstate"));
      }, route);
      await settled(walker, requests);
      after.push({ route, resident: process_mb(renderer, "VmRSS"), own: process_mb(renderer, "RssAnon") });
    }
    const largest = after.reduce((a, b) => (b.resident > a.resident ? b : a));
    lines.push(
      `tab memory after each of the ${after.length} screens (goal ≤ 500 MB after every one): largest ${largest.resident.toFixed(0)} MB resident ` +
        `(${largest.own.toFixed(0)} MB of its own) after ${largest.route}; over the goal after ${after.filter((a) => a.resident > 500).length} screens; ` +
        after.map((a) => `${a.route} ${a.resident.toFixed(0)}`).join(", "),
    );
    const cdp = await browser.context.newCDPSession(walker);
    await cdp.send("Performance.enable");
    const heap = async () =>
      ((await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "JSHeapUsedSize")?.value ?? 0) / 2 ** 20;
    lines.push(
      `renderer memory after every screen: ${process_mb(renderer, "VmRSS").toFixed(0)} MB resident, ` +
        `${process_mb(renderer, "RssAnon").toFixed(0)} MB of its own (goal ≤ 500 MB); JS heap ${(await heap()).toFixed(0)} MB used; ` +
        `all the browser's renderers summed ${all_renderers_mb().toFixed(0)} MB`,
    );
    await cdp.send("HeapProfiler.collectGarbage");
    lines.push(
      `  after a full garbage collection: ${process_mb(renderer, "VmRSS").toFixed(0)} MB resident, JS heap ${(await heap()).toFixed(0)} MB used (what the screens keep)`,
    );
    await walker.close();
  }
} finally {
  await browser.close();
  await program.stop();
  rmSync(generated, { recursive: true, force: true });
}
console.log(`  (load ${readFileSync("/proc/loadavg", "utf8").split(" ")[0]} at the end)`);
