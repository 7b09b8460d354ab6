// Browser scenarios of the delivery notes screen against the real program in serve mode.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, start_program } from "./support.mjs";
import { action_titles, add_client, add_product, ipc, set_company } from "./support_documents.mjs";

let browser;
let server;
let data_dir;
let program;
const fixture = {};

const note_input = (lines, issueDate = "2026-05-10") => ({
  clientId: fixture.client,
  issueDate,
  status: "draft",
  notes: null,
  lines: lines.map((line, position) => ({ position, itemId: line.itemId ?? null, designation: line.designation, quantity: line.quantity })),
});

before(async () => {
  program = await start_program();
  ({ server, data_dir } = program);
  await set_company(server);
  fixture.client = await add_client(server, "Samir Ouali", "Transports Ouali");
  fixture.battery = await add_product(server, { designation: "Batterie 70Ah", reference: "BAT-70", price: 9000, stock: 10 });
  fixture.oil = await add_product(server, { designation: "Huile 5W30", reference: "HU-5", price: 1500, stock: 20 });
  fixture.unlinked = await ipc(server, "create_delivery_note", {
    input: note_input([{ itemId: fixture.battery, designation: "Batterie 70Ah", quantity: 1 }, { designation: "Pièce sans fiche", quantity: 1 }, { itemId: fixture.oil, designation: "Huile 5W30", quantity: 1 }], "2026-05-01"),
  });
  fixture.ready = await ipc(server, "create_delivery_note", {
    input: note_input([{ itemId: fixture.battery, designation: "Batterie 70Ah", quantity: 2 }, { itemId: fixture.oil, designation: "Huile 5W30", quantity: 3 }], "2026-05-02"),
  });
  const notes = await ipc(server, "list_delivery_notes");
  fixture.numbers = Object.fromEntries(notes.map((note) => [note.id, note.number]));
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const open = (path, options = {}) => open_signed_in(browser, server, { path, ...options });
const row_of = (page, id) => page.locator("tr.doc-row", { hasText: fixture.numbers[id] });

describe("delivery notes", { timeout: 240_000 }, () => {
  it("refuses to deliver a note with an unlinked line before any call, then delivers and converts one", async () => {
    const { page, faults, requests } = await open("/delivery-notes");
    await page.getByRole("main").getByRole("heading", { name: "Bons de livraison", exact: true }).waitFor();
    await page.getByRole("main").getByRole("heading", { name: "Bons de livraison enregistrés" }).waitFor();
    assert.match(await page.locator(".doc-subtitle").textContent(), /Préparez et suivez les livraisons de vos clients\./);
    // The table is drawn once the first page has been read.
    await page.locator(".doc-table thead th").first().waitFor();
    assert.deepEqual(await page.locator(".doc-table thead th").allTextContents(), ["N° BL", "Client", "Date de livraison", "Articles", "Statut", "Actions"]);
    const unlinked = row_of(page, fixture.unlinked);
    await unlinked.waitFor();
    assert.equal(await unlinked.locator("td").nth(3).textContent(), "3");
    assert.equal(await unlinked.locator(".badge").textContent(), "Brouillon");
    assert.deepEqual(await action_titles(unlinked), ["Aperçu", "Modifier", "Marquer comme livré", "Supprimer"]);

    let asked = 0;
    page.on("dialog", (dialog) => {
      asked += 1;
      void dialog.dismiss();
    });
    const calls_before = requests.filter((url) => url.includes("/ipc/set_delivery_note_status")).length;
    await unlinked.getByRole("button", { name: "Marquer comme livré" }).click();
    await page.getByText("La ligne 2 doit être liée à un produit Orvanta avant la livraison.").waitFor();
    assert.equal(asked, 0, "no confirmation");
    assert.equal(requests.filter((url) => url.includes("/ipc/set_delivery_note_status")).length, calls_before);
    page.removeAllListeners("dialog");

    const ready = row_of(page, fixture.ready);
    let confirmation = "";
    page.once("dialog", (dialog) => {
      confirmation = dialog.message();
      void dialog.accept();
    });
    await ready.getByRole("button", { name: "Marquer comme livré" }).click();
    await ready.locator(".badge", { hasText: "Livré" }).waitFor();
    assert.equal(
      confirmation,
      `Marquer le BL ${fixture.numbers[fixture.ready]} comme livré pour Samir Ouali le 2026-05-02 ?\n\nLe stock physique sera déduit. Vérifiez les articles et les quantités.\n\n• Batterie 70Ah × 2\n• Huile 5W30 × 3`,
    );
    assert.equal(await page.getByText("La ligne 2 doit être liée").count(), 0, "the message is cleared");
    assert.deepEqual(await action_titles(ready), ["Aperçu", "Convertir en facture"]);

    page.once("dialog", (dialog) => {
      assert.equal(dialog.message(), "Convertir ce bon livré en facture ?");
      void dialog.accept();
    });
    await ready.getByRole("button", { name: "Convertir en facture" }).click();
    await page.waitForURL((url) => url.pathname === "/invoices");
    const area = page.locator("#print-area");
    await area.waitFor();
    const note = await ipc(server, "get_delivery_note", { id: fixture.ready }).catch(async () => (await ipc(server, "list_delivery_notes")).find((n) => n.id === fixture.ready));
    const invoice = await ipc(server, "get_document", { id: note.convertedTo });
    assert.match(await area.textContent(), new RegExp(invoice.number));
    await page.waitForURL((url) => url.search === "");
    await page.keyboard.press("Escape");

    await page.goto(`${server.origin}/delivery-notes`);
    const converted = row_of(page, fixture.ready);
    await converted.locator(".badge", { hasText: "Converti en facture" }).waitFor();
    assert.deepEqual(await action_titles(converted), ["Aperçu"]);
    await converted.getByRole("button", { name: "Aperçu" }).click();
    const sheet = page.getByRole("dialog");
    assert.match(await sheet.textContent(), /Transports Ouali|Samir Ouali/);
    assert.match(await sheet.textContent(), /Nom du produit.*Quantité.*Batterie 70Ah2.*Huile 5W303.*Signature/s);
    assert.equal(await sheet.getByRole("button", { name: "Convertir en facture" }).count(), 0);
    assert.equal(await page.locator("#print-area").count(), 0, "the sheet is not printable");
    await sheet.getByRole("button", { name: "Annuler" }).click();
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("creates a note from the form with a chosen product and keeps a refused save open with its text", async () => {
    const { page } = await open("/delivery-notes");
    await page.getByRole("button", { name: "Nouveau bon de livraison" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Nouveau bon de livraison" });
    await dialog.getByLabel("Client").selectOption({ label: "Transports Ouali" });
    const choice = dialog.getByLabel("Choisir un produit");
    await page.waitForFunction(() => document.querySelectorAll('select[aria-label="Choisir un produit"] option').length > 1);
    await choice.selectOption({ label: "Huile 5W30" });
    assert.equal(await dialog.getByLabel("Nom du produit").inputValue(), "Huile 5W30");
    await dialog.getByLabel("Nom du produit").fill("Huile 5W30 bidon 5 L");
    await choice.selectOption("");
    assert.equal(await dialog.getByLabel("Nom du produit").inputValue(), "Huile 5W30 bidon 5 L", "the first entry leaves the line as it was");
    assert.equal(await dialog.getByRole("button", { name: "Supprimer la ligne" }).isDisabled(), true);
    await dialog.getByLabel("Quantité").fill("4");
    // The core refuses a note dated nowhere: the text shows under the form, which stays open.
    await dialog.getByLabel("Date de livraison").evaluate((input) => input.removeAttribute("required"));
    await dialog.getByLabel("Date de livraison").fill("");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.getByRole("alert").waitFor();
    assert.notEqual((await dialog.getByRole("alert").textContent()).trim(), "");
    await dialog.getByLabel("Date de livraison").fill("2026-05-20");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    const made = (await ipc(server, "list_delivery_notes")).find((n) => n.issueDate === "2026-05-20");
    assert.deepEqual(made.lines.map((l) => [l.itemId, l.designation, l.quantity]), [[fixture.oil, "Huile 5W30 bidon 5 L", 4]]);
    await page.locator("tr.doc-row", { hasText: made.number }).waitFor();
    await page.close();
  });

  it("reads right to left in Arabic", async () => {
    const { page } = await open("/delivery-notes", { language: "ar" });
    await page.getByRole("main").getByRole("heading", { name: "وصولات التسليم المسجّلة" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.equal(await page.locator(".doc-table thead th").first().textContent(), "رقم الوصل");
    await page.close();
  });
});
