// Browser scenarios of the stock screens, against the real program in serve mode.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { called, indicator, pager_arrows, pager_words, plain, start_backoffice } from "./support_backoffice.mjs";
import { eventually } from "./support.mjs";

const units = new Intl.NumberFormat("fr-FR", { maximumFractionDigits: 2 });
const money = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

// Waits, a few seconds at most, for what the page has sent to satisfy `done`.
async function until(done, timeout_ms = 20_000) {
  const end = Date.now() + timeout_ms;
  while (!done()) {
    if (Date.now() > end) throw new Error("the page did not send the expected calls in time");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

let env;
let items;
let warehouses;
before(async () => {
  env = await start_backoffice();
  await env.call("seed_demo_stock");
  items = await env.call("list_items");
  warehouses = await env.call("list_warehouses", { includeInactive: false });
});
after(async () => {
  await env?.stop();
});

async function expect_indicators(page, levels) {
  const value = levels.reduce((sum, level) => sum + level.quantity * level.averageCost, 0);
  const alerts = levels.filter((level) => level.quantity <= level.minimumQuantity).length;
  const expected = [String(levels.length), plain(units.format(levels.reduce((sum, level) => sum + level.quantity, 0))), plain(`${money.format(value)} DA`), String(alerts)];
  await page.waitForFunction((rows) => document.querySelectorAll(".data-table tbody tr").length === rows, levels.length);
  // The indicators come after the page has drawn.
  await page.waitForFunction(
    (references) => document.querySelector(".bo-indicator .bo-indicator-value")?.textContent?.replace(/\s/g, "") === references,
    expected[0],
  );
  assert.deepEqual(
    [await indicator(page, "Références"), await indicator(page, "Unités disponibles"), await indicator(page, "Valeur indicative"), await indicator(page, "Alertes stock minimum")],
    expected,
  );
  assert.equal(await page.locator("tbody .badge", { hasText: "Sous minimum" }).count(), alerts);
  assert.equal(await page.locator(".bo-indicator", { hasText: "Alertes stock minimum" }).getAttribute("data-tone"), alerts > 0 ? "warning" : null);
}

describe("stock overview", { timeout: 180_000 }, () => {
  it("shows the indicators and alert rows of the levels, for all warehouses and for one", async () => {
    const { page, main, calls, faults } = await env.open("/stock");
    await main.getByRole("heading", { name: "Vue d’ensemble du stock" }).waitFor();
    await expect_indicators(page, await env.call("get_stock", { warehouseId: null, search: null }));
    const one = warehouses[0];
    await main.getByLabel("Entrepôt").selectOption({ label: `${one.name} (${one.code})` });
    const levels = await env.call("get_stock", { warehouseId: one.id, search: null });
    await expect_indicators(page, levels);
    assert.deepEqual(called(calls, "get_stock_page").at(-1).args, { warehouseId: one.id, search: null, limit: 50, offset: 0, indicators: false });
    // The indicators are asked once the filter's page has drawn.
    assert.deepEqual(
      await eventually(() => called(calls, "get_stock_summary").at(-1)?.args, (args) => args?.warehouseId === one.id && args?.search === null),
      { warehouseId: one.id, search: null },
    );
    await main.getByLabel("Recherche").fill("zzz-aucun");
    await main.getByText("Aucun stock enregistré. Créez une entrée pour commencer.").waitFor();
    assert.deepEqual(called(calls, "get_stock_page").at(-1).args, { warehouseId: one.id, search: "zzz-aucun", limit: 50, offset: 0, indicators: false });
    // The indicators are asked once the filter's page has drawn.
    assert.deepEqual(
      await eventually(() => called(calls, "get_stock_summary").at(-1)?.args, (args) => args?.warehouseId === one.id && args?.search === "zzz-aucun"),
      { warehouseId: one.id, search: "zzz-aucun" },
    );
    // The screen reads a page of the levels, never the whole list, nor the whole catalogue.
    assert.deepEqual(called(calls, "get_stock"), []);
    assert.deepEqual(called(calls, "list_items"), []);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("writes a big shop's stock value with two decimals, inside its card at both window sizes", async () => {
    const database = join(env.data_dir, "orvanta.db");
    const sql = (statement) => execFileSync("sqlite3", [database, statement], { encoding: "utf8" }).trim();
    const kept = sql("SELECT id || '|' || quantity || '|' || average_cost FROM stock_items ORDER BY id;").split("\n");
    // Thousands of units at costs with many decimals: their sum carries float noise.
    sql("UPDATE stock_items SET quantity = 161237 + id, average_cost = 30861.0073 + id / 7.0;");
    try {
      const { page, main } = await env.open("/stock");
      await main.getByRole("heading", { name: "Vue d’ensemble du stock" }).waitFor();
      const levels = await env.call("get_stock", { warehouseId: null, search: null });
      await expect_indicators(page, levels);
      assert.match(await indicator(page, "Valeur indicative"), /^\d{1,3}( \d{3}){3,} ?,\d\d DA$/);
      for (const size of [{ width: 1366, height: 768 }, { width: 1024, height: 600 }]) {
        await page.setViewportSize(size);
        const fit = await page.locator(".bo-indicator", { hasText: "Valeur indicative" }).evaluate((card) => {
          const value = card.querySelector(".bo-indicator-value");
          const inner = card.getBoundingClientRect();
          const range = document.createRange();
          range.selectNodeContents(value);
          const drawn = range.getBoundingClientRect();
          return { overflow: value.scrollWidth - value.clientWidth, inside: drawn.left >= inner.left && drawn.right <= inner.right, lines: range.getClientRects().length };
        });
        assert.deepEqual([fit.overflow <= 0, fit.inside, fit.lines], [true, true, 1], `${size.width}×${size.height}: ${JSON.stringify(fit)}`);
      }
      await page.close();
    } finally {
      for (const row of kept) {
        const [id, quantity, cost] = row.split("|");
        sql(`UPDATE stock_items SET quantity = ${quantity}, average_cost = ${cost} WHERE id = ${id};`);
      }
    }
  });

  it("pages through many levels from a row's place, the same rows in the same order both ways, the indicators read once, in French and in Arabic", async () => {
    const database = join(env.data_dir, "orvanta.db");
    const sql = (statement) => execFileSync("sqlite3", [database, statement], { encoding: "utf8" }).trim();
    // 130 products under four names, most of them in two warehouses: ties of a name and of a product.
    sql(`WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 130)
         INSERT INTO items (designation, reference) SELECT 'Zz page ' || (x % 4), 'ZP-' || x FROM n;
         INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost)
           SELECT w.id, i.id, i.id % 7 + 10 * w.id, 2.5 FROM items i, warehouses w WHERE i.reference LIKE 'ZP-%' AND w.status = 'active' AND (w.is_default = 1 OR i.id % 3 = 0);`);
    try {
      const levels = await env.call("get_stock", { warehouseId: null, search: "Zz page" });
      const order = [...levels].sort((a, b) => (a.designation < b.designation ? -1 : a.designation > b.designation ? 1 : a.itemId - b.itemId || a.warehouseId - b.warehouseId));
      assert.ok(order.length > 150, `${order.length} levels`);
      assert.ok(new Set(order.map((level) => level.warehouseId)).size > 1, "levels in two warehouses");
      // A row as a person tells it apart: its product's designation and reference, and its quantity,
      // which differs from one warehouse to the other.
      const row_of = (level) => [level.designation, level.reference, units.format(level.quantity)];
      const expected = (from, to) => order.slice(from, to).map(row_of);
      const last = Math.floor((order.length - 1) / 50) * 50;
      const place = (level) => ({ designation: level.designation, itemId: level.itemId, warehouseId: level.warehouseId });
      const seen = {};
      for (const language of ["fr", "ar"]) {
        const words = pager_words(language);
        const { page, main, calls, faults } = await env.open("/stock", { language });
        await main.getByRole("heading", { name: "Vue d’ensemble du stock" }).waitFor();
        assert.equal(await page.evaluate(() => document.documentElement.dir), language === "ar" ? "rtl" : "ltr");
        await main.getByLabel("Recherche").fill("Zz page");
        const pages = [];
        const shown = async (from, to) => {
          const want = expected(from, to);
          await page.waitForFunction(
            ([rows, reference]) => {
              const cells = [...document.querySelectorAll(".data-table tbody tr")].map((row) => row.querySelectorAll("td")[1]?.textContent);
              return cells.length === rows && cells[0] === reference;
            },
            [want.length, want[0][1]],
          );
          const got = await page.locator(".data-table tbody tr").evaluateAll((rows) => rows.map((row) => [0, 1, 3].map((at) => row.querySelectorAll("td")[at].textContent)));
          assert.deepEqual(got, want, `${language}: the page at ${from}`);
          pages.push(got);
        };
        const span = async (from, to) => assert.equal(plain(await pager.locator(".pager-span").innerText()), `${from + 1}–${to} ${words.of} ${order.length}`, language);
        const pager = main.locator("nav.pager");
        await shown(0, 50);
        await span(0, 50);
        await page.waitForFunction((references) => document.querySelector(".bo-indicator .bo-indicator-value")?.textContent?.replace(/\s/g, "") === references, String(order.length));
        // The start of the list on the side the text starts from, each arrow pointing where its
        // button moves.
        const start = language === "ar" ? "right" : "left";
        const end = language === "ar" ? "left" : "right";
        assert.deepEqual(await pager_arrows(pager), [
          { name: words.first, side: start, points: start },
          { name: words.previous, side: start, points: start },
          { name: words.next, side: end, points: end },
          { name: words.last, side: end, points: end },
        ]);
        await pager.getByRole("button", { name: words.next, exact: true }).click();
        await shown(50, 100);
        await span(50, 100);
        assert.deepEqual(called(calls, "get_stock_page").at(-1).args, { warehouseId: null, search: "Zz page", limit: 50, offset: 50, indicators: false, after: place(order[49]) });
        await pager.getByRole("button", { name: words.last, exact: true }).click();
        await shown(last, order.length);
        await span(last, order.length);
        assert.deepEqual(called(calls, "get_stock_page").at(-1).args, { warehouseId: null, search: "Zz page", limit: order.length - last, offset: last, indicators: false, fromEnd: true });
        await pager.getByRole("button", { name: words.previous, exact: true }).click();
        await shown(last - 50, last);
        await span(last - 50, last);
        assert.deepEqual(called(calls, "get_stock_page").at(-1).args, { warehouseId: null, search: "Zz page", limit: 50, offset: last - 50, indicators: false, before: place(order[last]) });
        await pager.getByRole("button", { name: words.first, exact: true }).click();
        await shown(0, 50);
        await span(0, 50);
        // One summary for the filter, whatever the pages turned.
        assert.equal(called(calls, "get_stock_summary").filter((call) => call.args.search === "Zz page").length, 1);
        assert.deepEqual(faults, []);
        seen[language] = pages;
        await page.close();
      }
      // The Arabic pages hold what the French ones hold, row for row.
      assert.deepEqual(seen.ar, seen.fr);
    } finally {
      sql("DELETE FROM stock_items WHERE item_id IN (SELECT id FROM items WHERE reference LIKE 'ZP-%'); DELETE FROM items WHERE reference LIKE 'ZP-%';");
    }
  });

  it("shows the demo load's own text and keeps it", async () => {
    const { page, main } = await env.open("/stock");
    await main.getByRole("button", { name: "Charger les démos" }).click();
    const box = page.locator(".status-success");
    await box.waitFor();
    assert.match(await box.innerText(), /démonstration/);
    await page.close();
  });
});

describe("stock forms", { timeout: 180_000 }, () => {
  it("refuses an entry of a lot-tracked product without its lot number, then books it with the cost rule", async () => {
    const lot_item = items.find((item) => item.trackingMode === "lot");
    assert.ok(lot_item, "the demo stock has a lot-tracked product");
    const { page, main, calls, faults } = await env.open("/stock");
    await main.getByRole("button", { name: "Entrée", exact: true }).click();
    const dialog = main.getByRole("dialog", { name: "Nouvelle entrée" });
    await dialog.getByLabel("Produit").selectOption({ label: `${lot_item.designation} — lot` });
    await dialog.getByLabel("Quantité").fill("2");
    await dialog.getByRole("button", { name: "Valider le mouvement" }).click();
    await page.waitForTimeout(300);
    assert.equal(called(calls, "create_stock_entry").length, 0);
    assert.equal(await dialog.isVisible(), true);
    await dialog.getByLabel("Numéro de lot").fill("LOT-E2E-1");
    await dialog.getByLabel("Référence").fill("E2E-ENTREE-LOT");
    await dialog.getByRole("button", { name: "Valider le mouvement" }).click();
    await dialog.waitFor({ state: "detached" });
    const [create] = called(calls, "create_stock_entry");
    assert.equal(create.args.input.movementType, "entry");
    assert.equal(create.args.input.warehouseId, warehouses[0].id);
    assert.deepEqual(create.args.input.lines[0], {
      itemId: lot_item.id,
      variantId: null,
      sku: null,
      quantity: 2,
      lotNumber: "LOT-E2E-1",
      serialNumber: null,
      unitCost: lot_item.purchaseCost || lot_item.unitPriceHt || 0,
    });
    assert.equal(called(calls, "validate_stock_movement").length, 1);
    await main.getByRole("button", { name: "Mouvements", exact: true }).click();
    await page.waitForURL(/\/stock\/movements$/);
    const row = page.locator("tbody tr", { hasText: "E2E-ENTREE-LOT" });
    await row.waitFor();
    assert.deepEqual((await row.locator("td").allInnerTexts()).slice(1, 5).map(plain), ["Entrée", create.args.input.movementDate, "1", "Validé"]);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("validates the kept draft when a refused exit is sent again unchanged, and makes a new draft once changed", async () => {
    const item = items.find((entry) => entry.trackingMode === "none");
    const { page, main, calls } = await env.open("/stock");
    await main.getByRole("button", { name: "Sortie", exact: true }).click();
    const dialog = main.getByRole("dialog", { name: "Nouvelle sortie" });
    await dialog.getByLabel("Produit").selectOption({ label: `${item.designation} — sans suivi` });
    await dialog.getByLabel("Quantité").fill("99999");
    const send = dialog.getByRole("button", { name: "Valider le mouvement" });
    await send.click();
    await page.locator(".bo-page > .status-error").waitFor();
    await send.click();
    await until(() => called(calls, "validate_stock_movement").length === 2);
    await page.locator(".bo-page > .status-error").waitFor();
    assert.equal(called(calls, "create_stock_exit").length, 1);
    assert.equal(called(calls, "validate_stock_movement").length, 2);
    const draft = (await env.call("list_stock_movements")).filter((movement) => movement.status === "draft");
    assert.equal(draft.length, 1);
    await dialog.getByLabel("Quantité").fill("99998");
    await send.click();
    await until(() => called(calls, "validate_stock_movement").length === 3);
    assert.equal(called(calls, "create_stock_exit").length, 2);
    assert.equal(await dialog.isVisible(), true);
    await page.close();
  });

  it("sends no transfer with the same warehouse on both sides", async () => {
    const { page, main, calls } = await env.open("/stock/transfers");
    await main.getByRole("heading", { name: "Transferts entre entrepôts" }).waitFor();
    await main.getByText("Aucun transfert enregistré.").waitFor();
    await main.getByRole("button", { name: "Nouveau transfert" }).click();
    const dialog = main.getByRole("dialog", { name: "Nouveau transfert" });
    const source = await dialog.getByLabel("Entrepôt source").inputValue();
    await dialog.getByLabel("Entrepôt destination").selectOption(source);
    await dialog.getByRole("button", { name: "Valider le transfert" }).click();
    await page.waitForTimeout(300);
    assert.equal(called(calls, "create_stock_transfer").length, 0);
    assert.equal(await dialog.isVisible(), true);
    await page.close();
  });

  it("keeps a deactivated warehouse listed as inactive, with the button to activate it", async () => {
    const { page, main, calls } = await env.open("/stock/warehouses");
    await main.getByRole("button", { name: "Nouvel entrepôt" }).click();
    const dialog = main.getByRole("dialog", { name: "Nouvel entrepôt" });
    await dialog.getByLabel("Code").fill("E2E-W");
    await dialog.getByLabel("Nom").fill("Dépôt de test");
    await dialog.getByLabel("Adresse").fill("");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(called(calls, "create_warehouse")[0].args.input, { code: "E2E-W", name: "Dépôt de test", address: null, manager: null, phone: null, isDefault: false });
    // The till, reached without reloading the page, offers the new warehouse: its register reads
    // the list each time it is shown.
    await page.getByRole("link", { name: "POS / Caisse" }).click();
    const register = page.getByLabel("Entrepôt de la caisse");
    const offered = await eventually(
      () => register.locator("option").allTextContents(),
      (texts) => texts.some((text) => text.includes("Dépôt de test")),
    );
    assert.ok(offered.some((text) => text.includes("Dépôt de test")), offered.join(" | "));
    await page.goBack();
    await main.getByRole("button", { name: "Nouvel entrepôt" }).waitFor();
    const row = page.locator("tbody tr", { hasText: "E2E-W" });
    await row.getByRole("button", { name: "Désactiver", exact: true }).click();
    await row.getByRole("button", { name: "Activer", exact: true }).waitFor();
    assert.equal(plain(await row.locator("td").nth(4).innerText()), "Inactif", await row.innerText());
    assert.deepEqual(called(calls, "set_warehouse_status")[0].args.status, "inactive");
    assert.ok(called(calls, "list_warehouses").length >= 2, "the warehouse list is read again");
    await page.close();
  });

  it("saves the settings", async () => {
    const { page, main, calls } = await env.open("/stock/settings");
    await main.getByLabel("Méthode de valorisation").selectOption({ label: "Coût standard" });
    await main.getByLabel("Autoriser temporairement les sorties négatives").check();
    await main.getByRole("button", { name: "Enregistrer les paramètres" }).click();
    await main.getByText("Paramètres stock enregistrés.").waitFor();
    assert.equal(called(calls, "update_stock_settings")[0].args.settings.costingMethod, "standard");
    const stored = await env.call("get_stock_settings");
    assert.equal(stored.costingMethod, "standard");
    assert.equal(stored.allowNegativeStock, true);
    await page.close();
  });
});

describe("stock movements history", { timeout: 180_000 }, () => {
  it("shows the first page of the movements, newest first, then the next one", async () => {
    // Enough drafts, dated before every other movement of the shop, for a second page.
    const [item] = items;
    for (let day = 1; day <= 55; day += 1) {
      await env.call("create_stock_entry", {
        input: { reference: `E2E-HIST-${day}`, movementType: "entry", warehouseId: warehouses[0].id, movementDate: `2020-01-${String((day % 28) + 1).padStart(2, "0")}`, notes: null, lines: [{ itemId: item.id, quantity: 1, unitCost: 0 }] },
      });
    }
    const whole = await env.call("list_stock_movements");
    assert.ok(whole.length > 50 && whole.length <= 100, `${whole.length} movements fill two pages`);
    const references = async (page) => (await page.locator(".data-table tbody tr").evaluateAll((rows) => rows.map((row) => row.querySelector("td").textContent)));
    const { page, main, calls, faults } = await env.open("/stock/movements");
    await main.getByRole("heading", { name: "Mouvements de stock" }).waitFor();
    await page.waitForFunction(() => document.querySelectorAll(".data-table tbody tr").length === 50);
    assert.deepEqual(await references(page), whole.slice(0, 50).map((movement) => movement.reference));
    assert.equal(plain(await main.locator(".pager-span").innerText()), `1–50 sur ${whole.length}`);
    await main.getByRole("button", { name: "Suivant" }).click();
    await page.waitForFunction((rows) => document.querySelectorAll(".data-table tbody tr").length === rows, whole.length - 50);
    assert.deepEqual(await references(page), whole.slice(50).map((movement) => movement.reference));
    assert.equal(plain(await main.locator(".pager-span").innerText()), `51–${whole.length} sur ${whole.length}`);
    assert.deepEqual(
      called(calls, "list_stock_movements_paginated").map((call) => call.args),
      [{ limit: 50, offset: 0 }, { limit: 50, offset: 50 }],
    );
    // The tab reads its page, never the whole history, nor the dashboard's figures.
    assert.deepEqual(called(calls, "list_stock_movements"), []);
    assert.deepEqual(called(calls, "get_dashboard_stats"), []);
    assert.deepEqual(faults, []);
    await page.close();

    // In Arabic, the same pages under the translated pager.
    const arabic = await env.open("/stock/movements", { language: "ar" });
    await arabic.page.waitForFunction(() => document.querySelectorAll(".data-table tbody tr").length === 50);
    assert.equal(await arabic.page.evaluate(() => document.documentElement.dir), "rtl");
    assert.deepEqual(await references(arabic.page), whole.slice(0, 50).map((movement) => movement.reference));
    assert.match(plain(await arabic.main.locator(".pager-span").innerText()), / من /);
    await arabic.main.getByRole("button", { name: "التالي", exact: true }).click();
    await arabic.page.waitForFunction((rows) => document.querySelectorAll(".data-table tbody tr").length === rows, whole.length - 50);
    assert.deepEqual(await references(arabic.page), whole.slice(50).map((movement) => movement.reference));
    assert.deepEqual(called(arabic.calls, "list_stock_movements"), []);
    assert.deepEqual(arabic.faults, []);
    await arabic.page.close();
  });
});

describe("the stock demonstration on a live shop", { timeout: 120_000 }, () => {
  it("is not offered once the shop has a client, as the dashboard's demo card is not", async () => {
    await env.call("create_client", {
      input: { contactName: "Client réel", companyName: null, phone: null, address: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
    });
    const { page, main, faults } = await env.open("/stock");
    await main.getByRole("button", { name: "Entrée", exact: true }).waitFor();
    // Every read of the screen answered: what decides the offer is known.
    await page.waitForLoadState("networkidle");
    assert.equal(await main.getByRole("button", { name: "Charger les démos" }).count(), 0);
    assert.deepEqual(faults, []);
    await page.close();
  });
});
