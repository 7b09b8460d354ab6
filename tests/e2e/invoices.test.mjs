// Browser scenarios of the invoices screen against the real program in serve mode.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, sign_in_seller, start_program } from "./support.mjs";
import { action_titles, add_client, add_product, invoice_input, ipc, set_company } from "./support_documents.mjs";

let browser;
let server;
let data_dir;
let program;
const fixture = {};

before(async () => {
  program = await start_program();
  ({ server, data_dir } = program);
  program.marketplace.add_subaccount({ id: 9, username: "lecture", permissions: ["invoices.view"] });
  program.marketplace.add_subaccount({ id: 10, username: "vente", permissions: ["invoices.view", "invoices.create"] });
  program.marketplace.add_subaccount({ id: 11, username: "caisse", permissions: ["invoices.view", "accounting.view", "accounting.create"] });
  await set_company(server);
  fixture.client = await add_client(server, "Karim Benali", "SARL Atlas");
  fixture.filter = await add_product(server, { designation: "Filtre à huile", reference: "FH-1", price: 1200, stock: 5 });
  const line = { designation: "Filtre à huile", quantity: 1, price: 1200, itemId: fixture.filter };
  const make = async (over = {}) => ipc(server, "create_document", { input: { ...invoice_input({ clientId: fixture.client, lines: [line] }), ...over } });
  fixture.draft = await make({ issueDate: "2026-02-01" });
  fixture.sent = await make({ issueDate: "2026-02-02" });
  await ipc(server, "set_document_status", { id: fixture.sent, status: "sent", issueDate: "2026-02-02" });
  fixture.paid = await make({ issueDate: "2026-02-03" });
  await ipc(server, "set_document_status", { id: fixture.paid, status: "sent", issueDate: "2026-02-03" });
  // Paid as "Marquer payée" pays it: one payment of its amount.
  fixture.bank = (await ipc(server, "list_accounts", { includeInactive: false })).find((account) => account.code === "512000").id;
  fixture.till = (await ipc(server, "list_accounts", { includeInactive: false })).find((account) => account.code === "530000").id;
  await ipc(server, "create_payment", {
    input: { documentType: "invoice", documentId: fixture.paid, paymentDate: "2026-02-03", amount: 1428, currencyCode: "DZD", treasuryAccountId: fixture.bank, paymentMethod: "cheque", reference: null, notes: null },
  });
  fixture.remote = await make({ issueDate: "2026-02-04", notes: "Commande Miravex 5521" });
  fixture.rounding = await make({
    issueDate: "2026-02-05",
    lines: [{ position: 0, designation: "Joint", quantity: 1, unitPriceHt: 0.125, taxRate: 20, lineTotalHt: 0, lineTotalTtc: 0, itemId: null, variantId: null, sku: null }],
  });
  const documents = await ipc(server, "list_documents", { docType: "invoice" });
  fixture.numbers = Object.fromEntries(documents.map((doc) => [doc.id, doc.number]));
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

const open = (path, options = {}) => open_signed_in(browser, server, { path, ...options });
const row_of = (page, id) => page.locator("tr.doc-row", { hasText: fixture.numbers[id] });
const action_names = action_titles;

describe("invoices list", { timeout: 240_000 }, () => {
  it("shows the core's order, the columns and the row actions of each status", async () => {
    const { page, faults } = await open("/invoices");
    await page.getByRole("main").getByRole("heading", { name: "Factures" }).waitFor();
    await row_of(page, fixture.draft).waitFor();
    const headers = await page.locator(".doc-table thead th").allTextContents();
    assert.deepEqual(headers, ["N° facture", "Client", "Date d'émission", "Montant", "Statut", "Actions"]);
    const numbers = await page.locator("tr.doc-row td.doc-number").allTextContents();
    assert.deepEqual(numbers, [fixture.rounding, fixture.remote, fixture.paid, fixture.sent, fixture.draft].map((id) => fixture.numbers[id]));
    assert.deepEqual(await action_names(row_of(page, fixture.draft)), ["Modifier", "Imprimer", "Émise", "Supprimer"]);
    assert.deepEqual(await action_names(row_of(page, fixture.sent)), ["Imprimer", "Marquer payée", "Annuler la facture"]);
    assert.deepEqual(await action_names(row_of(page, fixture.paid)), ["Imprimer", "Annuler une facture payée"]);
    assert.deepEqual(await action_names(row_of(page, fixture.remote)), ["Imprimer"]);
    const sent_row = row_of(page, fixture.sent);
    assert.match(await sent_row.textContent(), /SARL Atlas|Karim Benali/);
    assert.match(await sent_row.locator("td.doc-amount").textContent(), /^1\s428,00 DA$/);
    assert.equal(await sent_row.locator(".badge").textContent(), "Émise");
    assert.equal(await row_of(page, fixture.paid).locator(".badge").textContent(), "Payée");
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("a sub-account with the view permission alone sees printing only and no new invoice", async () => {
    const { page } = await open("/invoices", { as: { subaccount: "lecture" } });
    await row_of(page, fixture.draft).waitFor();
    await page.waitForFunction(() => !document.body.textContent.includes("Nouvelle facture"));
    for (const id of [fixture.draft, fixture.sent, fixture.paid]) assert.deepEqual(await action_names(row_of(page, id)), ["Imprimer"]);
    assert.equal(await page.getByRole("button", { name: "Nouvelle facture" }).count(), 0);
    await page.close();
    // A seller signing in later on this computer must not inherit the sub-account's identity.
    await back_to_seller();
  });

  it("a sub-account that may create but not cancel gets the write actions without the cancels", async () => {
    const { page } = await open("/invoices", { as: { subaccount: "vente" } });
    await row_of(page, fixture.draft).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('button[title="Annuler la facture"]').length === 0);
    // Marking paid records a payment: what a payment needs, which this account has not.
    assert.deepEqual(await action_names(row_of(page, fixture.sent)), ["Imprimer"]);
    assert.deepEqual(await action_names(row_of(page, fixture.paid)), ["Imprimer"]);
    assert.deepEqual(await action_names(row_of(page, fixture.draft)), ["Modifier", "Imprimer", "Émise", "Supprimer"]);
    await page.close();
    await back_to_seller();
  });
});

// A sub-account's sign-out leaves the gate shut until someone signs in again: the seller does, as at
// the counter, so that the next scenarios' own calls go through.
async function back_to_seller() {
  await ipc(server, "disconnect_miravex_seller");
  await sign_in_seller(server);
}

describe("invoice form", { timeout: 240_000 }, () => {
  it("opens from ?new=1, applies the line rule, and a refused issue retried issues one invoice with the first number", async () => {
    const before_list = await ipc(server, "list_documents", { docType: "invoice" });
    const { page, faults } = await open("/invoices?new=1");
    await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor();
    assert.equal(new URL(page.url()).search, "");
    await page.getByLabel("Client").selectOption({ label: "SARL Atlas" });
    const search = page.getByLabel("Rechercher un produit, une référence ou un code-barres").first();
    await search.fill("Filtre");
    const entry = page.getByRole("option").filter({ hasText: "Filtre à huile" });
    await entry.waitFor();
    assert.match(await entry.textContent(), /FH-1 · Stock disponible: 3 · 1\s200,00 DA/);
    await entry.locator("button").click();
    await page.getByLabel("Quantité").fill("10");
    assert.match(await page.getByTestId("line-ttc").textContent(), /^14\s280,00 DA$/);
    const totals = await page.getByTestId("form-totals").textContent();
    assert.match(totals, /Sous-total HT12\s000,00 DA/);
    assert.match(totals, /TVA2\s280,00 DA/);
    assert.match(totals, /Total TTC14\s280,00 DA/);

    await page.getByRole("button", { name: "Émettre la facture" }).click();
    const alert = page.getByRole("alert").filter({ hasText: "Émission impossible" });
    await alert.waitFor();
    assert.match(await alert.textContent(), /^Émission impossible : Stock insuffisant pour le produit \d+ : disponible 3, demandé 10\./);
    // The draft exists and the form is still open.
    const after_refusal = await ipc(server, "list_documents", { docType: "invoice" });
    assert.equal(after_refusal.length, before_list.length + 1);
    const draft = after_refusal[0];
    assert.equal(draft.status, "draft");

    await page.getByLabel("Quantité").fill("2");
    await page.getByRole("button", { name: "Émettre la facture" }).click();
    await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor({ state: "detached" });
    assert.equal(await page.getByRole("alert").count(), 0);
    const after_issue = await ipc(server, "list_documents", { docType: "invoice" });
    assert.equal(after_issue.length, before_list.length + 1, "no second draft");
    assert.equal(after_issue[0].id, draft.id);
    // The draft's provisional reference gave way to the next invoice number at its issue.
    assert.match(draft.number, /^BROU-\d{6}$/);
    assert.equal(after_issue[0].number, "FAC000003");
    assert.equal(after_issue[0].status, "sent");
    assert.equal(after_issue[0].lines[0].quantity, 2);
    const top = page.locator("tr.doc-row").first();
    assert.equal(await top.locator("td.doc-number").textContent(), "FAC000003");
    assert.equal(await top.locator(".badge").textContent(), "Émise");
    assert.deepEqual(faults.filter((f) => !f.includes("/ipc/")), []);
    await page.close();
  });

  it("creates a client from the form and makes it the form's client; one line cannot be removed", async () => {
    const { page } = await open("/invoices");
    await page.getByRole("button", { name: "Nouvelle facture" }).click();
    assert.equal(await page.getByRole("button", { name: "Supprimer la ligne" }).isDisabled(), true);
    await page.getByRole("button", { name: "Ajouter une ligne" }).click();
    assert.equal(await page.getByRole("button", { name: "Supprimer la ligne" }).first().isDisabled(), false);
    await page.getByRole("button", { name: "Nouveau client" }).click();
    const dialog = page.getByRole("dialog", { name: "Nouveau client" });
    await dialog.getByLabel("Nom du contact").fill("Nadia Haddad");
    await dialog.getByLabel("Téléphone").fill("0661 00 00 00");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    const clients = await ipc(server, "list_clients");
    const made = clients.find((c) => c.contactName === "Nadia Haddad");
    assert.equal(made.companyName, null);
    assert.equal(made.email, null);
    assert.equal(made.phone, "0661 00 00 00");
    assert.equal(await page.getByLabel("Client").inputValue(), String(made.id));
    await page.getByRole("button", { name: "Annuler", exact: true }).click();
    await page.close();
  });

  it("Enter in a line's search takes the scanned product or does nothing, and never saves the form", async () => {
    await add_product(server, { designation: "Plaquettes de frein", reference: "PL-7", price: 2500, stock: 4, barcode: "6130001234567" });
    const before_list = await ipc(server, "list_documents", { docType: "invoice" });
    const { page, faults } = await open("/invoices?new=1");
    const heading = page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" });
    await heading.waitFor();
    await page.getByLabel("Client").selectOption({ label: "SARL Atlas" });
    const search = page.getByLabel("Rechercher un produit, une référence ou un code-barres").first();
    const cases = [
      // A code nothing carries: the line stays empty and the form open.
      { typed: "ZZ-404", ttc: /^0,00 DA$/ },
      // A scanner: the whole code and Enter before any list is drawn.
      { typed: "6130001234567", ttc: /^2\s975,00 DA$/ },
    ];
    for (const { typed, ttc } of cases) {
      await search.click();
      await search.fill("");
      await search.pressSequentially(typed, { delay: 0 });
      await search.press("Enter");
      await page.waitForTimeout(400);
      assert.match(await page.getByTestId("line-ttc").textContent(), ttc, typed);
      assert.ok(await heading.isVisible(), `the form stays open after Enter on ${typed}`);
    }
    // The highlighted suggestion, moved with the arrows, is what Enter takes.
    await page.getByRole("button", { name: "Ajouter une ligne" }).click();
    const second = page.getByLabel("Rechercher un produit, une référence ou un code-barres").nth(1);
    await second.fill("Plaquettes");
    await page.getByRole("option").filter({ hasText: "PL-7" }).waitFor();
    await second.press("ArrowDown");
    await second.press("Enter");
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="line-ttc"]')[1]?.textContent?.startsWith("2"));
    assert.ok(await heading.isVisible());
    const after = await ipc(server, "list_documents", { docType: "invoice" });
    assert.equal(after.length, before_list.length, "Enter saved nothing");
    assert.deepEqual(faults, []);
    await page.getByRole("button", { name: "Annuler", exact: true }).click();
    await page.close();
  });
});

describe("cancellation, preview, printing and export", { timeout: 240_000 }, () => {
  it("cancels a sent invoice with a trimmed reason of at most 500 characters", async () => {
    const { page } = await open("/invoices");
    await row_of(page, fixture.sent).getByRole("button", { name: "Annuler la facture" }).click();
    const dialog = page.getByRole("dialog", { name: "Annuler la facture" });
    assert.match(await dialog.textContent(), /La facture sera conservée dans l’historique et verrouillée\./);
    const confirm = dialog.getByRole("button", { name: "Confirmer l’annulation" });
    const reason = dialog.getByLabel("Motif de l’annulation");
    await reason.fill("    ");
    assert.equal(await confirm.isDisabled(), true);
    await reason.fill("x".repeat(600));
    assert.equal((await reason.inputValue()).length, 500);
    await reason.fill("  Erreur de client  ");
    await confirm.click();
    await dialog.waitFor({ state: "detached" });
    const cancelled = await ipc(server, "get_document", { id: fixture.sent });
    assert.equal(cancelled.status, "cancelled");
    assert.equal(cancelled.cancellationReason, "Erreur de client");
    const badge = row_of(page, fixture.sent).locator(".badge");
    await page.waitForFunction((number) => [...document.querySelectorAll("tr.doc-row")].some((r) => r.textContent.includes(number) && r.textContent.includes("Annulée")), fixture.numbers[fixture.sent]);
    assert.equal(await badge.getAttribute("title"), "Erreur de client");
    await row_of(page, fixture.paid).getByRole("button", { name: "Annuler une facture payée" }).click();
    assert.match(await page.getByRole("dialog").textContent(), /Cette facture est payée\. Son annulation nécessite une permission d’administration/);
    await page.keyboard.press("Escape");
    await page.close();
  });

  it("opens the preview from ?focus= with the stored amounts, prints once and exports a PDF", async () => {
    const pdf_path = join(data_dir, `${fixture.numbers[fixture.rounding]}.pdf`);
    const dialog_answers = [pdf_path, null, join(data_dir, "refus.txt")];
    const dialog_requests = [];
    const { page } = await open(`/invoices?focus=${fixture.rounding}`, {
      window: true,
      shell: {
        "plugin:dialog|save": (args) => {
          dialog_requests.push(args);
          return dialog_answers.shift();
        },
      },
    });
    await page.evaluate(() => {
      window.__prints = 0;
      window.print = () => {
        window.__prints += 1;
      };
    });
    const area = page.locator("#print-area");
    await area.waitFor();
    assert.equal(new URL(page.url()).search, "");
    const text = await area.textContent();
    assert.match(text, /FACTURE/);
    assert.match(text, new RegExp(fixture.numbers[fixture.rounding]));
    assert.match(text, /ARRÊTÉ LA PRÉSENTE FACTURE À LA SOMME DE/);
    // 1 × 0.125 at 20 %: stored 0.13 HT, 0.03 of VAT and 0.16 TTC, printed as stored.
    assert.match(await page.getByTestId("preview-totals").textContent(), /Sous-total HT\s*0,13 DA.*TVA 20%\s*0,03 DA.*Total TTC\s*0,16 DA/);

    await page.getByRole("button", { name: "Imprimer" }).last().click();
    assert.equal(await page.evaluate(() => window.__prints), 1);
    await page.emulateMedia({ media: "print" });
    const shown = await page.evaluate(() => ({
      heading: getComputedStyle(document.querySelector("h1")).visibility,
      area: getComputedStyle(document.getElementById("print-area")).visibility,
      bar: getComputedStyle(document.querySelector(".doc-preview-bar")).display,
    }));
    assert.deepEqual(shown, { heading: "hidden", area: "visible", bar: "none" });
    await page.emulateMedia({ media: "screen" });

    await page.getByRole("button", { name: "Exporter en PDF" }).click();
    await page.getByText("PDF enregistré avec succès.").waitFor({ timeout: 30_000 });
    assert.equal(readFileSync(pdf_path).subarray(0, 4).toString(), "%PDF");
    assert.deepEqual(dialog_requests[0], { defaultPath: `${fixture.numbers[fixture.rounding]}.pdf`, filters: [{ name: "PDF", extensions: ["pdf"] }] });

    await page.getByRole("button", { name: "Exporter en PDF" }).click();
    await page.waitForFunction(() => !document.body.textContent.includes("PDF enregistré avec succès.") && !document.body.textContent.includes("Génération du PDF..."));
    assert.equal(await page.getByText("Impossible de générer le PDF.").count(), 0);

    await page.getByRole("button", { name: "Exporter en PDF" }).click();
    await page.getByText("Impossible de générer le PDF.").waitFor({ timeout: 30_000 });
    await page.getByRole("button", { name: "Annuler", exact: true }).click();
    await area.waitFor({ state: "detached" });
    await page.close();
  });
});

describe("regime and language", { timeout: 240_000 }, () => {
  it("in IFU the form has no rate column and shows the IFU note; Arabic reads right to left", async () => {
    await set_company(server, { fiscalRegime: "ifu" });
    try {
      const { page } = await open("/invoices?new=1");
      await page.getByRole("main").getByRole("heading", { name: "Nouvelle facture" }).waitFor();
      await page.getByText("TVA non applicable, impôt forfaitaire unique (IFU)").waitFor();
      assert.equal(await page.getByLabel("Taux TVA").count(), 0);
      await page.getByLabel("Prix unitaire HT").fill("100");
      const totals = await page.getByTestId("form-totals").textContent();
      assert.doesNotMatch(totals, /TVA/);
      assert.match(totals, /Total TTC100,00 DA/);
      await page.evaluate(() => localStorage.setItem("orvanta.lang", "ar"));
      await page.reload();
      await page.getByRole("main").getByRole("heading", { name: "الفواتير" }).waitFor();
      assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
      // The list's table is drawn once its first page has come: wait for its head before reading it.
      await page.locator(".doc-table thead th").first().waitFor();
      assert.deepEqual((await page.locator(".doc-table thead th").allTextContents()).slice(0, 2), ["رقم الفاتورة", "الزبون"]);
      await page.evaluate(() => localStorage.setItem("orvanta.lang", "fr"));
      await page.close();
    } finally {
      await set_company(server);
    }
  });
});

describe("marking an invoice paid", { timeout: 240_000 }, () => {
  it("records one payment of what remains due, by the method and on the day chosen", async () => {
    const day = (date) => `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;
    const today = new Date();
    const iso = day(today);
    const yesterday = day(new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1));
    const shown = `${iso.slice(8, 10)}/${iso.slice(5, 7)}/${iso.slice(0, 4)}`;
    // Issued today: the invoices issued before it are of today at the latest.
    const line = { designation: "Filtre à huile", quantity: 1, price: 1200, itemId: fixture.filter };
    const id = await ipc(server, "create_document", { input: invoice_input({ clientId: fixture.client, lines: [line], issueDate: iso, status: "sent" }) });
    const { number } = await ipc(server, "get_document", { id });
    fixture.numbers[id] = number;
    // Part paid already: 428 of 1 428.
    await ipc(server, "create_payment", {
      input: { documentType: "invoice", documentId: id, paymentDate: iso, amount: 428, currencyCode: "DZD", treasuryAccountId: fixture.bank, paymentMethod: "bank_transfer", reference: null, notes: null },
    });
    // A sub-account that may record payments but not write invoices is offered the button.
    const { page } = await open("/invoices", { as: { subaccount: "caisse" } });
    await row_of(page, id).getByRole("button", { name: "Marquer payée" }).click();
    const dialog = page.getByRole("dialog", { name: "Enregistrer le paiement" });
    await dialog.getByText(`Un paiement de 1 000,00 DA sera enregistré pour la facture ${number}.`).waitFor();
    assert.equal(await dialog.getByLabel("Date du paiement").inputValue(), iso);
    assert.equal(await dialog.getByLabel("Mode de paiement").inputValue(), "cash");
    // A day before the invoice is the core's refusal, shown in the form; the form stays open.
    await dialog.getByLabel("Date du paiement").fill(yesterday);
    await dialog.getByRole("button", { name: "Enregistrer le paiement" }).click();
    await dialog.getByText(`La date du paiement ne peut pas précéder celle du document (${shown}).`).waitFor();
    await dialog.getByLabel("Date du paiement").fill(iso);
    await dialog.getByRole("button", { name: "Enregistrer le paiement" }).click();
    await dialog.waitFor({ state: "detached" });
    await page.waitForFunction((n) => [...document.querySelectorAll("tr.doc-row")].some((r) => r.textContent.includes(n) && r.textContent.includes("Payée")), number);
    const payments = await ipc(server, "list_payments", { documentType: "invoice", documentId: id });
    assert.deepEqual(
      payments.map((p) => [p.amount, p.paymentMethod, p.treasuryAccountId, p.paymentDate]).sort((a, b) => a[0] - b[0]),
      [[428, "bank_transfer", fixture.bank, iso], [1000, "cash", fixture.till, iso]],
    );
    assert.equal((await ipc(server, "get_document", { id })).status, "paid");
    await page.close();
    await back_to_seller();
  });
});
