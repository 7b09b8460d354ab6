// Browser scenarios of the expenses screen, against the real program in serve mode.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { called, indicator, plain, start_backoffice } from "./support_backoffice.mjs";

const iso = (date) => `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, "0")}-${String(date.getDate()).padStart(2, "0")}`;

function expense_input(fields) {
  return {
    designation: "",
    reference: null,
    supplier: null,
    supplierId: null,
    category: "purchase",
    expenseDate: iso(new Date()),
    dueDate: null,
    paymentDate: null,
    paymentMethod: null,
    status: "unpaid",
    amountHt: 0,
    taxRate: 0,
    notes: null,
    ...fields,
  };
}

let env;
before(async () => {
  env = await start_backoffice();
});
after(async () => {
  await env?.stop();
});

describe("expenses screen", { timeout: 180_000 }, () => {
  let page;
  let main;
  let calls;
  before(async () => {
    ({ page, main, calls } = await env.open("/expenses"));
    page.on("dialog", (dialog) => void dialog.accept());
  });
  after(async () => {
    await page?.close();
  });

  it("loads the demonstration expenses and counts them", async () => {
    await main.getByText("Aucune dépense pour ces critères.").waitFor();
    assert.equal(await main.getByRole("button", { name: "Exporter CSV" }).isDisabled(), true);
    await main.getByRole("button", { name: "Ajouter les 7 dépenses démo" }).click();
    await main.getByText("Les dépenses de démonstration ont été ajoutées.").waitFor();
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 7);
    assert.equal(await indicator(page, "Nombre de dépenses"), "7");
  });

  it("filters by period, search, category and status, totals the kept rows and resets", async () => {
    const today = new Date();
    const last_month_end = new Date(today.getFullYear(), today.getMonth(), 0);
    await env.call("create_expense", { input: expense_input({ designation: 'E2E Pneus "hiver", 4', supplier: "Pneus Sétif", reference: "E2E-1", amountHt: 1234.5 }) });
    // Paid as the form pays it: saved unpaid, then one payment of its amount.
    const carburant_id = await env.call("create_expense", {
      input: expense_input({ designation: "E2E Carburant", supplier: "Naftal", category: "transport", expenseDate: iso(last_month_end), amountHt: 500 }),
    });
    const till = (await env.call("list_accounts", { includeInactive: false })).find((account) => account.code === "530000");
    await env.call("create_payment", {
      input: { documentType: "expense", documentId: carburant_id, paymentDate: iso(last_month_end), amount: 500, currencyCode: "DZD", treasuryAccountId: till.id, paymentMethod: "cash", reference: null, notes: null },
    });
    await page.reload();
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 9);
    await main.getByLabel("Rechercher").fill("  e2e ");
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 2);
    assert.equal(await indicator(page, "Total TTC"), "1 734,50 DA");
    await main.getByLabel("Période").selectOption({ label: "Ce mois" });
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
    assert.deepEqual([await indicator(page, "Total HT"), await indicator(page, "Total TVA"), await indicator(page, "Total TTC"), await indicator(page, "Nombre de dépenses")], [
      "1 234,50 DA",
      "0,00 DA",
      "1 234,50 DA",
      "1",
    ]);
    await main.getByLabel("Période").selectOption({ label: "Toutes les périodes" });
    await main.getByLabel("Catégorie").selectOption({ label: "Transport" });
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
    assert.match(await page.locator("tbody tr").innerText(), /E2E Carburant/);
    await main.getByLabel("Statut").selectOption({ label: "À payer" });
    await main.getByText("Aucune dépense pour ces critères.").waitFor();
    await main.getByRole("button", { name: "Réinitialiser" }).click();
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 9);
    assert.equal(await main.getByLabel("Rechercher").inputValue(), "");
  });

  it("exports the filtered rows as the exact CSV bytes", async () => {
    await main.getByLabel("Rechercher").fill("E2E");
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 2);
    const [download] = await Promise.all([page.waitForEvent("download"), main.getByRole("button", { name: "Exporter CSV" }).click()]);
    const today = iso(new Date());
    assert.equal(download.suggestedFilename(), `depenses-${iso(new Date())}.csv`);
    const rows = (await env.call("list_expenses", { includeDeleted: false })).filter((row) => row.designation.startsWith("E2E"));
    const carburant = rows.find((row) => row.designation === "E2E Carburant");
    const expected =
      "\ufeff" +
      '"Désignation","Fournisseur","Catégorie","Montant TTC","Statut","Date de dépense","Date de paiement"\n' +
      `"E2E Pneus ""hiver"", 4","Pneus Sétif","Achat","1234.50","À payer","${today}",""\n` +
      `"E2E Carburant","Naftal","Transport","500.00","Payée","${carburant.expenseDate}","${carburant.paymentDate}"`;
    assert.equal(readFileSync(await download.path(), "utf8"), expected);
    assert.deepEqual([...readFileSync(await download.path()).subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  });

  it("keeps a paid expense out of the trash, moves it there with its entry once its payment is cancelled, and restores it", async () => {
    const row = page.locator("tbody tr", { hasText: "E2E Carburant" });
    await row.getByRole("button", { name: "Supprimer" }).click();
    await main.getByText("Annulez d'abord les paiements de cette dépense.").waitFor();
    assert.equal(await page.locator("tbody tr").count(), 2);
    const carburant = (await env.call("list_expenses", { includeDeleted: false })).find((e) => e.designation === "E2E Carburant");
    const entry = (await env.call("list_journal_entries")).find((e) => e.sourceType === "expense" && e.sourceId === carburant.id);
    // Its entry leaves the books with it, not by hand.
    await assert.rejects(env.call("reverse_journal_entry", { id: entry.id }), /mettez la dépense à la corbeille/);
    // In the trash it could not be paid back: its payment is cancelled first.
    const [payment] = await env.call("list_payments", { documentType: "expense", documentId: carburant.id });
    await env.call("delete_payment", { id: payment.id });
    await row.getByRole("button", { name: "Supprimer" }).click();
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
    await main.getByRole("button", { name: "Ouvrir la corbeille" }).click();
    await main.getByRole("heading", { name: "Corbeille" }).waitFor();
    await page.locator("tbody tr", { hasText: "E2E Carburant" }).waitFor();
    assert.equal(await page.locator("tbody tr").count(), 1);
    await main.getByRole("button", { name: "Restaurer" }).click();
    await main.getByText("La corbeille est vide.").waitFor();
    await main.getByRole("button", { name: "Retour aux dépenses" }).click();
    await page.locator("tbody tr", { hasText: "E2E Carburant" }).waitFor();
    assert.deepEqual(
      called(calls, "list_expenses").map((call) => call.args.includeDeleted).filter((value, index, all) => all.indexOf(value) === index).sort(),
      [false, true],
    );
  });

  it("locks the rate at 0 in IFU mode and sends a payment date only for a paid expense", async () => {
    await main.getByRole("button", { name: "Nouvelle dépense" }).first().click();
    const dialog = main.getByRole("dialog", { name: "Nouvelle dépense" });
    const rate = dialog.getByLabel("Taux TVA");
    assert.equal(await rate.inputValue(), "0");
    assert.equal(await rate.isDisabled(), true);
    await dialog.getByLabel("Désignation").fill("E2E Loyer");
    await dialog.getByLabel("Montant HT").fill("1000");
    assert.equal(plain(await dialog.locator(".bo-summary").innerText()).replace(/\s+/g, " "), "Montant HT : 1 000,00 DA Total TVA : 0,00 DA Montant TTC : 1 000,00 DA");
    // Marked paid, the form asks the payment's day (today by default) and method (cash by default).
    const payment_date = dialog.getByLabel("Date de paiement");
    const method = dialog.getByLabel("Mode de paiement");
    assert.equal(await payment_date.isDisabled(), true);
    await dialog.getByLabel("Statut").selectOption("paid");
    assert.equal(await payment_date.inputValue(), iso(new Date()));
    assert.equal(await method.inputValue(), "cash");
    await dialog.getByLabel("Statut").selectOption("unpaid");
    assert.equal(await payment_date.isDisabled(), true);
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    const [create] = called(calls, "create_expense");
    assert.equal(create.args.input.paymentDate, null);
    assert.equal(create.args.input.taxRate, 0);
    assert.equal(create.args.input.reference, null);
  });

  it("records the payment of an expense marked paid: saved unpaid, then one payment by the chosen method", async () => {
    await main.getByRole("button", { name: "Nouvelle dépense" }).first().click();
    const dialog = main.getByRole("dialog", { name: "Nouvelle dépense" });
    await dialog.getByLabel("Désignation").fill("E2E Électricité");
    await dialog.getByLabel("Date de dépense").fill("2026-03-01");
    await dialog.getByLabel("Montant HT").fill("250");
    await dialog.getByLabel("Statut").selectOption("paid");
    await dialog.getByLabel("Date de paiement").fill("2026-03-02");
    await dialog.getByLabel("Mode de paiement").selectOption({ label: "Chèque" });
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    const create = called(calls, "create_expense").at(-1);
    assert.equal(create.args.input.status, "unpaid");
    const [payment] = called(calls, "create_payment");
    const bank = (await env.call("list_accounts", { includeInactive: false })).find((account) => account.code === "512000");
    assert.deepEqual(
      { ...payment.args.input },
      { documentType: "expense", documentId: payment.args.input.documentId, paymentDate: "2026-03-02", amount: 250, currencyCode: "DZD", treasuryAccountId: bank.id, paymentMethod: "cheque", reference: null, notes: null },
    );
    const saved = await env.call("get_expense", { id: payment.args.input.documentId });
    assert.equal(saved.designation, "E2E Électricité");
    assert.deepEqual([saved.status, saved.paymentDate, saved.paymentMethod], ["paid", "2026-03-02", "cheque"]);
    await main.getByRole("row", { name: /E2E Électricité/ }).getByText("Payée").waitFor();
  });

  it("computes VAT and total at the chosen rate outside IFU mode", async () => {
    const company = await env.call("get_company");
    const { id: _id, ...input } = company;
    await env.call("update_company", { input: { ...input, fiscalRegime: "real" } });
    await page.reload();
    await main.getByRole("button", { name: "Nouvelle dépense" }).first().click();
    const dialog = main.getByRole("dialog", { name: "Nouvelle dépense" });
    const rate = dialog.getByLabel("Taux TVA");
    // The rate unlocks once the company's regime is read (the payment method stays locked until "Payée").
    await page.waitForFunction(() => {
      const label = [...document.querySelectorAll("[role=dialog] label")].find((l) => l.textContent === "Taux TVA");
      return label !== undefined && document.getElementById(label.htmlFor)?.disabled === false;
    });
    assert.equal(await rate.inputValue(), "19");
    const summary = async () => plain(await dialog.locator(".bo-summary").innerText()).replace(/\s+/g, " ");
    await dialog.getByLabel("Montant HT").fill("1000");
    assert.equal(await summary(), "Montant HT : 1 000,00 DA Total TVA : 190,00 DA Montant TTC : 1 190,00 DA");
    await dialog.getByLabel("Montant HT").fill("333.33");
    await rate.selectOption("9");
    assert.equal(await summary(), "Montant HT : 333,33 DA Total TVA : 30,00 DA Montant TTC : 363,33 DA");
    await dialog.getByRole("button", { name: "Annuler" }).click();
  });

  it("writes texts that a spreadsheet would run as formulas behind an apostrophe", async () => {
    const cases = [
      { supplier: '=HYPERLINK("http://exemple.test/x","Facture")', written: `"'=HYPERLINK(""http://exemple.test/x"",""Facture"")"` },
      { supplier: "+213 550 00 00", written: `"'+213 550 00 00"` },
      { supplier: "-2+3", written: `"'-2+3"` },
      { supplier: "@SUM(A1)", written: `"'@SUM(A1)"` },
      { supplier: "\tTab", written: `"'\tTab"` },
      { supplier: "Sarl = Atlas", written: '"Sarl = Atlas"' },
    ];
    for (const [index, { supplier }] of cases.entries()) {
      await env.call("create_expense", { input: expense_input({ designation: `Formule ${index}`, supplier, amountHt: 100 }) });
    }
    await page.reload();
    await main.getByLabel("Rechercher").fill("Formule");
    await page.waitForFunction((count) => document.querySelectorAll("tbody tr").length === count, cases.length);
    const [download] = await Promise.all([page.waitForEvent("download"), main.getByRole("button", { name: "Exporter CSV" }).click()]);
    const lines = readFileSync(await download.path(), "utf8").split("\n").slice(1);
    for (const [index, { supplier, written }] of cases.entries()) {
      const line = lines.find((text) => text.startsWith(`"Formule ${index}",`));
      assert.ok(line, `row of ${supplier}`);
      assert.equal(line.split(",").length >= 2 && line.slice(`"Formule ${index}",`.length).startsWith(written), true, `${supplier}: ${line}`);
    }
    // The amounts stay numbers.
    assert.ok(lines.every((text) => text.includes('"100.00"')));
  });
});
