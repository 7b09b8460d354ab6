import { describe, expect, it } from "vitest";
import {
  bulk_confirmation,
  bulk_summary,
  footer_range,
  initial_item_query,
  next_query,
  other_prices_text,
  page_buttons,
  page_selected,
  preview_tax_text,
  price_currency,
  row_tax_text,
  sort_tooltip,
  special_tax_text,
  toggle_page,
} from "./products_logic";

describe("list query", () => {
  it("sorts stock high first, other columns A to Z, and flips the sorted column; every change but paging returns to page 1", () => {
    let query = { ...initial_item_query, page: 3 };
    expect([query.sortBy, query.sortDirection]).toEqual(["stock", "desc"]);
    query = next_query(query, { kind: "sort", sortBy: "designation" });
    expect([query.sortBy, query.sortDirection, query.page]).toEqual(["designation", "asc", 1]);
    expect(sort_tooltip(query, "designation")).toBe("Tri décroissant");
    expect(sort_tooltip(query, "stock")).toBe("Trier cette colonne");
    query = next_query(query, { kind: "sort", sortBy: "designation" });
    expect(query.sortDirection).toBe("desc");
    expect(sort_tooltip(query, "designation")).toBe("Tri croissant");
    query = next_query(query, { kind: "sort", sortBy: "stock" });
    expect(query.sortDirection).toBe("desc");
    for (const change of [
      { kind: "search", search: "fil" },
      { kind: "page_size", pageSize: 50 },
      { kind: "scope", scope: "local" },
      { kind: "reset" },
    ] as const) {
      expect(next_query({ ...query, page: 4 }, change).page).toBe(1);
    }
    expect(next_query(query, { kind: "reset" }).search).toBe("");
    expect(next_query(query, { kind: "page", page: 2 }).page).toBe(2);
  });
});

describe("footer", () => {
  it.each([
    [{ page: 3, pageSize: 25, total: 57, totalPages: 3 }, "51–57 sur 57 produits", { first: false, previous: false, next: true, last: true }],
    [{ page: 1, pageSize: 25, total: 57, totalPages: 3 }, "1–25 sur 57 produits", { first: true, previous: true, next: false, last: false }],
    [{ page: 1, pageSize: 25, total: 0, totalPages: 0 }, "0 produit", { first: true, previous: true, next: true, last: true }],
  ])("%j reads %s", (facts, text, buttons) => {
    expect(footer_range(facts)).toBe(text);
    expect(page_buttons(facts)).toEqual(buttons);
  });
});

describe("texts", () => {
  const item = { taxRate: 19, specialTaxLabel: "TIC", prices: [{}, {}, {}] as never };
  it("tax texts in both modes, with the special tax", () => {
    expect(row_tax_text(item, false)).toBe("TVA de base : 19 %");
    expect(row_tax_text(item, true)).toBe("Non assujetti (IFU) — TVA de base : 0 %");
    expect(special_tax_text(item)).toBe("Taxe spéciale: TIC (configurée)");
    expect(special_tax_text({ specialTaxLabel: null })).toBeNull();
    expect(preview_tax_text(item, false)).toBe("TVA de base: 19 % · Taxe spéciale: TIC (configurée)");
    expect(preview_tax_text({ ...item, specialTaxLabel: null }, true)).toBe("Non assujetti (IFU) — TVA de base : 0 %");
    expect(other_prices_text(item)).toBe("+2 autres prix");
    // In Arabic the same texts in Arabic words, not the French literal.
    expect(row_tax_text(item, false, "ar")).toBe("الرسم الأساسي على القيمة المضافة: 19 %");
    expect(preview_tax_text(item, false, "ar")).toBe("الرسم الأساسي على القيمة المضافة: 19 % · ضريبة خاصة: TIC (مضبوطة)");
    expect(row_tax_text(item, true, "ar")).not.toMatch(/TVA/);
  });

  it.each([
    ["DZD", "DZD", null],
    ["DZD", null, null],
    ["EUR", "DZD", "EUR"],
    ["DZD", "EUR", "DZD"],
    ["", "DZD", null],
  ] as const)("a price in %s with the company in %s names %s", (code, company, shown) => {
    expect(price_currency(code, company)).toBe(shown);
    expect(other_prices_text({ prices: [{}] as never })).toBeNull();
  });

  it("bulk confirmation and summary lines", () => {
    expect(bulk_confirmation("supprimer définitivement", 2)).toBe(
      "Confirmer : supprimer définitivement 2 produit(s) ?\n\nCette action concerne uniquement les produits sélectionnés.",
    );
    expect(bulk_summary({ requested: 2, success: 1, failed: 1, errors: [{ itemId: 7, reason: "Produit utilisé" }] })).toEqual([
      "1 succès, 1 échec(s).",
      "7: Produit utilisé",
    ]);
  });
});

describe("selection", () => {
  it("the head box selects the page, keeps other pages' ids, and unselects a fully selected page", () => {
    const kept = new Set([99]);
    const selected = toggle_page(kept, [1, 2]);
    expect([...selected].sort()).toEqual([1, 2, 99]);
    expect(page_selected(selected, [1, 2])).toBe(true);
    expect([...toggle_page(selected, [1, 2])]).toEqual([99]);
    expect(page_selected(new Set(), [])).toBe(false);
  });
});
