// The printable invoice, quote and payslip in French and in Arabic: phone numbers, addresses,
// e-mail addresses, references and periods read left to right inside the right-to-left page, and
// a reference is never split across two lines.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch_browser, open_signed_in, start_program } from "./support.mjs";
import { add_product, invoice_input, ipc, set_company } from "./support_documents.mjs";

const COMPANY = { address: "12 rue de la Paix, Oran", phone: "0550 12 34 56", email: "contact@garage-amel.dz", cnasNumber: "16-4455-2026" };
const CLIENT = { address: "7 boulevard Zighout Youcef, Alger", phone: "0661 98 76 54" };
const PERIOD = "2026-12";

let browser;
let program;
const fixture = {};

before(async () => {
  program = await start_program();
  const { server, data_dir } = program;
  await set_company(server, COMPANY);
  const client = await ipc(server, "create_client", {
    input: { companyName: "SARL Atlas", contactName: "Karim Benali", email: null, nif: null, nis: null, ai: null, rc: null, notes: null, ...CLIENT },
  });
  const item = await add_product(server, { designation: "Filtre à huile", reference: "FH-1", price: 1200 });
  const line = { designation: "Filtre à huile", quantity: 1, price: 1200, itemId: item };
  fixture.invoice = await ipc(server, "create_document", { input: invoice_input({ clientId: client, lines: [line] }) });
  fixture.quote = await ipc(server, "create_document", { input: invoice_input({ clientId: client, lines: [line], docType: "quote" }) });
  // Numbers as a marketplace order brings them: a letter prefix, a hyphen and digits.
  execFileSync("sqlite3", [
    join(data_dir, "orvanta.db"),
    `UPDATE documents SET number='PF-10' WHERE id=${fixture.invoice}; UPDATE documents SET number='DV-7' WHERE id=${fixture.quote};`,
  ]);
  await ipc(server, "seed_demo_hr");
  browser = await launch_browser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

// Where the pieces of `value` are drawn: the left edge of each piece, and the number of line boxes
// the whole value takes. `value` is looked up in one text node of `area`.
function layout_of(area, value, pieces) {
  return area.evaluate(
    (root, [whole, parts]) => {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const at = node.data.indexOf(whole);
        if (at < 0) continue;
        const range = (from, length) => {
          const r = document.createRange();
          r.setStart(node, from);
          r.setEnd(node, from + length);
          return r;
        };
        const lines = new Set([...range(at, whole.length).getClientRects()].map((rect) => Math.round(rect.top)));
        return { lefts: parts.map((part) => range(at + whole.indexOf(part), part.length).getBoundingClientRect().left), lines: lines.size };
      }
      return null;
    },
    [value, pieces],
  );
}

// Each value reads left to right (its pieces drawn from left to right) and holds on one line.
async function assert_left_to_right(area, runs) {
  for (const [value, pieces] of runs) {
    const layout = await layout_of(area, value, pieces);
    assert.ok(layout, `${value} is on the document`);
    for (let i = 1; i < pieces.length; i++) {
      assert.ok(layout.lefts[i - 1] < layout.lefts[i], `${value}: « ${pieces[i - 1]} » is drawn left of « ${pieces[i]} » (${layout.lefts})`);
    }
    assert.equal(layout.lines, 1, `${value} holds on one line`);
  }
}

const DOCUMENT_RUNS = [
  [COMPANY.phone, ["0550", "56"]],
  [COMPANY.address, ["12", "rue", "Oran"]],
  [COMPANY.email, ["contact", "dz"]],
  [CLIENT.address, ["7", "boulevard", "Alger"]],
  [CLIENT.phone, ["0661", "54"]],
];

for (const language of ["fr", "ar"]) {
  describe(`the printed documents in ${language === "ar" ? "Arabic" : "French"}`, { timeout: 120_000 }, () => {
    it("the invoice and the quote keep the company's and the client's runs and their number whole", async () => {
      for (const [path, id, number] of [
        ["/invoices", fixture.invoice, "PF-10"],
        ["/quotes", fixture.quote, "DV-7"],
      ]) {
        const { page, faults } = await open_signed_in(browser, program.server, { path: `${path}?focus=${id}`, language });
        const area = page.locator("#print-area");
        await area.waitFor();
        assert.equal(await area.getAttribute("dir"), language === "ar" ? "rtl" : "ltr");
        const [prefix, digits] = number.split("-");
        await assert_left_to_right(area, [...DOCUMENT_RUNS, [number, [prefix, digits]]]);
        // In a narrow window the number box is squeezed; the number still holds on one line.
        await page.setViewportSize({ width: 360, height: 800 });
        await assert_left_to_right(area, [[number, [prefix, digits]]]);
        assert.deepEqual(faults, []);
        await page.close();
      }
    });

    it("the payslip keeps the company's runs, the period and the reference", async () => {
      const { page, faults } = await open_signed_in(browser, program.server, { path: "/hr/payroll", language });
      const main = page.getByRole("main");
      await main.locator("input[type=month]").fill(PERIOD);
      await page.locator(".bo-head-actions button.button-primary").click();
      await page.locator("tbody tr").first().waitFor();
      await page.locator("tbody tr").nth(0).locator("button").nth(1).click();
      const area = page.locator("#payslip-print-area");
      await area.waitFor();
      assert.equal(await area.getAttribute("dir"), language === "ar" ? "rtl" : "ltr");
      const run = await program.call("get_payroll_run", { period: PERIOD });
      const reference = `PAIE-${String(run.payslips[0].id).padStart(6, "0")}`;
      await assert_left_to_right(area, [
        [COMPANY.phone, ["0550", "56"]],
        [COMPANY.address, ["12", "rue", "Oran"]],
        [COMPANY.email, ["contact", "dz"]],
        [COMPANY.cnasNumber, ["16", "4455", "2026"]],
        [PERIOD, ["2026", "12"]],
        [reference, ["PAIE", reference.slice(5)]],
      ]);
      assert.deepEqual(faults, []);
      await page.close();
    });
  });
}
