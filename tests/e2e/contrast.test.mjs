// Text stands out from its background on every screen, in French and in Arabic: axe-core's
// colour-contrast rule (WCAG AA: 4.5:1, 3:1 for large text) over each screen of a shop holding the
// demonstration data, with the states that draw coloured labels (document and payroll statuses,
// stock below its minimum, a chosen role, the header's notice of a closed public shop).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, repo_root, sign_in_seller, start_program } from "./support.mjs";

const axe_source = readFileSync(createRequire(join(repo_root, "ui", "package.json")).resolve("axe-core/axe.min.js"), "utf8");

const SIGNED_OUT = ["/login", "/register"];
const SCREENS = [
  "/", "/invoices", "/quotes", "/delivery-notes", "/pos", "/pos/sales", "/clients", "/suppliers", "/items",
  "/stock", "/stock/warehouses", "/stock/movements", "/stock/transfers", "/stock/inventory", "/stock/settings",
  "/accounting/accounts", "/accounting/journals", "/accounting/ledger", "/expenses", "/hr", "/hr/payroll",
  "/settings", "/taxes", "/customization", "/users", "/users/roles", "/users/audit", "/sync-conflicts",
];
// What a screen shows only once something is chosen on it: a role chosen (and still under the
// pointer), its code drawn on the chosen button.
const ACTIONS = {
  "/users/roles": async (page) => {
    await page.locator(".admin-roles button").nth(1).click();
    await page.waitForFunction(() => document.querySelectorAll(".admin-roles button")[1]?.classList.contains("button-primary"));
    await page.locator(".admin-roles button.button-primary .admin-role-code").waitFor();
  },
};

let browser;
let program;
before(async () => {
  program = await start_program();
  await sign_in_seller(program.server);
  for (const seed of ["seed_demo_data", "seed_demo_stock", "seed_demo_expenses", "seed_demo_hr", "seed_demo_users"]) await program.call(seed);
  const now = new Date();
  const period = `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}`;
  await program.call("calculate_payroll", { period, adjustments: [] });
  browser = await launch_browser();
});
after(async () => {
  await browser?.close();
  await program?.stop();
});

// Waits until the page has had no call to the program under way for a little while, and nothing
// in the main area is still loading.
async function settled(page, calls) {
  await page.waitForFunction(() => !/Chargement|جار التحميل|جارٍ التحميل/.test(document.querySelector("main")?.textContent ?? ""), null, { timeout: 30_000 });
  let quiet_since = Date.now();
  const end = Date.now() + 20_000;
  while (Date.now() < end) {
    if (calls.pending > 0) quiet_since = Date.now();
    else if (Date.now() - quiet_since > 400) break;
    await new Promise((done) => setTimeout(done, 50));
  }
  // Transitions of colours and opacity end before the colours are read.
  await page.evaluate(() => Promise.all(document.getAnimations().map((animation) => animation.finished.catch(() => {}))));
}

// The calls to the program under way, seen from the browser's side.
function count_calls(page) {
  const under_way = new Set();
  const is_call = (request) => new URL(request.url()).pathname.startsWith("/ipc/");
  page.on("request", (request) => {
    if (is_call(request)) under_way.add(request);
  });
  for (const event of ["requestfinished", "requestfailed"]) page.on(event, (request) => under_way.delete(request));
  return {
    get pending() {
      return under_way.size;
    },
  };
}

async function contrast_failures(page) {
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { runOnly: { type: "rule", values: ["color-contrast"] }, resultTypes: ["violations"] });
    return result.violations.flatMap((violation) =>
      violation.nodes.map((node) => {
        const data = node.any.find((check) => check.data)?.data ?? {};
        return `${node.target.join(" ")} « ${(document.querySelector(node.target[0])?.textContent ?? "").trim().slice(0, 40)} » ${data.fgColor} on ${data.bgColor}: ${data.contrastRatio}:1 (${data.fontSize}, ${data.fontWeight})`;
      }),
    );
  });
}

for (const language of ["fr", "ar"]) {
  describe(`colour contrast of the screens in ${language === "fr" ? "French" : "Arabic"}`, { timeout: 600_000 }, () => {
    for (const path of [...SIGNED_OUT, ...SCREENS]) {
      it(path, async () => {
        const signed_out = SIGNED_OUT.includes(path);
        const { page, faults } = await open_signed_in(browser, program.server, { path, language, as: signed_out ? null : "seller" });
        const calls = count_calls(page);
        await settled(page, calls);
        await ACTIONS[path]?.(page);
        await settled(page, calls);
        // Evaluated through the debugging channel, which the page's script policy does not govern.
        await page.evaluate(axe_source);
        const failures = await contrast_failures(page);
        assert.deepEqual(failures, [], `${path} (${language}):\n${failures.join("\n")}`);
        assert.deepEqual(faults, []);
        await page.close();
      });
    }
  });
}
