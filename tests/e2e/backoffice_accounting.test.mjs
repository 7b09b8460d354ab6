// Browser scenarios of the accounting screens, against the real program in serve mode.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { isDeepStrictEqual } from "node:util";
import { eventually, repo_root } from "./support.mjs";
import { called, pager_arrows, pager_words, plain, start_backoffice } from "./support_backoffice.mjs";


let env;
before(async () => {
  env = await start_backoffice();
  const client = await env.call("create_client", {
    input: { companyName: "Garage Atlas", contactName: "Samir", address: null, phone: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
  });
  const invoice = await env.call("create_document", {
    input: {
      docType: "invoice",
      clientId: client,
      currencyCode: "DZD",
      issueDate: "2026-03-10",
      dueDate: null,
      status: "draft",
      notes: null,
      lines: [{ itemId: null, position: 1, designation: "Plaquettes", quantity: 2, unitPriceHt: 1250, taxRate: 0, lineTotalHt: 2500, lineTotalTtc: 2500 }],
    },
  });
  await env.call("set_document_status", { id: invoice, status: "sent", issueDate: "2026-03-10" });
});
after(async () => {
  await env?.stop();
});

describe("accounting screens", { timeout: 180_000 }, () => {
  it("searches the chart by code and by name", async () => {
    const { page, main, faults } = await env.open("/accounting/accounts");
    await main.getByRole("heading", { name: "Plan comptable" }).waitFor();
    const chart = await env.call("list_accounts", { includeInactive: false });
    const rows = page.locator("tbody tr");
    await page.waitForFunction((count) => document.querySelectorAll("tbody tr").length === count, chart.length);
    const search = main.getByLabel("Rechercher");
    await search.fill("4110");
    await page.waitForFunction(() => document.querySelectorAll("tbody tr").length === 1);
    assert.deepEqual((await rows.first().locator("td").allInnerTexts()).map(plain), ["411000", "Clients", "Actif", "Oui", "Actif"]);
    await search.fill("CLIENT");
    const expected = chart.filter((account) => `${account.code} ${account.name}`.toLowerCase().includes("client")).map((account) => account.code);
    assert.ok(expected.length >= 1);
    await page.waitForFunction((count) => document.querySelectorAll("tbody tr").length === count, expected.length);
    assert.deepEqual((await rows.locator("td:first-child").allInnerTexts()).map(plain), expected);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it("saves a new account with no parent, postable, in DZD, and keeps the dialog open on a refusal", async () => {
    const { page, main, calls } = await env.open("/accounting/accounts");
    await main.getByRole("button", { name: "Nouveau compte" }).click();
    const dialog = main.getByRole("dialog", { name: "Nouveau compte" });
    assert.equal(await dialog.getByLabel("Type").inputValue(), "expense");
    await dialog.getByLabel("Code").fill("411000");
    await dialog.getByLabel("Libellé").fill("Doublon");
    const refusal = page.waitForResponse((response) => new URL(response.url()).pathname === "/ipc/create_account");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    assert.ok("error" in (await (await refusal).json()), "an existing code is refused");
    assert.equal(called(calls, "create_account").length, 1);
    assert.equal(await dialog.isVisible(), true);
    await page.mouse.click(5, 5);
    await page.keyboard.press("Escape");
    assert.equal(await dialog.isVisible(), true, "only its buttons close the dialog");
    await dialog.getByLabel("Code").fill("625100");
    await dialog.getByLabel("Libellé").fill("Frais de route E2E");
    await dialog.getByRole("button", { name: "Enregistrer" }).click();
    await dialog.waitFor({ state: "detached" });
    assert.deepEqual(called(calls, "create_account")[1].args.input, {
      code: "625100",
      name: "Frais de route E2E",
      accountType: "expense",
      parentId: null,
      isGroup: false,
      currencyCode: "DZD",
    });
    await page.locator("tbody tr", { hasText: "625100" }).waitFor();
    const stored = (await env.call("list_accounts", { includeInactive: false })).find((account) => account.code === "625100");
    assert.deepEqual([stored.parentId, stored.isGroup, stored.currencyCode, stored.accountType], [null, false, "DZD", "expense"]);
    await page.close();
  });

  it("shows the posted invoice in the journals, the ledger and the trial balance", async () => {
    const { page, main, calls } = await env.open("/accounting/journals");
    const entry = page.locator("tbody tr", { hasText: "FAC" });
    await entry.waitFor();
    assert.deepEqual((await entry.locator("td").allInnerTexts()).map(plain), ["2026-03-10", "VE", "FAC000001", "Facture client", "Comptabilisée", "2 500,00 DA", "2 500,00 DA"]);

    await main.getByRole("link", { name: "Grand livre" }).click();
    await main.getByRole("heading", { name: "Balance générale" }).waitFor();
    const choice = main.getByLabel("Compte", { exact: true });
    const accounts = await env.call("list_accounts", { includeInactive: false });
    await choice.locator("option").nth(1).waitFor({ state: "attached" });
    const labels = await choice.locator("option").allInnerTexts();
    assert.equal(labels[0], "Tous les comptes");
    assert.deepEqual(labels.slice(1), accounts.filter((account) => !account.isGroup).map((account) => `${account.code} — ${account.name}`));
    const ledger_rows = page.locator(".bo-card", { hasText: "Grand livre" }).locator("tbody tr");
    await page.waitForFunction(() => document.querySelectorAll(".bo-card")[0].querySelectorAll("tbody tr td.align-end").length > 0);
    assert.equal(await ledger_rows.count(), 2);
    assert.deepEqual((await ledger_rows.nth(1).locator("td").allInnerTexts()).map(plain), [
      "2026-03-10",
      "FAC000001",
      `700000 — ${accounts.find((account) => account.code === "700000").name}`,
      "0,00 DA",
      "2 500,00 DA",
      "0,00 DA",
    ]);
    const clients = accounts.find((account) => account.code === "411000");
    await choice.selectOption(String(clients.id));
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll(".bo-card")[0].querySelectorAll("tbody tr")];
      return rows.length === 1 && rows[0].textContent.includes("411000 —");
    });
    assert.deepEqual(called(calls, "list_ledger_paginated").at(-1).args, { accountId: clients.id, fromDate: null, toDate: null, limit: 50, offset: 0, after: null, count: false });
    // The summary is asked once the account's first page has drawn.
    const summary = await eventually(() => called(calls, "get_ledger_summary").at(-1)?.args, (args) => args?.accountId === clients.id);
    assert.deepEqual(summary, { accountId: clients.id, fromDate: null, toDate: null, limit: 50 });
    assert.deepEqual((await ledger_rows.first().locator("td").allInnerTexts()).map(plain).slice(2), ["411000 — Clients", "2 500,00 DA", "0,00 DA", "2 500,00 DA"]);
    const trial = page.locator(".bo-card", { hasText: "Balance générale" }).locator("tbody tr", { hasText: "411000" });
    assert.deepEqual((await trial.locator("td").allInnerTexts()).map(plain), ["411000 — Clients", "2 500,00 DA", "0,00 DA", "2 500,00 DA", "0,00 DA"]);
    await page.close();
  });

  it("speaks Arabic from right to left", async () => {
    const { page, main } = await env.open("/accounting/accounts", { language: "ar" });
    await main.getByRole("heading", { name: "القيادة المحاسبية" }).waitFor();
    await main.getByRole("heading", { name: "مخطط الحسابات" }).waitFor();
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    await page.close();
  });

  it("names each entry's state in words, a reversed entry and its counter-entry included, in both languages", async () => {
    const ar = JSON.parse(readFileSync(`${repo_root}/ui/src/i18n/ar.json`, "utf8")).accounting.entryStatuses;
    const [journal] = await env.call("list_journals");
    const accounts = (await env.call("list_accounts", { includeInactive: false })).filter((account) => !account.isGroup);
    // A manual entry posted then reversed by hand (an invoice's own entry goes only with its
    // cancellation), and one left as a draft.
    const manual = (reference, description) => env.call("create_journal_entry", {
      input: {
        journalId: journal.id, entryDate: "2026-03-11", reference, description,
        lines: [
          { accountId: accounts[0].id, label: null, debit: 10, credit: 0, partyType: null, partyId: null },
          { accountId: accounts[1].id, label: null, debit: 0, credit: 10, partyType: null, partyId: null },
        ],
      },
    });
    const corrected = await manual("OD-1", "Écriture corrigée");
    await env.call("post_journal_entry", { id: corrected });
    await env.call("reverse_journal_entry", { id: corrected });
    await manual("BROUILLON-1", "Écriture en attente");
    for (const [language, words] of [["fr", { posted: "Comptabilisée", reversed: "Contrepassée", draft: "Brouillon" }], ["ar", ar]]) {
      const { page } = await env.open("/accounting/journals", { language });
      await page.locator("tbody tr").nth(2).waitFor();
      const shown = await page.locator("tbody tr").evaluateAll((rows) => rows.map((row) => row.querySelectorAll("td")[4].textContent));
      const stored = (await env.call("list_journal_entries_paginated", { limit: 50, offset: 0 })).rows.map((entry) => entry.status);
      assert.deepEqual([...new Set(stored)].sort(), ["draft", "posted", "reversed"]);
      assert.deepEqual(shown, stored.map((status) => words[status]), language);
      await page.close();
    }
  });
});

describe("ledger pages", { timeout: 180_000 }, () => {
  it("pages through many lines after a line's place, each balance the whole ledger's, the count read once, in French and in Arabic", async () => {
    const database = join(env.data_dir, "orvanta.db");
    const sql = (statement) => execFileSync("sqlite3", [database, statement], { encoding: "utf8" }).trim();
    // 130 entries on five dates (ties of a date, dates out of id order), two lines each.
    sql(`WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 130)
         INSERT INTO journal_entries (journal_id, entry_date, reference, description, status)
           SELECT (SELECT MIN(id) FROM accounting_journals), printf('2026-04-%02d', 5 - x % 5), 'LOT-' || x, 'Lot', 'posted' FROM n;
         INSERT INTO journal_lines (entry_id, account_id, label, debit, credit)
           SELECT e.id, a.id, 'L', CASE WHEN a.code = '512000' THEN 2 * e.id ELSE 0 END, CASE WHEN a.code = '512000' THEN 0 ELSE e.id END
           FROM journal_entries e, accounts a WHERE e.reference LIKE 'LOT-%' AND a.code IN ('512000', '700000') ORDER BY e.id, a.code;`);
    try {
      const whole = await env.call("list_ledger", { accountId: null, fromDate: null, toDate: null });
      assert.ok(whole.length > 200, `${whole.length} lines`);
      const money = new Intl.NumberFormat("fr-FR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });
      // A line as a person tells it apart: its entry's reference, its account and the balance after it.
      const expected = (from) => whole.slice(from, from + 50).map((line) => [line.reference ?? "—", `${line.accountCode} — ${line.accountName}`, line.balance]);
      const last = Math.floor((whole.length - 1) / 50) * 50;
      const place = (line) => ({ entryDate: line.entryDate, entryId: line.entryId, lineId: line.lineId, balance: line.balance });
      const seen = {};
      for (const language of ["fr", "ar"]) {
        const words = pager_words(language);
        const { page, calls, faults } = await env.open("/accounting/ledger", { language });
        assert.equal(await page.evaluate(() => document.documentElement.dir), language === "ar" ? "rtl" : "ltr");
        const card = page.locator(".bo-card").first();
        const pages = [];
        const check = async (from) => {
          const want = expected(from);
          await page.waitForFunction(
            ([count, first]) => {
              const rows = [...document.querySelectorAll(".bo-card")[0].querySelectorAll("tbody tr")];
              return rows.length === count && rows[0].querySelectorAll("td")[1]?.textContent === first;
            },
            [want.length, want[0][0]],
          );
          const rows = await card.locator("tbody tr").evaluateAll((trs) => trs.map((tr) => [...tr.querySelectorAll("td")].map((td) => td.textContent)));
          const balances = rows.map((cells) => plain(cells[5]));
          // In French each balance as fr-FR writes it; in both languages its amount the whole ledger's.
          if (language === "fr") assert.deepEqual(balances, want.map((line) => plain(`${money.format(line[2])} DA`)), `page at ${from}`);
          const got = rows.map((cells, at) => [cells[1], cells[2], amount_of(balances[at])]);
          assert.deepEqual(got, want, `${language}: page at ${from}`);
          assert.equal(plain(await pager.locator(".pager-span").innerText()), `${from + 1}–${from + want.length} ${words.of} ${whole.length}`, language);
          pages.push(got);
        };
        const pager = card.locator("nav.pager");
        await check(0);
        const start = language === "ar" ? "right" : "left";
        const end = language === "ar" ? "left" : "right";
        assert.deepEqual((await pager_arrows(pager)).map((button) => [button.name, button.side, button.points]), [
          [words.first, start, start],
          [words.previous, start, start],
          [words.next, end, end],
          [words.last, end, end],
        ]);
        const button = (name) => pager.getByRole("button", { name, exact: true });
        await button(words.next).click();
        await check(50);
        assert.deepEqual(called(calls, "list_ledger_paginated").at(-1).args.after, place(whole[49]));
        await button(words.next).click();
        await check(100);
        await button(words.previous).click();
        await check(50);
        // A page met before is drawn from the screen's cache at once, and read again behind it.
        const read_again = await eventually(() => called(calls, "list_ledger_paginated").at(-1).args.after, (at) => isDeepStrictEqual(at, place(whole[49])));
        assert.deepEqual(read_again, place(whole[49]));
        await button(words.last).click();
        await check(last);
        assert.deepEqual(called(calls, "list_ledger_paginated").at(-1).args, { accountId: null, fromDate: null, toDate: null, limit: 50, offset: last, after: place(whole[last - 1]), count: false });
        // A page never met: read after the place the summary gives for it.
        await button(words.previous).click();
        await check(last - 50);
        assert.deepEqual(called(calls, "list_ledger_paginated").at(-1).args.after, place(whole[last - 51]));
        await button(words.first).click();
        await check(0);
        assert.equal(called(calls, "get_ledger_summary").length, 1);
        assert.deepEqual(faults, []);
        seen[language] = pages;
        await page.close();
      }
      // The Arabic pages hold the French ones' lines, with the same running balances.
      assert.deepEqual(seen.ar, seen.fr);
    } finally {
      sql("DELETE FROM journal_lines WHERE entry_id IN (SELECT id FROM journal_entries WHERE reference LIKE 'LOT-%'); DELETE FROM journal_entries WHERE reference LIKE 'LOT-%';");
    }
  });
});

// The amount of a money text of either language ("-1 234,50 DA", "‎-1.234,50 دج"): its last
// separator before two digits is the decimal one, any other mark groups digits or sets direction.
function amount_of(text) {
  const found = /^([-\u2212]?)([\d., \u202f\u00a0]*\d)[.,](\d\d) \S+$/u.exec(text.replace(/[\u200e\u200f\u061c]/g, ""));
  assert.ok(found, `a money text: ${JSON.stringify(text)}`);
  const value = Number(`${found[2].replace(/[^\d]/g, "")}.${found[3]}`);
  return found[1] ? -value : value;
}
