// Fixture data for the document screens' scenarios, made through the same commands the screens
// call, over the serve address, before the browser opens the page.
import assert from "node:assert/strict";
import { wait_for_frame, watch_page } from "./support.mjs";

export async function ipc(server, command, args = {}) {
  const response = await fetch(`${server.origin}/ipc/${encodeURIComponent(command)}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Orvanta-Token": server.token },
    body: JSON.stringify(args),
  });
  const body = await response.json();
  if ("error" in body) throw new Error(`${command}: ${body.error}`);
  return body.ok;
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

export async function add_product(server, { designation, reference, price, taxRate = 19, specialTaxId = null, stock = 0 }) {
  const id = await ipc(server, "create_item", {
    input: { reference, designation, description: null, unitPriceHt: price, unit: "pièce", taxRate, specialTaxId, prices: [], minQty: 1, categoryId: 5 },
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

// The answer the page gets for a sub-account signed in with these permissions. The core asks the
// marketplace server for the session, so the page's own read is answered here instead.
export async function answer_session_as_subaccount(page, permissions) {
  await page.route("**/ipc/get_miravex_session", (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify({
        ok: {
          connected: true, sellerId: 1, sellerName: "Vendeur", sellerEmail: "vendeur@example.dz", shopId: 1, shopName: "Boutique",
          deviceId: "device", capabilities: null, desktopAccessEnabled: true, publicShopActive: true, shopRegistrationApproved: true,
          subaccountId: 9, subaccountUsername: "caisse", subaccountName: "Caisse", subaccountRole: "sales", permissions,
        },
      }),
    }),
  );
}

// A new tab that takes the serve token from the printed address, then opens `path` inside the app.
export async function open_screen(browser, server, path, prepare) {
  const page = await browser.context.newPage();
  const watched = watch_page(page);
  await prepare?.(page);
  await page.goto(server.url);
  await wait_for_frame(page);
  await page.goto(`${server.origin}${path}`);
  await wait_for_frame(page);
  return { page, ...watched };
}

export const action_titles = (row) => row.locator("td.doc-actions button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("title") || b.textContent));
