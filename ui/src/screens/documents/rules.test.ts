import { describe, expect, it } from "vitest";
import fr from "../../i18n/fr.json";
import {
  delivery_confirmation_text,
  delivery_note_actions,
  first_unlinked_line,
  invoice_actions,
  quote_actions,
  status_badge,
} from "./rules";

const all = { create: true, cancel: true, admin: true, pay: true };
const none = { create: false, cancel: false, admin: false, pay: false };

describe("invoice row actions", () => {
  it.each([
    ["draft", all, ["edit", "print", "issue", "delete"]],
    ["sent", all, ["print", "markPaid", "cancel"]],
    ["overdue", all, ["print", "markPaid", "cancel"]],
    ["paid", all, ["print", "cancelPaid"]],
    ["cancelled", all, ["print"]],
    ["sent", { create: true, cancel: false, admin: true, pay: true }, ["print", "markPaid"]],
    ["paid", { create: true, cancel: true, admin: false, pay: true }, ["print"]],
    ["draft", none, ["print"]],
    ["sent", { create: false, cancel: true, admin: true, pay: false }, ["print"]],
    ["paid", { create: false, cancel: true, admin: true, pay: true }, ["print"]],
    // The payment needs what recording a payment needs, not the right to write invoices.
    ["sent", { create: false, cancel: false, admin: false, pay: true }, ["print", "markPaid"]],
    ["overdue", { create: true, cancel: true, admin: true, pay: false }, ["print", "cancel"]],
  ] as const)("%s with %o", (status, can, expected) => {
    expect(invoice_actions({ status, isRemote: false }, can)).toEqual(expected);
  });

  it("offers only printing for a marketplace invoice, whatever its status", () => {
    for (const status of ["draft", "sent", "paid", "overdue"]) expect(invoice_actions({ status, isRemote: true }, all)).toEqual(["print"]);
  });
});

describe("quote row actions", () => {
  it.each([
    ["draft", ["edit", "print", "convert", "sent", "delete"]],
    ["sent", ["print", "convert", "accepted", "refused"]],
    ["accepted", ["print", "convert"]],
    ["refused", ["print"]],
    ["converted", ["print"]],
  ] as const)("%s", (status, expected) => {
    expect(quote_actions({ status })).toEqual(expected);
  });
});

describe("status badges", () => {
  it("follow the status tables, an unknown status quiet", () => {
    expect(["draft", "sent", "paid", "overdue", "cancelled", "lost"].map((s) => status_badge("invoice", s))).toEqual(["secondary", "warning", "success", "destructive", "secondary", "secondary"]);
    expect(["draft", "sent", "accepted", "refused", "converted", "paid"].map((s) => status_badge("quote", s))).toEqual(["secondary", "warning", "success", "destructive", "secondary", "secondary"]);
  });
});

describe("delivery notes", () => {
  it.each([
    [{ status: "draft", convertedTo: null }, ["preview", "edit", "deliver", "delete"]],
    [{ status: "delivered", convertedTo: null }, ["preview", "convert"]],
    [{ status: "delivered", convertedTo: 12 }, ["preview"]],
    [{ status: "draft", convertedTo: 12 }, ["preview"]],
  ])("actions of %o", (note, expected) => {
    expect(delivery_note_actions(note)).toEqual(expected);
  });

  it("names the first line without a product, 1-based", () => {
    expect(first_unlinked_line([{ itemId: 3 }, { itemId: null }, {}])).toBe(2);
    expect(first_unlinked_line([{ itemId: 3 }])).toBeNull();
  });

  it("builds the delivery confirmation with the stored date and a dash for no client", () => {
    const t = (key: string, values?: Record<string, unknown>) => {
      const parts = key.split(".");
      let text = (fr as unknown as Record<string, Record<string, string>>)[parts[0]][parts[1]];
      for (const [name, value] of Object.entries(values ?? {})) text = text.replace(`{{${name}}}`, String(value));
      return text;
    };
    const note = { number: "BL-2026-0001", clientName: null, issueDate: "2026-12-16", lines: [{ designation: "Filtre", quantity: 2 }, { designation: "Huile 5W30", quantity: 1.5 }] };
    expect(delivery_confirmation_text(note, t)).toBe(
      "Marquer le BL BL-2026-0001 comme livré pour — le 2026-12-16 ?\n\nLe stock physique sera déduit. Vérifiez les articles et les quantités.\n\n• Filtre × 2\n• Huile 5W30 × 1.5",
    );
  });
});
