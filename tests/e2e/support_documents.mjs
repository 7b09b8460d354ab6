// Fixture data for the document screens' scenarios, made through the same commands the screens
// call, over the serve address, before the browser opens the page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";

export { call_command as ipc } from "./support.mjs";
import { call_command as ipc } from "./support.mjs";

// Draft invoices BULK000001… of one client, each with one line, `per_day` a day from 1 January 2025,
// written straight into the tables of the shop in `data_dir`: as many calls would take minutes.
export function bulk_invoices(data_dir, client, count, per_day) {
  execFileSync("sqlite3", [
    join(data_dir, "orvanta.db"),
    `PRAGMA busy_timeout = 10000;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${count})
INSERT INTO documents (doc_type, number, client_id, issue_date, status, subtotal_ht, tax_total, total_ttc)
SELECT 'invoice', printf('BULK%06d', i), ${client}, date('2025-01-01', '+' || (i / ${per_day}) || ' days'), 'draft', i, 0, i FROM n;
INSERT INTO document_lines (document_id, position, designation, quantity, unit_price_ht, tax_rate, line_total_ht, line_total_ttc)
SELECT id, 0, 'Article', 1, total_ttc, 0, total_ttc, total_ttc FROM documents;
COMMIT;`,
  ]);
}

export async function set_company(server, over = {}) {
  await ipc(server, "update_company", {
    input: {
      name: "Garage El Amel", contactName: null, address: "Rue des Frères, Blida", phone: "0550 12 34 56", email: null,
      nin: null, nif: "000916001234567", nis: null, ai: null, rc: null, fiscalRegime: "real", logoPath: null,
      bankName: null, bankRib: null, bankIban: null, cnasNumber: null, currencyCode: "DZD", ...over,
    },
  });
}

export async function add_client(server, contactName, companyName = null) {
  return ipc(server, "create_client", {
    input: { companyName, contactName, address: null, phone: null, email: null, nif: null, nis: null, ai: null, rc: null, notes: null },
  });
}

export async function add_product(server, { designation, reference, price, taxRate = 19, specialTaxId = null, stock = 0, barcode = null }) {
  const id = await ipc(server, "create_item", {
    input: { reference, designation, description: null, unitPriceHt: price, unit: "pièce", taxRate, specialTaxId, prices: [], minQty: 1, categoryId: 5, barcode },
  });
  if (stock > 0) {
    const [warehouse] = await ipc(server, "list_warehouses", { includeInactive: false });
    assert.ok(warehouse, "a fresh shop has a warehouse");
    const movement = await ipc(server, "create_stock_entry", {
      input: {
        reference: null, movementType: "entry", warehouseId: warehouse.id, movementDate: "2026-01-05", notes: null,
        lines: [{ itemId: id, variantId: null, sku: null, quantity: stock, lotNumber: null, serialNumber: null }],
      },
    });
    await ipc(server, "validate_stock_movement", { id: movement });
  }
  return id;
}

export function invoice_input({ clientId, lines, issueDate = "2026-03-10", docType = "invoice", status = "draft" }) {
  return {
    docType, clientId, currencyCode: "DZD", issueDate, dueDate: null, status, notes: null,
    lines: lines.map((line, position) => ({
      position, designation: line.designation, quantity: line.quantity, unitPriceHt: line.price, taxRate: line.rate ?? 19,
      lineTotalHt: 0, lineTotalTtc: 0, itemId: line.itemId ?? null, variantId: null, sku: null,
    })),
  };
}

export const action_titles = (row) => row.locator("td.doc-actions button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("title") || b.textContent));
