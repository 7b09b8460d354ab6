// Variants made by the product form key their attributes by the catalogue attribute's id: the till
// and the invoice line (hence the printed invoice) show the attribute names, never the ids.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser } from "./support.mjs";
import { REFERENTIAL, open_screen, start_shop } from "./support_parties.mjs";

const ATTRIBUTES = [
  { id: 3, name: "Couleur", categories: [{ id: 2, usage: "variant" }], values: [{ id: 31, value: "Rouge" }, { id: 32, value: "Bleu" }] },
  { id: 7, name: "Taille", categories: [{ id: 2, usage: "variant" }], values: [{ id: 71, value: "16" }, { id: 72, value: "17" }] },
];
const LABEL = "Couleur: Rouge · Taille: 16";

let browser;
let shop;
let cashier;

before(async () => {
  browser = await launch_browser();
  shop = await start_shop({ referential: { ...REFERENTIAL, attributes: ATTRIBUTES } });
  await shop.call("sync_catalog_referential", { lang: null });
  const item = await shop.call("create_item", {
    input: {
      reference: "PL-V", designation: "Plaquettes sport", description: null, unitPriceHt: 1000, unit: "pièce", taxRate: 19,
      specialTaxId: null, prices: [], minQty: 1, categoryId: 2,
      marketplace: {
        marketplaceCategoryId: 2,
        attributes: { 3: ["Rouge"], 7: ["16"] },
        variants: [{ attributes: { 3: ["Rouge"], 7: ["16"] }, sku: "PL-V-1", price: 1000, taxRate: 19, quantity: 0 }],
        replaceVariants: true,
      },
    },
  });
  const [product] = await shop.call("list_invoice_products", { query: { search: "PL-V", includeOutOfStock: true, includeServices: true, limit: 5 } });
  const [variant] = product.variants;
  const [warehouse] = await shop.call("list_warehouses", { includeInactive: false });
  const movement = await shop.call("create_stock_entry", {
    input: {
      reference: null, movementType: "entry", warehouseId: warehouse.id, movementDate: "2026-01-05", notes: null,
      lines: [{ itemId: item, variantId: variant.id, sku: variant.sku, quantity: 5, lotNumber: null, serialNumber: null }],
    },
  });
  await shop.call("validate_stock_movement", { id: movement });
  await shop.call("create_client", { input: { contactName: "Karim Benali", companyName: "SARL Atlas" } });
  shop.sql("INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'item', id, 'srv-' || id FROM items;");
  cashier = await shop.call("get_pos_cashier_user");
  await shop.call("open_cashier_session", { input: { cashierUserId: cashier, warehouseId: warehouse.id, openingCash: 0 } });
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

describe("variant labels", { timeout: 120_000 }, () => {
  it("the till's variant choice and cart line name the attributes", async () => {
    const { page, watch } = await open_screen(browser, shop, "/pos");
    const box = page.getByRole("searchbox", { name: "Produits disponibles" });
    await box.fill("PL-V");
    await page.getByRole("option", { name: /Plaquettes sport/ }).waitFor();
    await box.press("Enter");
    const choice = page.getByRole("button", { name: new RegExp(LABEL) });
    await choice.waitFor();
    await choice.click();
    const line = page.locator(".pos-lines li small");
    await line.waitFor();
    assert.equal(await line.textContent(), `${LABEL} · SKU: PL-V-1`);
    assert.deepEqual(watch.faults ?? [], []);
    await page.close();
  });

  it("the invoice line's designation, saved on the invoice, names the attributes", async () => {
    const { page } = await open_screen(browser, shop, "/invoices?new=1");
    await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor();
    await page.getByLabel("Client").selectOption({ label: "SARL Atlas" });
    const search = page.getByLabel("Rechercher un produit, une référence ou un code-barres").first();
    await search.fill("PL-V");
    await page.getByRole("option").filter({ hasText: "Plaquettes sport" }).locator("button").click();
    const choice = page.getByLabel("Variante");
    await choice.selectOption(await choice.locator("option", { hasText: "PL-V-1" }).getAttribute("value"));
    const designation = `Plaquettes sport — ${LABEL}`;
    await page.waitForFunction((text) => [...document.querySelectorAll("input")].some((input) => input.value === text), designation);
    await page.getByRole("button", { name: "Enregistrer le brouillon" }).click();
    await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor({ state: "detached" });
    const [saved] = await shop.call("list_documents", { docType: "invoice" });
    assert.equal(saved.lines[0].designation, designation);
    await page.close();
  });
});
