// One click, one record: every button that saves, validates or issues is double-clicked, then the
// records are counted through the core. A second command sent before the first had answered
// used to book a movement twice, or make two suppliers, expenses, employees with one NAS …
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { launch_browser, repo_root } from "./support.mjs";
import { open_screen_in, open_till, start_shop } from "./support_parties.mjs";
import { add_client, add_product } from "./support_documents.mjs";

const fr = JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/fr.json`, "utf8"));
const ar = JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/ar.json`, "utf8"));

let browser;
let shop;
let product_id;

before(async () => {
  browser = await launch_browser();
  shop = await start_shop();
  await shop.call("sync_catalog_referential", { lang: "fr" });
  product_id = await add_product(shop.server, { designation: "Plaquette double clic", reference: "PDC-1", price: 1000, stock: 50 });
  await add_client(shop.server, "Client double clic");
});

after(async () => {
  await browser?.close();
  await shop?.stop();
});

const open_in = (language, path) => open_screen_in(browser, shop, language, path);

const count = async (command, args, keep = () => true) => (await shop.call(command, args)).filter(keep).length;
const rows = (sql) => Number(shop.sql(sql).trim());

async function product_form(page, texts, name) {
  await page.getByRole("button", { name: texts.products.newProduct }).click();
  const form = page.getByRole("dialog", { name: texts.items.newItem });
  await form.getByLabel(texts.productForm.name).fill(name);
  await form.getByLabel(texts.productForm.mainCategory).locator("option", { hasText: "Filtres à huile" }).waitFor({ state: "attached" });
  await form.getByLabel(texts.productForm.mainCategory).selectOption({ label: "Filtres à huile" });
  return { scope: form, button: form.getByRole("button", { name: texts.common.save, exact: true }) };
}

async function client_form(page, texts, name) {
  await page.getByRole("button", { name: texts.clients.newClient }).first().click();
  const form = page.getByRole("dialog", { name: texts.clients.newClient });
  await form.getByLabel(texts.clients.contactName).fill(name);
  return { scope: form, button: form.getByRole("button", { name: texts.common.save, exact: true }) };
}

// Each case opens its screen, fills its form up to the button, and counts its records.
const CASES = [
  {
    name: "a stock entry « Valider le mouvement »",
    path: "/stock",
    async fill(page) {
      const main = page.getByRole("main");
      await main.getByRole("button", { name: "Entrée", exact: true }).click();
      const form = main.getByRole("dialog", { name: "Nouvelle entrée" });
      await form.getByLabel("Produit").locator("option", { hasText: "Plaquette double clic" }).waitFor({ state: "attached" });
      await form.getByLabel("Produit").selectOption({ label: "Plaquette double clic — sans suivi" });
      await form.getByLabel("Quantité").fill("5");
      return { scope: form, button: form.getByRole("button", { name: "Valider le mouvement" }) };
    },
    count: async () => [await count("list_stock_movements", {}, (movement) => movement.movementType === "entry"), (await shop.call("list_items")).find((item) => item.id === product_id).localStock],
    // One entry more and 5 more in stock (an entry of 5 used to give +10).
    expect: ([entries, stock]) => [entries + 1, stock + 5],
  },
  {
    name: "a supplier « Enregistrer »",
    path: "/suppliers",
    async fill(page) {
      await page.getByRole("button", { name: "Nouveau fournisseur" }).click();
      const form = page.getByRole("dialog", { name: "Nouveau fournisseur" });
      await form.getByLabel("Raison sociale").fill("Atlas double clic");
      return { scope: form, button: form.getByRole("button", { name: "Enregistrer" }) };
    },
    count: async () => [await count("list_suppliers", { includeInactive: true })],
    expect: ([n]) => [n + 1],
  },
  {
    name: "an expense « Enregistrer »",
    path: "/expenses",
    async fill(page) {
      const main = page.getByRole("main");
      await main.getByRole("button", { name: "Nouvelle dépense" }).first().click();
      const form = main.getByRole("dialog", { name: "Nouvelle dépense" });
      await form.getByLabel("Désignation").fill("Loyer double clic");
      await form.getByLabel("Montant HT").fill("1000");
      return { scope: form, button: form.getByRole("button", { name: "Enregistrer" }) };
    },
    count: async () => [rows("SELECT COUNT(*) FROM expenses")],
    expect: ([n]) => [n + 1],
  },
  {
    name: "an employee « Enregistrer » (one NAS, one employee)",
    path: "/hr",
    async fill(page) {
      const main = page.getByRole("main");
      await main.getByRole("button", { name: "Ajouter un salarié" }).click();
      const form = main.getByRole("dialog", { name: "Ajouter un salarié" });
      await form.getByLabel("Prénom").fill("Nadia");
      await form.getByLabel("Nom", { exact: true }).fill("Double");
      await form.getByLabel("NAS").fill("NAS-DOUBLE-1");
      await form.getByLabel("Poste / fonction").fill("Magasinière");
      await form.getByLabel("Salaire de base").fill("42000");
      return { scope: form, button: form.getByRole("button", { name: "Enregistrer" }) };
    },
    count: async () => [await count("list_employees", { includeInactive: true })],
    expect: ([n]) => [n + 1],
  },
  {
    name: "an account « Enregistrer »",
    path: "/accounting/accounts",
    async fill(page) {
      const main = page.getByRole("main");
      await main.getByRole("button", { name: "Nouveau compte" }).click();
      const form = main.getByRole("dialog", { name: "Nouveau compte" });
      await form.getByLabel("Code").fill("625900");
      await form.getByLabel("Libellé").fill("Frais double clic");
      return { scope: form, button: form.getByRole("button", { name: "Enregistrer" }) };
    },
    count: async () => [rows("SELECT COUNT(*) FROM accounts")],
    expect: ([n]) => [n + 1],
  },
  {
    name: "a client « Enregistrer » (fr)",
    path: "/clients",
    fill: (page) => client_form(page, fr, "Client clic fr"),
    count: async () => [rows("SELECT COUNT(*) FROM clients")],
    expect: ([n]) => [n + 1],
  },
  {
    name: "a client « حفظ » (ar)",
    language: "ar",
    path: "/clients",
    fill: (page) => client_form(page, ar, "Client clic ar"),
    count: async () => [rows("SELECT COUNT(*) FROM clients")],
    expect: ([n]) => [n + 1],
  },
  {
    name: "a product « Enregistrer » (fr)",
    path: "/items",
    fill: (page) => product_form(page, fr, "Produit clic fr"),
    count: async () => [rows("SELECT COUNT(*) FROM items")],
    expect: ([n]) => [n + 1],
  },
  {
    name: "a product « حفظ » (ar)",
    language: "ar",
    path: "/items",
    fill: (page) => product_form(page, ar, "Produit clic ar"),
    count: async () => [rows("SELECT COUNT(*) FROM items")],
    expect: ([n]) => [n + 1],
  },
  {
    name: "an invoice « Émettre la facture »",
    path: "/invoices?new=1",
    async fill(page) {
      await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor();
      await page.getByLabel("Client").selectOption({ label: "Client double clic" });
      await page.getByLabel("Rechercher un produit, une référence ou un code-barres").first().fill("PDC-1");
      await page.getByRole("option").filter({ hasText: "Plaquette double clic" }).locator("button").click();
      return { scope: page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }), button: page.getByRole("button", { name: "Émettre la facture" }) };
    },
    count: async () => [await count("list_documents", { docType: "invoice" }), (await shop.call("list_items")).find((item) => item.id === product_id).localStock],
    // One invoice, issued once: the stock goes down by its one unit.
    expect: ([n, stock]) => [n + 1, stock - 1],
  },
  {
    name: "a quote « Enregistrer »",
    path: "/quotes?new=1",
    async fill(page) {
      const heading = page.getByRole("main").getByRole("heading", { name: "Nouveau devis" });
      await heading.waitFor();
      await page.getByLabel("Client").selectOption({ label: "Client double clic" });
      await page.getByLabel("Désignation").fill("Main d’œuvre");
      return { scope: heading, button: page.getByRole("main").getByRole("button", { name: "Enregistrer", exact: true }) };
    },
    count: async () => [await count("list_documents", { docType: "quote" })],
    expect: ([n]) => [n + 1],
  },
  {
    name: "a delivery note « Enregistrer »",
    path: "/delivery-notes",
    async fill(page) {
      await page.getByRole("button", { name: "Nouveau bon de livraison" }).first().click();
      const form = page.getByRole("dialog", { name: "Nouveau bon de livraison" });
      await form.getByLabel("Client").selectOption({ label: "Client double clic" });
      await form.getByLabel("Nom du produit").fill("Huile en vrac");
      await form.getByLabel("Quantité").fill("2");
      return { scope: form, button: form.getByRole("button", { name: "Enregistrer" }) };
    },
    count: async () => [rows("SELECT COUNT(*) FROM delivery_notes")],
    expect: ([n]) => [n + 1],
  },
  {
    name: "a tax rate « Enregistrer »",
    path: "/taxes",
    async fill(page) {
      await page.getByRole("button", { name: fr.taxRates.newTax }).first().click();
      const form = page.getByRole("dialog", { name: fr.taxRates.dialogTitle });
      await form.getByLabel(fr.taxRates.label, { exact: true }).fill("TIC double clic");
      await form.getByLabel(fr.taxRates.rate, { exact: true }).fill("2");
      return { scope: form, button: form.getByRole("button", { name: fr.taxRates.save, exact: true }) };
    },
    count: async () => [rows("SELECT COUNT(*) FROM tax_rates")],
    expect: ([n]) => [n + 1],
  },
];

describe("one click, one command", { timeout: 600_000 }, () => {
  for (const entry of CASES) {
    it(`${entry.name}: a double-click makes one record`, async () => {
      const { page, watch } = await open_in(entry.language ?? "fr", entry.path);
      const { scope, button } = await entry.fill(page);
      const before_click = await entry.count();
      await button.dblclick();
      await scope.waitFor({ state: "detached" });
      // Room for a second command, had one been sent, to land before counting.
      await page.waitForTimeout(500);
      assert.deepEqual(await entry.count(), entry.expect(before_click));
      assert.deepEqual(watch.faults, []);
      await page.close();
    });
  }

  // The form stays open while the list reloads after the save: a second press then must send
  // nothing, however long the reload takes.
  it("a delivery note « Enregistrer » pressed again while the list reloads makes one record", async () => {
    const { page, watch } = await open_in("fr", "/delivery-notes");
    const { scope, button } = await CASES.find((entry) => entry.path === "/delivery-notes").fill(page);
    const before_click = rows("SELECT COUNT(*) FROM delivery_notes");
    let held = 0;
    await page.route("**/ipc/list_delivery_notes", async (route) => {
      held += 1;
      await new Promise((resolve) => setTimeout(resolve, 1500));
      await route.fallback();
    });
    await button.click();
    for (let tries = 0; rows("SELECT COUNT(*) FROM delivery_notes") === before_click && tries < 100; tries += 1) await page.waitForTimeout(20);
    assert.equal(rows("SELECT COUNT(*) FROM delivery_notes"), before_click + 1);
    await button.evaluate((element) => element.click()).catch(() => undefined);
    await scope.waitFor({ state: "detached" });
    await page.waitForTimeout(500);
    assert.ok(held >= 1, "the list was reloaded after the save");
    assert.equal(rows("SELECT COUNT(*) FROM delivery_notes"), before_click + 1);
    assert.deepEqual(watch.faults, []);
    await page.close();
  });

  it("a till sale « Valider la vente »: a double-click records one sale", async () => {
    const { page } = await open_in("fr", "/pos");
    await open_till(page, "dblclick");
    await page.getByRole("searchbox", { name: "Produits disponibles" }).fill("PDC-1");
    await page.getByRole("option", { name: /Plaquette double clic/ }).click();
    await page.locator(".pos-lines li").waitFor();
    await page.getByRole("button", { name: "Nouveau client" }).click();
    const client = page.getByRole("group", { name: "Créer un client" });
    await client.getByLabel("Nom du contact").fill("Client caisse clic");
    const clients_before = rows("SELECT COUNT(*) FROM clients");
    await client.getByRole("button", { name: "Créer et sélectionner" }).dblclick();
    await client.waitFor({ state: "detached" });
    const sales_before = rows("SELECT COUNT(*) FROM pos_sales");
    await page.getByRole("button", { name: "Valider la vente" }).dblclick();
    await page.getByRole("status").getByText(/^Vente validée : .+/).waitFor();
    await page.waitForTimeout(500);
    assert.deepEqual(
      [rows("SELECT COUNT(*) FROM cashier_sessions"), rows("SELECT COUNT(*) FROM clients"), rows("SELECT COUNT(*) FROM pos_sales")],
      [1, clients_before + 1, sales_before + 1],
    );
    await page.close();
  });
});
