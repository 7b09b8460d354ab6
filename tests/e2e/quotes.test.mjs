// Browser scenarios of the quotes screen against the real program in serve mode.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { eventually, launch_browser, open_signed_in, start_program } from "./support.mjs";
import { action_titles, add_client, add_product, invoice_input, ipc, set_company } from "./support_documents.mjs";

let browser;
let server;
let data_dir;
let program;
const fixture = {};

before(async () => {
  program = await start_program();
  ({ server, data_dir } = program);
  await set_company(server);
  fixture.client = await add_client(server, "Yacine Mansouri", null);
  const make = async (issueDate) =>
    ipc(server, "create_document", { input: invoice_input({ docType: "quote", clientId: fixture.client, issueDate, lines: [{ designation: "Plaquettes", quantity: 2, price: 2500 }] }) });
  fixture.draft = await make("2026-04-01");
  fixture.sent = await make("2026-04-02");
  await ipc(server, "set_document_status", { id: fixture.sent, status: "sent" });
  fixture.accepted = await make("2026-04-03");
  await ipc(server, "set_document_status", { id: fixture.accepted, status: "sent" });
  await ipc(server, "set_document_status", { id: fixture.accepted, status: "accepted" });
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const open = (path, options = {}) => open_signed_in(browser, server, { path, ...options });
const number_of = async (id) => (await ipc(server, "get_document", { id })).number;
const row_of = async (page, id) => page.locator("tr.doc-row", { hasText: await number_of(id) });

describe("quotes", { timeout: 240_000 }, () => {
  it("a shop without products offers to create the first one from the form", async () => {
    const { page } = await open("/quotes?new=1");
    await page.getByRole("main").getByRole("heading", { name: "Nouveau devis" }).waitFor();
    await page.getByRole("link", { name: "+ Créer le premier article" }).waitFor();
    assert.equal(await page.getByRole("link", { name: "+ Créer le premier article" }).getAttribute("href"), "/items?new=1");
    await page.close();
  });

  it("lists the quotes with their actions, changes statuses and converts an accepted quote", async () => {
    const { page, faults } = await open("/quotes");
    await (await row_of(page, fixture.draft)).waitFor();
    assert.deepEqual(await page.locator(".doc-table thead th").allTextContents(), ["N° devis", "Client", "Date d'émission", "Montant", "Statut", "Actions"]);
    assert.deepEqual(await action_titles(await row_of(page, fixture.draft)), ["Modifier", "Imprimer", "Convertir en facture", "Envoyé", "Supprimer"]);
    assert.deepEqual(await action_titles(await row_of(page, fixture.sent)), ["Imprimer", "Convertir en facture", "Accepté", "Refusé"]);
    assert.deepEqual(await action_titles(await row_of(page, fixture.accepted)), ["Imprimer", "Convertir en facture"]);
    assert.match(await (await row_of(page, fixture.accepted)).locator("td.doc-amount").textContent(), /^5\s950,00 DA$/);

    await (await row_of(page, fixture.sent)).getByRole("button", { name: "Refusé" }).click();
    await (await row_of(page, fixture.sent)).locator(".badge", { hasText: "Refusé" }).waitFor();
    assert.deepEqual(await action_titles(await row_of(page, fixture.sent)), ["Imprimer"]);

    await (await row_of(page, fixture.draft)).getByRole("button", { name: "Envoyé" }).click();
    await (await row_of(page, fixture.draft)).locator(".badge", { hasText: "Envoyé" }).waitFor();

    const invoices_before = (await ipc(server, "list_documents", { docType: "invoice" })).length;
    await (await row_of(page, fixture.accepted)).getByRole("button", { name: "Convertir en facture" }).click();
    await (await row_of(page, fixture.accepted)).locator(".badge", { hasText: "Converti" }).waitFor();
    assert.equal((await ipc(server, "list_documents", { docType: "invoice" })).length, invoices_before + 1);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("a quote form takes a product from the search, shows only the TTC total and saves a draft", async () => {
    await add_product(server, { designation: "Disque de frein", reference: "DF-2", price: 3000, taxRate: 19 });
    const { page } = await open("/quotes");
    await page.getByRole("button", { name: "Nouveau devis" }).click();
    const box = page.getByRole("searchbox", { name: "Rechercher un produit, une référence ou un code-barres" });
    await box.fill("disque");
    await page.getByRole("option", { name: /Disque de frein/ }).click();
    assert.equal(await page.getByLabel("Désignation").inputValue(), "Disque de frein");
    assert.equal(await page.getByRole("link", { name: "+ Créer le premier article" }).count(), 0);
    await page.getByLabel("Quantité").fill("2");
    const totals = await page.getByTestId("form-totals").textContent();
    assert.doesNotMatch(totals, /Sous-total/);
    assert.match(totals, /^Total TTC7\s140,00 DA$/);
    await page.getByLabel("Client").selectOption({ label: "Yacine Mansouri" });
    await page.getByLabel("Notes").fill("Valable 15 jours");
    await page.getByRole("button", { name: "Enregistrer" }).click();
    await page.getByRole("main").getByRole("heading", { name: "Nouveau devis" }).waitFor({ state: "detached" });
    const [saved] = await ipc(server, "list_documents", { docType: "quote" });
    assert.equal(saved.status, "draft");
    assert.equal(saved.notes, "Valable 15 jours");
    assert.equal(saved.totalTtc, 7140);
    assert.equal(saved.lines[0].itemId !== null, true);
    await page.locator("tr.doc-row", { hasText: saved.number }).waitFor();

    // A quote prints as DEVIS, without the amount in words.
    await page.locator("tr.doc-row", { hasText: saved.number }).getByRole("button", { name: "Imprimer" }).click();
    const area = page.locator("#print-area");
    await area.waitFor();
    assert.match(await area.textContent(), /DEVIS/);
    assert.doesNotMatch(await area.textContent(), /ARRÊTÉ LA PRÉSENTE FACTURE/);
    await page.keyboard.press("Escape");
    await area.waitFor({ state: "detached" });

    // Deleting asks first.
    page.once("dialog", (dialog) => {
      assert.equal(dialog.message(), "Confirmer la suppression ?");
      void dialog.accept();
    });
    await page.locator("tr.doc-row", { hasText: saved.number }).getByRole("button", { name: "Supprimer" }).click();
    await page.locator("tr.doc-row", { hasText: saved.number }).waitFor({ state: "detached" });
    assert.equal((await ipc(server, "list_documents", { docType: "quote" })).some((q) => q.id === saved.id), false);
    await page.close();
  });

  it("a quote line finds the 900th product of a 1,000-product catalogue by search and by scanner", async () => {
    // A thousand products named in order, the 900th a pair of pads with its barcode; none in stock.
    execFileSync("sqlite3", [
      join(data_dir, "orvanta.db"),
      `WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
       INSERT INTO items (reference, designation, unit_price_ht, unit, tax_rate, barcode, category_id)
       SELECT printf('REF-%04d', i), CASE i WHEN 900 THEN 'Plaquettes de frein avant' ELSE printf('Article %04d', i) END,
              100 + i, 'pièce', 19, CASE i WHEN 900 THEN '6130000009005' ELSE NULL END, 5 FROM n;`,
    ]);
    const { page, faults } = await open("/quotes");
    await page.getByRole("button", { name: "Nouveau devis" }).click();
    const box = page.getByRole("searchbox", { name: "Rechercher un produit, une référence ou un code-barres" });
    await box.fill("plaquettes de frein");
    await page.getByRole("option", { name: /Plaquettes de frein avant/ }).waitFor();
    await box.press("Enter");
    assert.equal(await page.getByLabel("Désignation").first().inputValue(), "Plaquettes de frein avant");
    assert.equal(await page.getByLabel("Prix unitaire HT").first().inputValue(), "1000");

    // A second line by the scanner: the code and Enter faster than any list is drawn.
    await page.getByRole("button", { name: "Ajouter une ligne" }).click();
    await page.getByRole("searchbox", { name: "Rechercher un produit, une référence ou un code-barres" }).nth(1).focus();
    await page.keyboard.type("6130000009005\n", { delay: 0 });
    await eventually(
      () => page.getByLabel("Désignation").nth(1).inputValue(),
      (value) => value === "Plaquettes de frein avant",
    );
    assert.equal(await page.getByLabel("Désignation").nth(1).inputValue(), "Plaquettes de frein avant");
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("reads right to left in Arabic", async () => {
    const { page } = await open("/quotes", { language: "ar" });
    await page.getByRole("main").getByRole("heading", { name: "عروض الأسعار" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.equal(await page.locator(".doc-table thead th").first().textContent(), "رقم عرض السعر");
    await page.evaluate(() => localStorage.setItem("orvanta.lang", "fr"));
    await page.close();
  });
});
