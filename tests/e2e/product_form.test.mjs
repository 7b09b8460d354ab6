// The product form against the real core, its reference lists served by the marketplace stand-in:
// a new product with its category mapping, price, generated barcode and a stock quantity; saves
// whose stock step is refused, pressed again, never make a second product or a second entry.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser } from "./support.mjs";
import { new_item, open_screen, start_shop } from "./support_parties.mjs";

let browser;
let shop;

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

function form_of(page) {
  return page.getByRole("dialog", { name: "Nouveau produit" });
}

async function products_named(name) {
  return (await shop.call("list_items")).filter((item) => item.designation === name);
}

async function movements_of(item_id) {
  return (await shop.call("list_stock_movements")).filter((movement) => movement.lines.some((line) => line.itemId === item_id));
}

async function fill_basics(form, name) {
  await form.getByLabel("Nom du produit").fill(name);
  await form.getByLabel("Catégorie principale").selectOption({ label: "Plaquettes de frein" });
}

describe("product form", { timeout: 300_000 }, () => {
  it("on an empty catalogue refreshes the reference lists, then saves a mapped product with its barcode, price and validated stock", async () => {
    const { page, watch } = await open_screen(browser, shop, "/items?new=1");
    const form = form_of(page);
    await form.waitFor();
    assert.equal(await form.locator(".dialog-description").textContent(), "Produits");
    await form.getByText("Données de référence actualisées avec succès.").waitFor();
    assert.equal(shop.marketplace.log.filter((line) => line.endsWith("/catalog/referential")).length, 1);
    await form.getByLabel("Catégorie principale").locator("option", { hasText: "Filtres à huile" }).waitFor({ state: "attached" });
    assert.ok(watch.logs.some((line) => line.includes("référentiel produit chargé")), `console: ${watch.logs.join(" | ")}`);

    await form.getByLabel("Nom du produit").fill("Filtre à huile Clio");
    assert.match(await form.getByText(/Aucun mapping marketplace trouvé/).textContent(), /Synchronisez le référentiel/);
    await form.getByLabel("Catégorie principale").selectOption({ label: "Filtres à huile" });
    await form.getByText("Mapping automatique par slug : filtres-a-huile").waitFor();
    assert.equal(await form.getByLabel("Catégorie marketplace").inputValue(), "1");

    await form.getByLabel("Marque du véhicule compatible").selectOption({ label: "Renault" });
    await form.getByLabel("Modèle compatible").locator("option", { hasText: "Clio (2005-2012)" }).waitFor({ state: "attached" });
    await form.getByLabel("Modèle compatible").selectOption({ label: "Clio (2005-2012)" });
    assert.equal(await form.getByLabel("Année début").inputValue(), "2005");
    await form.getByLabel("Moteur").selectOption({ label: "1.5 dCi (K9K) — 1461 cm³ — 85 ch" });

    await form.getByLabel("Valeur").fill("1500");
    await form.getByRole("button", { name: "Générer", exact: true }).click();
    const barcode = await form.getByLabel("Code à barres").inputValue();
    assert.match(barcode, /^20\d{11}$/);
    // IFU is the fresh company's regime: only 0 % can be chosen.
    assert.deepEqual(await form.getByLabel("Taux TVA").locator("option").evaluateAll((options) => options.map((o) => o.disabled)), [true, true, false]);
    assert.equal(await form.getByLabel("Entrepôt").inputValue(), "1");
    await form.getByLabel("Quantité à ajouter au stock").fill("5");
    await form.getByLabel("Coût unitaire").fill("900");
    await form.getByLabel("Référence du mouvement").fill("  BL-0001 ");
    await form.getByRole("button", { name: "Enregistrer" }).click();
    await form.waitFor({ state: "detached" });

    const [saved] = await products_named("Filtre à huile Clio");
    assert.equal(saved.barcode, barcode);
    assert.equal(saved.unitPriceHt, 1500);
    assert.equal(saved.taxRate, 0);
    assert.equal(saved.categoryId, 1);
    assert.equal(saved.localStock, 5);
    assert.equal(saved.marketplace.marketplaceCategoryId, 1);
    assert.equal(saved.marketplace.marketplaceCategorySlug, "filtres-a-huile");
    assert.deepEqual(
      saved.marketplace.vehicleCompatibilities.map((c) => [c.vehicleMakeId, c.vehicleModelId, c.vehicleEngineId, c.displacement]),
      [[21, 31, 41, "1461"]],
    );
    const movements = await movements_of(saved.id);
    assert.equal(movements.length, 1);
    assert.equal(movements[0].status, "validated");
    assert.equal(movements[0].reference, "BL-0001");
    assert.deepEqual(
      movements[0].lines.map((line) => [line.quantity, line.unitCost]),
      [[5, 900]],
    );
    assert.deepEqual(watch.faults, []);
    await page.close();
  });

  it("a refused stock entry, pressed twice, keeps one product; a changed reference then enters the stock once", async () => {
    const taken = await shop.call("create_item", { input: new_item("Référence prise") });
    await shop.call("create_stock_entry", {
      input: {
        reference: "BL-DUP", movementType: "entry", warehouseId: 1, movementDate: "2026-12-16", notes: null,
        lines: [{ itemId: taken, variantId: null, sku: null, quantity: 1, lotNumber: null, serialNumber: null, unitCost: 0 }],
      },
    });
    const { page } = await open_screen(browser, shop, "/items?new=1");
    const form = form_of(page);
    await form.getByLabel("Catégorie principale").locator("option", { hasText: "Plaquettes de frein" }).waitFor({ state: "attached" });
    await fill_basics(form, "Plaquette double");
    await form.getByLabel("Quantité à ajouter au stock").fill("3");
    await form.getByLabel("Référence du mouvement").fill("BL-DUP");
    const error = form.locator(".parties-error");
    for (let press = 0; press < 2; press += 1) {
      await form.getByRole("button", { name: "Enregistrer" }).click();
      await error.waitFor();
      assert.match(await error.textContent(), /UNIQUE|BL-DUP|référence/i);
      await form.getByRole("button", { name: "Enregistrer" }).and(page.locator(":enabled")).waitFor();
    }
    assert.equal((await products_named("Plaquette double")).length, 1);

    await form.getByLabel("Référence du mouvement").fill("BL-NEW");
    await form.getByRole("button", { name: "Enregistrer" }).click();
    await form.waitFor({ state: "detached" });
    const saved = await products_named("Plaquette double");
    assert.equal(saved.length, 1);
    assert.equal(saved[0].localStock, 3);
    assert.deepEqual((await movements_of(saved[0].id)).map((m) => [m.reference, m.status]), [["BL-NEW", "validated"]]);
    await page.close();
  });

  it("a refused validation, saved again, validates the entry already made instead of recording a second one", async () => {
    const { page } = await open_screen(browser, shop, "/items?new=1");
    let refusals = 1;
    await page.route("**/ipc/validate_stock_movement", (route) => {
      if (refusals-- > 0) return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ error: "Validation impossible pour le test." }) });
      return route.continue();
    });
    const form = form_of(page);
    await form.getByLabel("Catégorie principale").locator("option", { hasText: "Plaquettes de frein" }).waitFor({ state: "attached" });
    await fill_basics(form, "Disque validé une fois");
    await form.getByLabel("Quantité à ajouter au stock").fill("2");
    await form.getByRole("button", { name: "Enregistrer" }).click();
    await form.getByText("Validation impossible pour le test.").waitFor();
    const [made] = await products_named("Disque validé une fois");
    assert.deepEqual((await movements_of(made.id)).map((m) => m.status), ["draft"]);

    await form.getByRole("button", { name: "Enregistrer" }).click();
    await form.waitFor({ state: "detached" });
    const saved = await products_named("Disque validé une fois");
    assert.equal(saved.length, 1);
    assert.equal(saved[0].localStock, 2);
    assert.deepEqual((await movements_of(saved[0].id)).map((m) => m.status), ["validated"]);
    await page.close();
  });

  it("shows the core’s refusal under the form and stays open; in Arabic « Générer » stays French", async () => {
    const { page } = await open_screen(browser, shop, "/items?new=1");
    const form = form_of(page);
    await form.getByLabel("Nom du produit").fill("Sans catégorie");
    await form.getByRole("button", { name: "Enregistrer" }).click();
    await form.getByText("La catégorie principale est obligatoire pour un produit Miravex").waitFor();
    assert.equal((await products_named("Sans catégorie")).length, 0);

    await page.evaluate(() => window.localStorage.setItem("orvanta.lang", "ar"));
    await page.goto(`${shop.server.origin}/items?new=1`);
    const arabic = page.getByRole("dialog", { name: "منتج جديد" });
    await arabic.waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.equal(await arabic.getByRole("button", { name: "Générer", exact: true }).count(), 1);
    assert.equal(await arabic.locator("option", { hasText: "اختر أولاً ماركة المركبة المتوافقة" }).count(), 1);
    await page.evaluate(() => window.localStorage.setItem("orvanta.lang", "fr"));
    await page.close();
  });
});
