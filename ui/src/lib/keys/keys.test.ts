import { readdirSync, readFileSync, statSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { accounting_keys } from "./accounting";
import { access_keys } from "./access";
import { is_catalog_key, catalog_keys } from "./catalog";
import { document_keys } from "./documents";
import { expense_keys } from "./expenses";
import { item_keys } from "./items";
import { maintenance_keys } from "./maintenance";
import { client_keys, supplier_keys } from "./parties";
import { payroll_keys } from "./payroll";
import { pos_keys } from "./pos";
import { is_stock_key, stock_keys } from "./stock";

// A write marks stale a key and every key it begins: the parameterised reads must begin with it.
const starts_with = (key: readonly unknown[], head: readonly unknown[]) => head.every((part, at) => Object.is(key[at], part));

describe("query keys", () => {
  it.each([
    ["clients searched", client_keys.search("atlas"), client_keys.all],
    ["one client", client_keys.one(4), client_keys.all],
    ["suppliers listed", supplier_keys.list(true), supplier_keys.all],
    ["a products page", item_keys.page({ search: "x" }), item_keys.all],
    ["name suggestions", item_keys.suggestions("filtre", 3), item_keys.all],
    ["any product", item_keys.any, item_keys.all],
    ["products offered to a delivery note", item_keys.choices(""), item_keys.all],
    ["recent invoices", document_keys.recent_invoices, document_keys.invoices],
    ["an invoices page", document_keys.page(document_keys.invoices, 50, { kind: "next" }), document_keys.invoices],
    ["a quotes page", document_keys.page(document_keys.quotes, 0, { kind: "first" }), document_keys.quotes],
    ["products offered to a document", document_keys.products("", "any"), document_keys.products_all],
    ["the health check's run", maintenance_keys.health_run, maintenance_keys.health],
    ["the health check's kept answer", maintenance_keys.health_kept, maintenance_keys.health],
    ["the audit searched", access_keys.audit_search("x"), access_keys.audit],
    ["the till's sales of a day", pos_keys.sales_from("2026-03-01"), pos_keys.sales],
    ["employees with the inactive", payroll_keys.employees_with_inactive, payroll_keys.employees],
    ["payslip history", payroll_keys.payslip_history, payroll_keys.payslips],
    ["expenses or their trash", expense_keys.list(true), expense_keys.all],
    ["active accounts", accounting_keys.active_accounts, accounting_keys.accounts],
    ["warehouses listed", stock_keys.warehouse_list(false), stock_keys.warehouses],
    ["a stock page", stock_keys.level_page(2, "", { offset: 0, move: { kind: "first" } }), stock_keys.levels],
    ["the stock summary", stock_keys.summary(null, "x"), stock_keys.levels],
    ["a movements page", stock_keys.movements_page(50), stock_keys.movements],
  ])("%s: the key begins with the one its writes mark stale", (_what, key, head) => {
    expect(starts_with(key, head)).toBe(true);
  });

  it("tells the stock and catalogue reads, which a saved product marks stale, from the others", () => {
    const stock = [stock_keys.warehouses, stock_keys.level_page(1, "", { offset: 0, move: null }), stock_keys.choices(""), stock_keys.movements, stock_keys.transfers, stock_keys.settings];
    expect(stock.filter((key) => !is_stock_key(key))).toEqual([]);
    const catalog = [catalog_keys.attribute_names("fr"), catalog_keys.summary("ar"), catalog_keys.vehicles(3, "fr"), catalog_keys.category_options(null, "fr"), catalog_keys.warranties("fr")];
    expect(catalog.filter((key) => !is_catalog_key(key))).toEqual([]);
    const others = [item_keys.all, document_keys.invoices, client_keys.all, stock_keys.counts, catalog_keys.part_search("filtre", "fr", null)];
    expect(others.filter((key) => is_stock_key(key) || is_catalog_key(key))).toEqual([]);
  });

  it("are written nowhere but in this folder", () => {
    const src = resolve(__dirname, "../..");
    const here = resolve(__dirname);
    const sources = (dir: string): string[] =>
      readdirSync(dir).flatMap((name) => {
        const path = join(dir, name);
        if (statSync(path).isDirectory()) return path === here ? [] : sources(path);
        return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
      });
    const literal = /queryKey:\s*\[\s*["'`]/;
    const found = sources(src).filter((path) => literal.test(readFileSync(path, "utf8"))).map((path) => relative(src, path));
    expect(found).toEqual([]);
  });
});
