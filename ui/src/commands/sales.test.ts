// The core refuses a call whose keys it does not know, so each wrapper's keys are pinned here.
import { beforeEach, describe, expect, it, vi } from "vitest";

const transport_invoke = vi.fn();
vi.mock("../lib/transport", () => ({ transport_invoke: (...args: unknown[]) => transport_invoke(...args) }));

const sales = await import("./sales");
const catalog = await import("./catalog");

describe("sales and product wrappers", () => {
  beforeEach(() => {
    transport_invoke.mockReset();
    transport_invoke.mockResolvedValue(null);
  });

  it("send each command its own argument keys", async () => {
    const input = { docType: "invoice" as const, clientId: 1, currencyCode: "DZD", issueDate: "2026-01-01", dueDate: null, status: "draft", notes: null, lines: [] };
    const note = { clientId: 1, issueDate: "2026-01-01", status: "draft", notes: null, lines: [] };
    const query = { includeOutOfStock: true, includeServices: true, limit: 500 };
    await sales.list_documents("quote");
    await sales.get_document(3);
    await sales.search_documents("invoice", "fac", 5);
    await sales.create_document(input);
    await sales.update_document(3, input);
    await sales.set_document_status(3, "sent");
    await sales.delete_document(3);
    await sales.cancel_document(3, "Erreur");
    await sales.convert_quote_to_invoice(4);
    await sales.list_delivery_notes();
    await sales.create_delivery_note(note);
    await sales.update_delivery_note(5, note);
    await sales.set_delivery_note_status(5, "delivered");
    await sales.delete_delivery_note(5);
    await sales.convert_delivery_note_to_invoice(5);
    await catalog.list_invoice_products(query);
    await catalog.list_items();
    expect(transport_invoke.mock.calls).toEqual([
      ["list_documents", { docType: "quote" }],
      ["get_document", { id: 3 }],
      ["search_documents", { docType: "invoice", search: "fac", limit: 5 }],
      ["create_document", { input }],
      ["update_document", { id: 3, input }],
      ["set_document_status", { id: 3, status: "sent" }],
      ["delete_document", { id: 3 }],
      ["cancel_document", { id: 3, reason: "Erreur" }],
      ["convert_quote_to_invoice", { quoteId: 4 }],
      ["list_delivery_notes", {}],
      ["create_delivery_note", { input: note }],
      ["update_delivery_note", { id: 5, input: note }],
      ["set_delivery_note_status", { id: 5, status: "delivered" }],
      ["delete_delivery_note", { id: 5 }],
      ["convert_delivery_note_to_invoice", { deliveryNoteId: 5 }],
      ["list_invoice_products", { query }],
      ["list_items", {}],
    ]);
  });
});
