// The tax rates and document look screens against the real core: a simple and a quantity tax
// added through the form, a refusal shown in the form, a rate that is not a system one deleted;
// the look edited with its miniature, saved, reaching an invoice's printable preview, and reset.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";
import { answer_dialogs, open_signed_in } from "./support.mjs";
import { browser_and_program_per_file } from "./support_dashboard.mjs";
import { add_client, invoice_input, set_company } from "./support_documents.mjs";

const held = browser_and_program_per_file();

describe("tax rates screen", { timeout: 120_000 }, () => {
  it("adds a simple and a quantity tax, shows a refusal, and deletes a rate that is not a system one", async () => {
    const { page, faults } = await open_signed_in(held.browser, held.program.server, { path: "/taxes" });
    const dialogs = answer_dialogs(page, true);
    const list = page.getByRole("region", { name: "Taux disponibles", exact: true });
    await list.locator("li").first().waitFor();

    await page.getByRole("button", { name: "Nouvelle taxe" }).click();
    let dialog = page.getByRole("dialog", { name: "Ajouter une taxe" });
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.getByRole("alert").waitFor();
    await dialog.getByLabel("Nom de la taxe").fill("Taxe locale");
    await dialog.getByLabel("Valeur de la taxe (%)").fill("7");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    await list.locator("li").filter({ hasText: "Taxe locale" }).filter({ hasText: "7%" }).waitFor();

    await page.getByRole("button", { name: "Nouvelle taxe" }).click();
    dialog = page.getByRole("dialog", { name: "Ajouter une taxe" });
    await dialog.getByLabel("Nom de la taxe").fill("Taxe emballage");
    await dialog.getByLabel("Valeur de la taxe (%)").fill("5");
    await dialog.getByLabel("Type").selectOption("quantity");
    await dialog.getByRole("button", { name: "Ajouter une tranche" }).click();
    const first = dialog.getByRole("group", { name: "Tranches de quantité 1" });
    await first.getByLabel("Quantité maximale").fill("10");
    await first.getByLabel("Valeur de la taxe").fill("20");
    const second = dialog.getByRole("group", { name: "Tranches de quantité 2" });
    await second.getByLabel("Quantité minimale").fill("11");
    await second.getByLabel("Valeur de la taxe").fill("35");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    await list.locator("li").filter({ hasText: "Taxe emballage" }).filter({ hasText: "2 tranche(s) selon la quantité" }).waitFor();

    const stored = await held.program.call("list_tax_rates");
    const quantity = stored.find((rate) => rate.label === "Taxe emballage");
    assert.equal(quantity.taxType, "quantity");
    assert.equal(quantity.rate, 5);
    assert.deepEqual(quantity.brackets.map((b) => [b.minQuantity, b.maxQuantity, b.value]), [[1, 10, 20], [11, null, 35]]);
    assert.deepEqual(stored.find((rate) => rate.label === "Taxe locale").brackets, []);

    const row = list.locator("li").filter({ hasText: "Taxe locale" });
    await row.getByRole("button", { name: "Supprimer" }).click();
    await row.waitFor({ state: "detached" });
    assert.deepEqual(dialogs.seen, [{ type: "confirm", message: "Confirmer la suppression ?" }]);
    assert.equal((await held.program.call("list_tax_rates")).some((rate) => rate.label === "Taxe locale"), false);
    for (const system of stored.filter((rate) => rate.isDefault)) {
      await list.locator("li").filter({ hasText: system.label }).getByText("Système").waitFor();
    }
    assert.deepEqual(faults, []);
  });
});

describe("tax rates screen in Arabic", { timeout: 60_000 }, () => {
  it("is right to left with the Arabic card title and the system badge", async () => {
    const { page, faults } = await open_signed_in(held.browser, held.program.server, { path: "/taxes", language: "ar" });
    const list = page.getByRole("region", { name: "النسب المتاحة", exact: true });
    await list.locator("li").first().waitFor();
    assert.equal(await page.locator("html").getAttribute("dir"), "rtl");
    assert.ok((await list.locator(".taxes-system").count()) > 0);
    assert.deepEqual(faults, []);
    await page.close();
  });
});

const STORAGE_KEY = "orvanta.customization";
const DEFAULTS = {
  accentColor: "#2563eb",
  showBankDetails: true,
  showLegalNotice: true,
  showSignature: false,
  footerText: "Document généré par MiravexBelvano",
};
const LEGAL_NOTICE = "Document généré par MiravexBelvano — conforme à la réglementation fiscale algérienne";

describe("document look screen", { timeout: 120_000 }, () => {
  let invoice;
  before(async () => {
    const server = held.program.server;
    await set_company(server, { bankName: "BNA Blida", bankIban: "DZ59 0001 0002 0003" });
    const client = await add_client(server, "Karim Benali", "SARL Benali");
    invoice = await held.program.call("create_document", {
      input: invoice_input({ clientId: client, lines: [{ designation: "Filtre à huile", quantity: 2, price: 850 }] }),
    });
  });

  const stored = (page) => page.evaluate((key) => localStorage.getItem(key), STORAGE_KEY);
  const switches = (page) => page.getByRole("main").getByRole("switch");
  const switch_states = (page) => switches(page).evaluateAll((boxes) => boxes.map((box) => box.checked));

  // The invoice's printable preview, opened from the list as a user does.
  async function open_preview(page) {
    await page.goto(`${held.program.server.origin}/invoices?focus=${invoice}`);
    const area = page.locator("#print-area");
    await area.waitFor();
    return {
      title_colour: await area.locator(".doc-print-title").evaluate((title) => getComputedStyle(title).color),
      footer: (await area.locator(".doc-print-footer > div").allTextContents()),
      signature: await area.locator(".doc-print-signature").count(),
      bank: await area.getByText("Coordonnées bancaires").count(),
    };
  }

  it("edits a working copy shown in the miniature, saves it, and an invoice's preview takes it", async () => {
    const { page, faults } = await open_signed_in(held.browser, held.program.server, { path: "/customization", clock: true });
    const main = page.getByRole("main");
    await main.getByRole("heading", { name: "Personnalisation" }).waitFor();
    await main.getByText("Personnalisez l’apparence de vos factures et devis.").waitFor();
    for (const name of ["Identité visuelle", "Éléments de la facture", "Aperçu"]) await main.getByRole("region", { name, exact: true }).waitFor();
    assert.equal(await main.getByLabel("Couleur principale").inputValue(), "#2563eb");
    assert.equal(await main.getByTestId("look-colour-text").textContent(), "#2563eb");
    assert.equal(await main.getByLabel("Pied de page").inputValue(), DEFAULTS.footerText);
    assert.deepEqual(
      await switches(page).evaluateAll((boxes) => boxes.map((box) => box.labels[0].textContent)),
      ["Afficher les coordonnées bancaires", "Afficher la mention légale", "Afficher un emplacement de signature"],
    );
    assert.deepEqual(await switch_states(page), [true, true, false]);

    const miniature = main.getByTestId("look-miniature");
    assert.equal(await miniature.getByText("Signature", { exact: true }).count(), 0);
    await miniature.getByText(DEFAULTS.footerText).waitFor();

    await main.getByLabel("Couleur principale").fill("#b91c1c");
    await main.getByLabel("Pied de page").fill("Merci de votre confiance");
    await main.getByRole("switch", { name: "Afficher un emplacement de signature" }).check();
    await main.getByRole("switch", { name: "Afficher les coordonnées bancaires" }).uncheck();
    // The miniature follows the working copy before anything is stored.
    await miniature.getByText("Signature", { exact: true }).waitFor();
    await miniature.getByText("Merci de votre confiance").waitFor();
    assert.equal(await main.getByTestId("look-colour-text").textContent(), "#b91c1c");
    const red = "rgb(185, 28, 28)";
    assert.equal(await miniature.evaluate((box) => getComputedStyle(box).borderTopColor), red);
    assert.equal(await miniature.getByText("FACTURE", { exact: true }).evaluate((title) => getComputedStyle(title).color), red);
    assert.equal(await miniature.getByText("Total TTC · 0,00 DA").evaluate((total) => getComputedStyle(total).color), red);
    assert.equal(await stored(page), null);

    await main.getByRole("button", { name: "Enregistrer" }).click();
    await main.getByRole("button", { name: "Enregistré" }).waitFor();
    const saved = { ...DEFAULTS, accentColor: "#b91c1c", showBankDetails: false, showSignature: true, footerText: "Merci de votre confiance" };
    assert.deepEqual(JSON.parse(await stored(page)), saved);
    await page.clock.fastForward(2_100);
    await main.getByRole("button", { name: "Enregistrer" }).waitFor();

    assert.deepEqual(await open_preview(page), { title_colour: red, footer: [LEGAL_NOTICE, "Merci de votre confiance"], signature: 1, bank: 0 });
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("reads the stored look again and resets it to the defaults at once, which the preview then shows", async () => {
    const { page, faults } = await open_signed_in(held.browser, held.program.server, { path: "/customization" });
    const main = page.getByRole("main");
    await main.getByRole("heading", { name: "Personnalisation" }).waitFor();
    // The stored look of the previous test, read back into the working copy.
    assert.equal(await main.getByTestId("look-colour-text").textContent(), "#b91c1c");
    assert.deepEqual(await switch_states(page), [false, true, true]);

    await main.getByLabel("Pied de page").fill("Brouillon non enregistré");
    await main.getByRole("button", { name: "Réinitialiser" }).click();
    assert.deepEqual(JSON.parse(await stored(page)), DEFAULTS);
    assert.equal(await main.getByTestId("look-colour-text").textContent(), "#2563eb");
    assert.equal(await main.getByLabel("Pied de page").inputValue(), DEFAULTS.footerText);
    assert.deepEqual(await switch_states(page), [true, true, false]);
    assert.equal(await main.getByTestId("look-miniature").getByText("Signature", { exact: true }).count(), 0);

    // The default footer says what the legal notice already says: the generated-by line prints once.
    assert.deepEqual(await open_preview(page), { title_colour: "rgb(37, 99, 235)", footer: [LEGAL_NOTICE], signature: 0, bank: 1 });
    assert.deepEqual(faults, []);
    await page.close();
  });
});
