// The products screen against the real core: paging footer and buttons, sort flips, a selection kept
// across pages and its clearing, bulk summaries with their failure lines, tax texts in both fiscal
// regimes, the preview card and Arabic.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser } from "./support.mjs";
import { new_item, open_screen, start_shop } from "./support_parties.mjs";

let browser;
let shop;
const ids = {};

const name_of = (n) => `Produit ${String(n).padStart(2, "0")}`;

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
  ids.tax = await shop.call("create_tax_rate", { rate: 5, label: "TIC", taxType: "simple", brackets: [] });
  for (let n = 1; n <= 57; n += 1) {
    const extra = {};
    if (n === 3) {
      extra.specialTaxId = ids.tax;
      extra.prices = [
        { label: "par défaut", amount: 100, currencyCode: "DZD", isDefault: true },
        { label: "Gros", amount: 80, currencyCode: "DZD", isDefault: false },
      ];
      extra.description = "Filtre à huile pour moteur diesel";
    }
    ids[n] = await shop.call("create_item", { input: new_item(name_of(n), { reference: `REF-${n}`, ...extra }) });
  }
  // Products reach the shop's scope once the marketplace knows them.
  shop.sql("INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;");
  for (const [n, quantity] of [[5, 50], [10, 20]]) {
    const movement = await shop.call("create_stock_entry", {
      input: {
        reference: null, movementType: "entry", warehouseId: 1, movementDate: "2026-12-16", notes: null,
        lines: [{ itemId: ids[n], variantId: null, sku: null, quantity, lotNumber: null, serialNumber: null, unitCost: 10 }],
      },
    });
    await shop.call("validate_stock_movement", { id: movement });
  }
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

const footer = (page) => page.locator(".parties-range");
const first_names = async (page, count) => (await page.locator("tbody tr td:nth-child(3) .parties-strong").allTextContents()).slice(0, count);

describe("products screen", { timeout: 300_000 }, () => {
  it("pages through 57 products 25 at a time, highest stock first, with the footer and its buttons", async () => {
    const { page, watch } = await open_screen(browser, shop, "/items");
    await page.getByRole("main").getByRole("heading", { name: "Produits & prestations" }).waitFor();
    await footer(page).waitFor();
    assert.equal(await footer(page).textContent(), "1–25 sur 57 produits");
    assert.deepEqual(await first_names(page, 2), [name_of(5), name_of(10)]);
    const button = (name) => page.getByRole("button", { name, exact: true });
    assert.deepEqual(
      await Promise.all(["Première page", "Page précédente", "Page suivante", "Dernière page"].map((name) => button(name).isDisabled())),
      [true, true, false, false],
    );
    await button("Dernière page").click();
    await page.getByText("51–57 sur 57 produits").waitFor();
    assert.equal(await page.locator(".parties-page-number").textContent(), "Page 3 / 3");
    assert.deepEqual(
      await Promise.all(["Première page", "Page précédente", "Page suivante", "Dernière page"].map((name) => button(name).isDisabled())),
      [false, false, true, true],
    );
    assert.equal(await page.locator("tbody tr").count(), 7);
    await page.getByLabel("Produits par page").selectOption("10");
    await page.getByText("1–10 sur 57 produits").waitFor();
    assert.deepEqual(watch.faults, []);
    await page.close();
  });

  it("sorts by name A to Z, then Z to A, with the tooltips of the sorted column", async () => {
    const { page } = await open_screen(browser, shop, "/items");
    await footer(page).waitFor();
    const stock_head = page.getByRole("button", { name: "Stock local" });
    assert.equal(await stock_head.getAttribute("title"), "Tri croissant");
    const name_head = page.getByRole("button", { name: "Nom du produit" });
    assert.equal(await name_head.getAttribute("title"), "Trier cette colonne");
    await page.getByRole("button", { name: "Page suivante" }).click();
    await page.getByText("26–50 sur 57 produits").waitFor();
    await name_head.click();
    await page.getByText("1–25 sur 57 produits").waitFor();
    await page.waitForFunction(() => document.querySelector("tbody tr .parties-strong")?.textContent === "Produit 01");
    assert.equal(await name_head.getAttribute("title"), "Tri décroissant");
    await name_head.click();
    await page.waitForFunction(() => document.querySelector("tbody tr .parties-strong")?.textContent === "Produit 57");
    assert.equal(await name_head.getAttribute("title"), "Tri croissant");
    await page.close();
  });

  it("keeps a selection across pages, and a scope change or « Annuler » empties it", async () => {
    const { page } = await open_screen(browser, shop, "/items");
    await footer(page).waitFor();
    await page.getByLabel(`Sélectionner ${name_of(5)}`).check();
    await page.getByLabel(`Sélectionner ${name_of(10)}`).check();
    await page.getByRole("button", { name: "Page suivante" }).click();
    await page.getByText("26–50 sur 57 produits").waitFor();
    await page.getByLabel("Sélectionner la page").check();
    await page.getByText("27 sélectionné(s)").waitFor();
    await page.getByRole("button", { name: "Page précédente" }).click();
    await page.getByText("1–25 sur 57 produits").waitFor();
    assert.equal(await page.getByLabel(`Sélectionner ${name_of(5)}`).isChecked(), true);
    assert.equal(await page.getByLabel("Sélectionner la page").isChecked(), false);
    await page.getByLabel("Périmètre").selectOption("all");
    await page.getByText("27 sélectionné(s)").waitFor({ state: "detached" });
    await page.getByLabel(`Sélectionner ${name_of(5)}`).check();
    await page.getByText("1 sélectionné(s)").waitFor();
    await page.getByRole("region", { name: "1 sélectionné(s)" }).getByRole("button", { name: "Annuler" }).click();
    assert.equal(await page.getByText("1 sélectionné(s)").count(), 0);
    await page.close();
  });

  it("a bulk deletion reports its success and its failed id with the reason, then empties the selection", async () => {
    const { page, watch } = await open_screen(browser, shop, "/items");
    await footer(page).waitFor();
    await page.getByLabel(`Sélectionner ${name_of(5)}`).check();
    await page.getByRole("button", { name: "Page suivante" }).click();
    await page.getByText("26–50 sur 57 produits").waitFor();
    const victim = (await first_names(page, 1))[0];
    await page.getByLabel(`Sélectionner ${victim}`).check();
    await page.getByRole("region", { name: "2 sélectionné(s)" }).getByRole("button", { name: "Supprimer" }).click();
    const summary = page.getByRole("status").filter({ hasText: "succès" });
    await summary.waitFor();
    assert.deepEqual(await summary.locator("div").allTextContents(), [
      "1 succès, 1 échec(s).",
      `${ids[5]}: Produit utilisé dans un document ou un mouvement de stock`,
    ]);
    assert.deepEqual(watch.dialogs, [
      "Confirmer : supprimer définitivement 2 produit(s) ?\n\nCette action concerne uniquement les produits sélectionnés.",
    ]);
    assert.equal(await page.getByText("sélectionné(s)").count(), 0);
    await page.getByText("sur 56 produits").waitFor();
    await page.close();
  });

  it("shows 0 % in IFU mode whatever the stored rate, the stored rate otherwise, the special tax and other prices", async () => {
    const { page } = await open_screen(browser, shop, "/items");
    await page.getByLabel("Rechercher un produit").fill("Produit 03");
    await page.getByText("1–1 sur 1 produits").waitFor();
    const row = page.locator("tbody tr").first();
    assert.equal(await row.locator("td").nth(6).locator("div").first().textContent(), "Non assujetti (IFU) — TVA de base : 0 %");
    assert.equal(await row.locator("td").nth(6).locator("div").nth(1).textContent(), "Taxe spéciale: TIC (configurée)");
    assert.match(await row.locator("td").nth(5).innerText(), /^100,00\sDA\n\+1 autres prix$/);

    await row.getByRole("button", { name: "Aperçu" }).click();
    const card = page.getByRole("dialog", { name: name_of(3) });
    assert.equal(await card.locator("p").first().textContent(), "Filtre à huile pour moteur diesel");
    assert.equal(await card.locator(".parties-box").nth(1).locator(".parties-strong").textContent(), "Non assujetti (IFU) — TVA de base : 0 % · Taxe spéciale: TIC (configurée)");
    assert.deepEqual(
      (await card.locator(".parties-price-list li").allInnerTexts()).map((text) => text.replace(/\s+/g, " ")),
      ["par défaut (par défaut) 100,00 DA", "Gros 80,00 DA"],
    );

    const company = await shop.call("get_company");
    await shop.call("update_company", { input: { ...company, fiscalRegime: "real" } });
    await page.reload();
    await page.getByLabel("Rechercher un produit").fill("Produit 03");
    await page.getByText("1–1 sur 1 produits").waitFor();
    await page.getByText("TVA de base : 19 %").waitFor();
    await shop.call("update_company", { input: { ...company, fiscalRegime: "ifu" } });
    await page.close();
  });

  it("« ?focus= » opens the product form on a product of the shown page, and leaves the address", async () => {
    const { page } = await open_screen(browser, shop, `/items?focus=${ids[10]}`);
    const form = page.getByRole("dialog", { name: "Modifier" });
    await form.waitFor();
    assert.equal(await form.getByLabel("Nom du produit").inputValue(), name_of(10));
    assert.equal(await form.getByText("Stock actuel: 20").count(), 1);
    assert.equal(new URL(page.url()).search, "");
    await page.close();
  });

  it("reads right to left in Arabic", async () => {
    const { page } = await open_screen(browser, shop, "/items");
    await page.evaluate(() => window.localStorage.setItem("orvanta.lang", "ar"));
    await page.reload();
    await page.getByRole("main").getByRole("heading", { name: "المنتجات والخدمات" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.equal(await page.getByLabel("البحث عن منتج").count(), 1);
    await page.evaluate(() => window.localStorage.setItem("orvanta.lang", "fr"));
    await page.close();
  });
});
