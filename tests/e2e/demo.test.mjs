// The demonstration as `make demo` runs it (scripts/demo.mjs, in serve mode, on a folder of its
// own): the shop it fills is reached signed in, sells at the till, takes a price edit and syncs
// through the stand-in until nothing is left pending; the accounts it prints open sessions; a
// second start keeps the shop, a reset starts it afresh.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { readFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { call_command, fresh_dir, launch_browser, orvanta_binary, repo_root, start_server, wait_for_frame, watch_page } from "./support.mjs";
import { open_till } from "./support_parties.mjs";

const ADDRESS = /(http:\/\/127\.0\.0\.1:\d+)\/\?token=(\S+)/;
const STAND_IN = /Place de marché de démonstration sur (http:\/\/127\.0\.0\.1:\d+)/;
const ACCOUNTS = /Vendeur\s+: e-mail (\S+) · mot de passe (\S+)\n\s+Caissier\s+: sous-compte (\S+) du vendeur (\S+) · mot de passe (\S+)/;

// Runs the demonstration script until the program prints its address; `stop()` ends it.
async function start_demo(folder, extra = []) {
  const child = spawn(process.execPath, [join(repo_root, "scripts", "demo.mjs"), "--data-dir", folder, "--serve", ...extra], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ORVANTA_BIN: orvanta_binary() },
  });
  let stdout = "";
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const found = await new Promise((resolve_address, reject) => {
    const timer = setTimeout(() => reject(new Error(`no address within 60 s\nstdout: ${stdout}\nstderr: ${stderr}`)), 60_000);
    child.stdout.on("data", (chunk) => {
      stdout += chunk;
      const address = ADDRESS.exec(stdout);
      if (address) {
        clearTimeout(timer);
        resolve_address(address);
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`the demonstration ended (${code}) before the address\nstdout: ${stdout}\nstderr: ${stderr}`));
    });
  });
  const accounts = ACCOUNTS.exec(stdout);
  assert.ok(accounts, `the accounts are printed:\n${stdout}`);
  const [, seller_email, seller_password, cashier, cashier_seller, cashier_password] = accounts;
  return {
    url: found[0],
    marketplace_url: STAND_IN.exec(stdout)?.[1],
    server: { origin: found[1], token: found[2] },
    output: () => stdout,
    accounts: { seller_email, seller_password, cashier, cashier_seller, cashier_password },
    async stop() {
      if (child.exitCode !== null) return child.exitCode;
      const ended = new Promise((done) => child.once("exit", done));
      child.kill("SIGTERM");
      return ended;
    },
  };
}

let browser;
let folder;
before(async () => {
  browser = await launch_browser();
  folder = join(fresh_dir("demo"), "demo");
});
after(async () => {
  await browser?.close();
  rmSync(join(folder, ".."), { recursive: true, force: true });
});

// The stand-in's copy of a product, by its reference: the last payload it was pushed with.
function server_product(reference) {
  const state = JSON.parse(readFileSync(join(folder, "marketplace.json"), "utf8"));
  return Object.values(state.records).find((record) => record.entity_type === "item" && record.payload.reference === reference);
}

describe("make demo", { timeout: 240_000 }, () => {
  it("reaches the dashboard signed in, sells a demo part, edits a price and syncs until nothing is pending", async () => {
    const demo = await start_demo(folder);
    try {
      assert.match(demo.output(), /Première ouverture/);
      // The full set wrote the expenses before their own command ran: the line counts them.
      assert.match(demo.output(), /seed_demo_expenses : 7 dépense\(s\) de démonstration présente\(s\), dont 0 ajoutée\(s\)\./);
      const page = await browser.context.newPage();
      const { faults } = watch_page(page);
      await page.goto(demo.url);
      await wait_for_frame(page);
      await page.getByRole("main").getByRole("heading", { name: "Tableau de bord" }).waitFor();
      assert.equal(new URL(page.url()).pathname, "/");

      // The shop has a company of its own with every fiscal identifier: the dashboard finds the
      // profile complete once the company is read, and the invoices print it.
      const company = await call_command(demo.server, "get_company");
      const identifiers = [company.address, company.nif, company.nis, company.ai, company.rc];
      assert.ok(company.name !== "Mon Entreprise" && identifiers.every((text) => typeof text === "string" && text.trim() !== ""), JSON.stringify(company));
      await page.locator(".profile-company", { hasText: company.name }).waitFor();
      await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
      assert.equal(await page.getByText("Profil entreprise incomplet").count(), 0);
      const [invoice] = await call_command(demo.server, "list_documents", { docType: "invoice" });
      await page.goto(`${demo.server.origin}/invoices?focus=${invoice.id}`);
      await page.locator("#print-area").getByText(company.rc).waitFor();
      const printed = await page.locator("#print-area").textContent();
      for (const text of [company.name, ...identifiers]) assert.ok(printed.includes(text), `${text} in ${printed}`);

      // Every demo part carries its category; the seed's own products come with them.
      const items = await call_command(demo.server, "list_items");
      const parts = items.filter((item) => ["FH-208", "PF-ACC", "BAT-70"].includes(item.reference));
      assert.deepEqual(parts.map((item) => [item.reference, item.categoryName]).sort(), [
        ["BAT-70", "Batteries"],
        ["FH-208", "Filtres à huile"],
        ["PF-ACC", "Plaquettes de frein"],
      ]);
      assert.ok(items.every((item) => !item.reference?.match(/^(FH|FA|PF|DF|BG|BAT|HM)-/) || item.categoryId !== null));
      assert.ok(items.some((item) => item.reference === "STK-001"), "the program's demonstration stock is there");

      await page.goto(`${demo.server.origin}/pos`);
      await open_till(page);
      const search = page.getByRole("searchbox", { name: "Produits disponibles" });
      await search.fill("FH-208");
      await page.getByRole("option", { name: /Filtre à huile/ }).waitFor();
      await search.press("Enter");
      await page.locator(".pos-lines li").first().waitFor();
      await page.getByRole("button", { name: "Valider la vente" }).click();
      await page.getByRole("status").getByText(/^Vente validée : /).waitFor();
      const [sale] = await call_command(demo.server, "list_pos_sales", { sessionId: null });
      assert.equal(sale.totalTtc, 1200);

      await page.goto(`${demo.server.origin}/items`);
      const row = page.getByRole("row").filter({ hasText: "Plaquettes de frein avant" });
      await row.getByRole("button", { name: "Modifier", exact: true }).click();
      const form = page.getByRole("dialog", { name: "Modifier", exact: true });
      await form.getByLabel("Valeur", { exact: true }).fill("5100");
      await form.getByRole("button", { name: "Enregistrer", exact: true }).click();
      await form.waitFor({ state: "detached" });
      const edited = (await call_command(demo.server, "list_items")).find((item) => item.reference === "PF-ACC");
      assert.equal(edited.unitPriceHt, 5100);

      const status_before = await call_command(demo.server, "get_sync_status");
      assert.ok(status_before.local_pending > 0, "the demo shop has work waiting for the marketplace");
      await page.locator(".sync-button").click();
      const panel = page.getByRole("dialog", { name: "Synchronisation" });
      await panel.getByRole("button", { name: "Synchroniser maintenant" }).click();
      await page.getByRole("status").getByText(/produits reçus/).waitFor();
      await panel.getByText("Aucune opération en attente.").waitFor();
      await panel.getByText("0 en attente · 0 échouées · 0 conflits").waitFor();
      const status_after = await call_command(demo.server, "get_sync_status");
      assert.deepEqual([status_after.local_pending, status_after.local_failed, status_after.local_conflicts, status_after.last_error], [0, 0, 0, null]);

      // What was pushed is what the shop holds: the new price, the sale.
      assert.equal(server_product("PF-ACC").payload.unitPriceHt, 5100);
      const state = JSON.parse(readFileSync(join(folder, "marketplace.json"), "utf8"));
      assert.ok(state.operations.some((op) => op.entity_type === "pos_sale"), "the sale reached the stand-in");
      assert.deepEqual(faults, []);
      await page.close();
    } finally {
      await demo.stop();
    }
  });

  it("prints accounts that sign in, and a second start keeps the shop while a reset starts afresh", async () => {
    const again = await start_demo(folder);
    let accounts;
    try {
      assert.doesNotMatch(again.output(), /Première ouverture/);
      const session = await call_command(again.server, "get_miravex_session");
      assert.equal(session.sellerEmail, again.accounts.seller_email);
      const kept = (await call_command(again.server, "list_items")).find((item) => item.reference === "PF-ACC");
      assert.equal(kept.unitPriceHt, 5100);
      assert.equal((await call_command(again.server, "get_sync_status")).local_pending, 0);

      // Another desktop of the same seller pulls what the demo shop pushed before this start.
      const other_dir = fresh_dir("demo-other");
      const other = await start_server(other_dir, { marketplace_url: again.marketplace_url });
      try {
        await call_command(other, "connect_miravex_seller", { email: again.accounts.seller_email, password: again.accounts.seller_password, deviceName: "Second poste" });
        const report = await call_command(other, "sync_now");
        assert.deepEqual([report.operationsReport.errors, report.recordsReport.errors], [[], []]);
        assert.ok(report.operationsReport.received > 0, "the pull carried the demo shop's operations");
        const pulled = (await call_command(other, "list_items")).find((item) => item.reference === "PF-ACC");
        assert.deepEqual([pulled?.unitPriceHt, pulled?.categoryName], [5100, "Plaquettes de frein"]);
        const status = await call_command(other, "get_sync_status");
        assert.deepEqual([status.local_pending, status.local_failed, status.local_conflicts], [0, 0, 0]);
      } finally {
        await other.stop();
        rmSync(other_dir, { recursive: true, force: true });
      }

      // The cashier, on the sign-in screen, with what was printed.
      ({ accounts } = again);
      const page = await browser.context.newPage();
      await page.goto(again.url);
      await wait_for_frame(page);
      await page.goto(`${again.server.origin}/login`);
      await page.getByRole("button", { name: "Sous-compte" }).click();
      await page.getByLabel("Email du vendeur propriétaire").fill(accounts.cashier_seller);
      await page.getByLabel("Identifiant du sous-compte").fill(accounts.cashier);
      await page.getByLabel("Mot de passe").fill(accounts.cashier_password);
      await page.getByRole("button", { name: "Se connecter" }).click();
      await page.waitForURL((url) => url.pathname === "/");
      assert.equal((await call_command(again.server, "get_miravex_session")).subaccountUsername, accounts.cashier);

      // The printed cashier sells a part at the till (opening it if the seller's is not open) and
      // closes it with the cash counted.
      await page.goto(`${again.server.origin}/pos`);
      await page.getByRole("heading", { name: /^(Ouvrir la caisse|Caisse POS)$/ }).waitFor();
      if (await page.getByRole("heading", { name: "Ouvrir la caisse" }).isVisible()) await open_till(page);
      const search = page.getByRole("searchbox", { name: "Produits disponibles" });
      await search.fill("BAT-70");
      await page.getByRole("option", { name: /BAT-70/ }).waitFor();
      await search.press("Enter");
      await page.locator(".pos-lines li").first().waitFor();
      await page.getByRole("button", { name: "Valider la vente" }).click();
      await page.getByRole("status").getByText(/^Vente validée : /).waitFor();
      const cashier_user = await call_command(again.server, "get_pos_cashier_user");
      const till = await call_command(again.server, "get_open_cashier_session", { cashierUserId: cashier_user });
      const sales = await call_command(again.server, "list_pos_sales", { sessionId: till.id });
      assert.deepEqual([sales[0].status, sales[0].totalTtc > 0], ["completed", true]);
      const drawer = sales.filter((sale) => sale.status === "completed" && sale.paymentMethod === "cash").reduce((sum, sale) => sum + sale.totalTtc, till.openingCash);
      await page.getByLabel("Espèces comptées").fill(drawer.toFixed(2));
      await page.getByRole("button", { name: "Clôturer la caisse" }).click();
      await page.getByRole("heading", { name: "Ouvrir la caisse" }).waitFor();
      await page.getByText(/^Caisse clôturée \(0,00 DA\)$/).waitFor();
      await page.close();
      await call_command(again.server, "disconnect_miravex_seller");
      const seller = await call_command(again.server, "connect_miravex_seller", {
        email: accounts.seller_email, password: accounts.seller_password, deviceName: "Poste de test",
      });
      assert.equal(seller.subaccountId, null);
      await assert.rejects(
        call_command(again.server, "connect_miravex_seller", { email: accounts.seller_email, password: "autre", deviceName: "Poste de test" }),
        /Identifiants vendeur invalides/,
      );
    } finally {
      await again.stop();
    }

    const fresh = await start_demo(folder, ["--reset"]);
    try {
      assert.match(fresh.output(), /Première ouverture/);
      const reset = (await call_command(fresh.server, "list_items")).find((item) => item.reference === "PF-ACC");
      assert.equal(reset.unitPriceHt, 4800);
      assert.deepEqual(await call_command(fresh.server, "list_pos_sales", { sessionId: null }), []);
    } finally {
      await fresh.stop();
    }
  });
});
