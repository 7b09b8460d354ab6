import { describe, expect, it, vi } from "vitest";
import type { InvoiceProduct } from "../../commands/catalog";
import type { SalesDocument } from "../../commands/sales";
import { apply_product, apply_variant, document_input, edit_line_number, exchange_rate_of, header_of, new_header, new_line, save_document, type_designation } from "./form_model";

const product: InvoiceProduct = {
  id: 7, designation: "Batterie 70Ah", reference: "BAT-70", barcode: null, unitPriceHt: 100, unit: "pièce", taxRate: 19,
  specialTaxId: 3, specialTaxRate: null, specialTaxType: "quantity",
  specialTaxBrackets: [{ minQuantity: 1, maxQuantity: 9, value: 50 }, { minQuantity: 10, maxQuantity: null, value: 0 }],
  availableStock: 12, hasVariants: true,
  variants: [{ id: 70, sku: "BAT-70-L", attributes: { Borne: ["gauche"] }, designation: null, unitPriceHt: 120, taxRate: 9, availableStock: 3 }],
};

describe("line editing", () => {
  it("recomputes the rate of a product line when the quantity changes, and keeps a typed rate until then", () => {
    let line = apply_product(new_line(0), product, false);
    expect(line).toMatchObject({ itemId: 7, designation: "Batterie 70Ah", unitPriceHt: 100, taxRate: 69, lineTotalHt: 100, lineTotalTtc: 169 });
    line = edit_line_number(line, "quantity", 2, product, false);
    expect(line).toMatchObject({ taxRate: 44, lineTotalHt: 200, lineTotalTtc: 288 });
    line = edit_line_number(line, "taxRate", 5, product, false);
    expect(line).toMatchObject({ taxRate: 5, lineTotalTtc: 210 });
    line = edit_line_number(line, "unitPriceHt", 100, product, false);
    expect(line.taxRate).toBe(44);
    line = edit_line_number(line, "quantity", 10, product, false);
    expect(line).toMatchObject({ taxRate: 19, lineTotalHt: 1000, lineTotalTtc: 1190 });
  });

  it("keeps a typed rate on a line without a known product", () => {
    let line = edit_line_number(new_line(0), "taxRate", 19, undefined, false);
    line = edit_line_number(line, "quantity", 3, undefined, false);
    line = edit_line_number(line, "unitPriceHt", 10, undefined, false);
    expect(line).toMatchObject({ taxRate: 19, lineTotalHt: 30, lineTotalTtc: 35.7 });
  });

  it("a variant sets its own price, designation and rate, 0 in IFU", () => {
    const variant = product.variants[0];
    expect(apply_variant(new_line(0), product, variant, false)).toMatchObject({
      itemId: 7, variantId: 70, sku: "BAT-70-L", designation: "Batterie 70Ah — Borne: gauche", unitPriceHt: 120, taxRate: 9, lineTotalTtc: 130.8,
    });
    const ifu = apply_variant(new_line(0), product, variant, true);
    expect(ifu.taxRate).toBe(0);
    expect(edit_line_number(ifu, "quantity", 2, product, true)).toMatchObject({ taxRate: 0, lineTotalTtc: 240 });
  });

  it("typing in the search unlinks the product, variant and SKU", () => {
    const line = apply_variant(new_line(0), product, product.variants[0], false);
    const typed = type_designation(line, "Batterie", true);
    const sent = document_input("invoice", new_header("DZD", "2026-12-16"), [typed]).lines[0];
    expect([sent.itemId, sent.variantId, sent.sku, sent.designation]).toEqual([null, null, null, "Batterie"]);
    expect(type_designation(line, "Batterie", false).itemId).toBe(7);
  });
});

describe("document input", () => {
  it("sends empty texts as null, the status draft and the lines renumbered", () => {
    const header = { ...new_header(null, "2026-12-16"), clientId: 4 };
    const input = document_input("quote", header, [new_line(5), new_line(9)]);
    expect(input).toMatchObject({ docType: "quote", clientId: 4, currencyCode: "DZD", issueDate: "2026-12-16", dueDate: null, notes: null, status: "draft" });
    expect(input.lines.map((l) => l.position)).toEqual([0, 1]);
  });
});

describe("reopening a document", () => {
  const stored = {
    id: 3, docType: "invoice", number: "BROU-000012", clientId: 4, currencyCode: "EUR", currencySymbol: "€", exchangeRate: 146.5,
    issueDate: "2026-11-02", dueDate: "2026-12-02", status: "draft", notes: null, lines: [],
  } as unknown as SalesDocument;
  it.each([
    ["a draft written earlier is proposed for issue today", stored, "2026-12-17"],
    ["a draft dated ahead keeps its date", { ...stored, issueDate: "2026-12-20" }, "2026-12-20"],
    ["an issued invoice keeps its date", { ...stored, number: "FAC000007", status: "sent" }, "2026-11-02"],
    ["a draft numbered by an earlier release keeps its date", { ...stored, number: "FAC000008" }, "2026-11-02"],
  ])("%s", (_name, document, date) => {
    expect(header_of(document, "DZD", "2026-12-17").issueDate).toBe(date);
  });

  it("sends the rate of a foreign currency only, as a number", () => {
    const header = header_of(stored, "DZD", "2026-12-17");
    expect(header.exchangeRate).toBe("146.5");
    expect(exchange_rate_of(header)).toBe(146.5);
    expect(exchange_rate_of({ ...header, exchangeRate: " " })).toBeNull();
    expect(exchange_rate_of({ ...header, currencyCode: "DZD" })).toBeNull();
  });
});

describe("saving and issuing", () => {
  const input = document_input("invoice", new_header("DZD", "2026-12-16"), [new_line(0)]);

  it("creates, then issues the returned id", async () => {
    const calls: string[] = [];
    const commands = {
      create_document: vi.fn(async () => { calls.push("create"); return 41; }),
      update_document: vi.fn(async () => { calls.push("update"); return null; }),
      set_document_status: vi.fn(async (id: number, status: string) => { calls.push(`status ${id} ${status}`); return null; }),
    };
    expect(await save_document(input, null, true, commands, () => {})).toBe(41);
    expect(calls).toEqual(["create", "status 41 sent"]);
    // Issued on the day the form shows.
    expect(commands.set_document_status).toHaveBeenCalledWith(41, "sent", "2026-12-16");
  });

  it("retries a refused issue on the same draft instead of creating a second one", async () => {
    let saved: number | null = null;
    const commands = {
      create_document: vi.fn(async () => 41),
      update_document: vi.fn(async () => null),
      set_document_status: vi.fn().mockRejectedValueOnce("Client obligatoire pour émettre une facture").mockResolvedValue(null),
    };
    await expect(save_document(input, saved, true, commands, (id) => { saved = id; })).rejects.toBe("Client obligatoire pour émettre une facture");
    expect(saved).toBe(41);
    await save_document(input, saved, true, commands, (id) => { saved = id; });
    expect(commands.create_document).toHaveBeenCalledTimes(1);
    expect(commands.update_document).toHaveBeenCalledWith(41, input, null);
    expect(commands.set_document_status).toHaveBeenLastCalledWith(41, "sent", "2026-12-16");
    // A draft saved after the refused issue rewrites it too.
    await save_document(input, saved, false, commands, () => {});
    expect(commands.create_document).toHaveBeenCalledTimes(1);
    expect(commands.update_document).toHaveBeenCalledTimes(2);
  });

  it("sends the rate beside the input", async () => {
    const commands = { create_document: vi.fn(async () => 41), update_document: vi.fn(async () => null), set_document_status: vi.fn(async () => null) };
    await save_document(input, null, false, commands, () => {}, 146.5);
    await save_document(input, 41, false, commands, () => {}, 146.5);
    expect(commands.create_document).toHaveBeenCalledWith(input, 146.5);
    expect(commands.update_document).toHaveBeenCalledWith(41, input, 146.5);
  });

  it("does not issue when the save itself fails", async () => {
    const commands = { create_document: vi.fn().mockRejectedValue("refus"), update_document: vi.fn(), set_document_status: vi.fn() };
    const on_saved = vi.fn();
    await expect(save_document(input, null, true, commands, on_saved)).rejects.toBe("refus");
    expect(on_saved).not.toHaveBeenCalled();
    expect(commands.set_document_status).not.toHaveBeenCalled();
  });
});
