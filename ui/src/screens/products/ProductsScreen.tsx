import { keepPreviousData, useQuery, useQueryClient } from "@tanstack/react-query";
import { use_command_mutation } from "../../lib/pending";
import { useEffect, useRef, useState } from "react";
import { Eye, Trash2 } from "lucide-react";
import { useTranslation } from "react-i18next";
import { get_company } from "../../commands/company";
import { bulk_items, delete_item, get_item, list_items_paginated, type Item, type ItemPageQuery, type ItemSortBy } from "../../commands/items";
import { format_money } from "../../lib/format";
import { useUiStore } from "../../state/ui_store";
import {
  BULK_ACTIONS,
  bulk_confirmation,
  bulk_summary,
  changes_selection,
  footer_range,
  initial_item_query,
  last_page,
  next_query,
  opens_on_whole_catalogue,
  other_prices_text,
  page_buttons,
  page_selected,
  PAGE_SIZES,
  preview_tax_text,
  price_currency,
  row_tax_text,
  sort_tooltip,
  special_tax_text,
  toggle_one,
  toggle_page,
  type BulkAction,
  type QueryChange,
} from "./products_logic";
import { ProductForm } from "./ProductForm";
import { Dialog } from "../../components/Dialog";
import { confirm_action } from "../../lib/dialogs";
import { use_can, use_grant } from "../../lib/session";
import { use_focus_rows, use_url_intent } from "../../lib/url_intent";
import { use_debounced_search } from "../../lib/debounce";
import "../../components/records.css";
import { company_keys } from "../../lib/keys/company";
import { item_keys } from "../../lib/keys/items";

const SORT_COLUMNS: [ItemSortBy, string][] = [
  ["reference", "products.reference"],
  ["designation", "products.designation"],
  ["unit", "products.unit"],
  ["stock", "products.localStock"],
  ["price", "products.unitPrice"],
  ["tax", "products.taxRate"],
];

export const PRODUCT_SEARCH_DEBOUNCE_MS = 250;

export function ProductsScreen() {
  const { t } = useTranslation();
  const language = useUiStore((state) => state.language);
  const cache = useQueryClient();
  const can_create = use_can("products.create");
  const can_edit = use_can("products.edit");
  const may_open_new = use_grant("products.create");
  const [query, set_query] = useState<ItemPageQuery>(initial_item_query);
  const [selection, set_selection] = useState<Set<number>>(() => new Set());
  const [summary, set_summary] = useState<string[] | null>(null);
  const [preview, set_preview] = useState<Item | null>(null);
  const [editing, set_editing] = useState<{ item: Item | null } | null>(null);

  const company = useQuery({ queryKey: company_keys.company, queryFn: get_company });
  const ifu = company.data?.fiscalRegime === "ifu";
  // The box shows every keystroke; the core is asked once the typing pauses.
  const asked = use_debounced_search(query, PRODUCT_SEARCH_DEBOUNCE_MS);
  const page = useQuery({
    queryKey: item_keys.page(asked),
    queryFn: () => list_items_paginated(asked),
    placeholderData: keepPreviousData,
  });
  const rows = page.data?.items ?? [];
  const page_ids = rows.map((item) => item.id);

  // A shop with nothing on the marketplace would open on an empty list, its own products hidden:
  // the first answer decides once, and a scope chosen afterwards is kept.
  const scope_settled = useRef(false);
  useEffect(() => {
    if (scope_settled.current || !page.data || page.isPlaceholderData) return;
    scope_settled.current = true;
    if (opens_on_whole_catalogue(asked, page.data.total)) change({ kind: "scope", scope: "all" });
  }, [page.data, page.isPlaceholderData]);

  const change = (what: QueryChange) => {
    set_query((current) => next_query(current, what));
    if (changes_selection(what)) set_selection(new Set());
  };

  const intent_rows = use_focus_rows(page.data?.items, (item) => item.id, item_keys.one, get_item);
  use_url_intent({
    rows: intent_rows,
    id_of: (item) => item.id,
    onNew: () => set_editing({ item: null }),
    onFocus: (item) => set_editing({ item }),
    new_allowed: may_open_new,
  });

  const refresh_lists = () => cache.invalidateQueries({ queryKey: item_keys.all });

  const remove = use_command_mutation({ mutationFn: (id: number) => delete_item(id), onSuccess: () => void refresh_lists() });
  const bulk = use_command_mutation({
    mutationFn: ({ action, ids }: { action: BulkAction; ids: number[] }) => bulk_items(action.command, ids),
    onSuccess: (result) => {
      set_summary(bulk_summary(result));
      set_selection(new Set());
      void refresh_lists();
    },
  });

  const run_bulk = async (action: BulkAction) => {
    const ids = [...selection];
    if (!(await confirm_action(bulk_confirmation(action.verb, ids.length)))) return;
    bulk.mutate({ action, ids });
  };

  const facts = page.data;
  const buttons = facts ? page_buttons(facts) : null;
  const column_count = 8;

  return (
    <section className="parties-screen">
      <nav className="parties-breadcrumb" aria-label={t("products.breadcrumb")}>
        <span>{t("products.breadcrumb")}</span> <span>/</span> <span>{t("products.title")}</span>
      </nav>
      <header className="parties-head">
        <div>
          <h1>{t("products.title")}</h1>
          <p className="parties-subtitle">{t("products.subtitle")}</p>
        </div>
        {can_create ? (
          <button type="button" className="button button-primary" onClick={() => set_editing({ item: null })}>
            {t("products.newProduct")}
          </button>
        ) : null}
      </header>

      <div className="parties-toolbar">
        <input
          type="search"
          className="parties-search"
          aria-label={t("products.searchLabel")}
          placeholder={t("products.searchPlaceholder")}
          value={query.search}
          onChange={(event) => change({ kind: "search", search: event.target.value })}
        />
        <button type="button" className="button button-ghost" onClick={() => change({ kind: "reset" })}>
          {t("common.reset")}
        </button>
        <label className="parties-inline-field">
          {t("products.scope")}
          <select value={query.scope} onChange={(event) => change({ kind: "scope", scope: event.target.value as ItemPageQuery["scope"] })}>
            <option value="marketplace">{t("products.scopeMarketplace")}</option>
            <option value="local">{t("products.scopeLocal")}</option>
            <option value="all">{t("products.scopeAll")}</option>
          </select>
        </label>
        <label className="parties-inline-field">
          {t("products.pageSize")}
          <select value={query.pageSize} onChange={(event) => change({ kind: "page_size", pageSize: Number(event.target.value) })}>
            {PAGE_SIZES.map((size) => (
              <option key={size} value={size}>
                {size}
              </option>
            ))}
          </select>
        </label>
      </div>

      {can_edit && selection.size > 0 ? (
        <div className="parties-bulk" role="region" aria-label={`${selection.size} ${t("products.selected")}`}>
          <span>
            {selection.size} {t("products.selected")}
          </span>
          {BULK_ACTIONS.map((action) => (
            <button key={action.command} type="button" className="button button-ghost" disabled={bulk.isPending} onClick={() => run_bulk(action)}>
              {action.label}
            </button>
          ))}
          <button type="button" className="button button-ghost" onClick={() => set_selection(new Set())}>
            {t("common.cancel")}
          </button>
        </div>
      ) : null}
      {summary ? (
        <div className="parties-summary" role="status">
          {summary.map((line, index) => (
            <div key={index}>{line}</div>
          ))}
        </div>
      ) : null}

      <div className="parties-table-wrap">
        <table className="parties-table">
          <thead>
            <tr>
              <th>
                <input
                  type="checkbox"
                  aria-label={t("products.selectPage")}
                  checked={page_selected(selection, page_ids)}
                  onChange={() => set_selection(toggle_page(selection, page_ids))}
                />
              </th>
              {SORT_COLUMNS.map(([column, key]) => {
                const tip = sort_tooltip(query, column);
                const sorted = query.sortBy === column;
                return (
                  <th key={column} aria-sort={sorted ? (query.sortDirection === "asc" ? "ascending" : "descending") : "none"}>
                    <button type="button" className="parties-sort" title={tip} onClick={() => change({ kind: "sort", sortBy: column })}>
                      {t(key)}
                      {sorted ? <span aria-hidden="true">{query.sortDirection === "asc" ? " ↑" : " ↓"}</span> : null}
                    </button>
                  </th>
                );
              })}
              <th>{t("products.actions")}</th>
            </tr>
          </thead>
          <tbody>
            {page.isLoading ? (
              <tr>
                <td colSpan={column_count} className="parties-placeholder">
                  {t("common.loading")}
                </td>
              </tr>
            ) : rows.length === 0 ? (
              <tr>
                <td colSpan={column_count} className="parties-placeholder">
                  {t("common.noData")}
                </td>
              </tr>
            ) : (
              rows.map((item) => {
                const extra = other_prices_text(item);
                const special = special_tax_text(item, language);
                return (
                  <tr key={item.id}>
                    <td>
                      <input
                        type="checkbox"
                        aria-label={`${t("products.select")} ${item.designation}`}
                        checked={selection.has(item.id)}
                        onChange={() => set_selection(toggle_one(selection, item.id))}
                      />
                    </td>
                    <td>{item.reference || "—"}</td>
                    <td>
                      <div className="parties-strong">{item.designation}</div>
                      {item.description ? <div className="parties-one-line">{item.description}</div> : null}
                    </td>
                    <td>{item.unit}</td>
                    <td className={item.localStock > 0 ? "parties-positive" : "parties-negative"}>{item.localStock}</td>
                    <td>
                      <div>{format_money(item.unitPriceHt, language)}</div>
                      {extra ? <div className="parties-muted">{extra}</div> : null}
                    </td>
                    <td>
                      <div>{row_tax_text(item, ifu, language)}</div>
                      {special ? <div className="parties-muted">{special}</div> : null}
                    </td>
                    <td className="parties-actions">
                      <button type="button" className="button button-ghost" title={t("common.preview")} aria-label={t("common.preview")} onClick={() => set_preview(item)}>
                        <Eye size={16} aria-hidden="true" />
                      </button>
                      {can_edit ? (
                        <>
                          <button type="button" className="button button-ghost" onClick={() => set_editing({ item })}>
                            {t("common.edit")}
                          </button>
                          <button
                            type="button"
                            className="button button-ghost"
                            title={t("common.delete")}
                            aria-label={t("common.delete")}
                            onClick={async () => {
                              if (await confirm_action(t("common.confirmDelete"))) remove.mutate(item.id);
                            }}
                          >
                            <Trash2 size={16} aria-hidden="true" />
                          </button>
                        </>
                      ) : null}
                    </td>
                  </tr>
                );
              })
            )}
          </tbody>
        </table>
      </div>

      {facts && buttons ? (
        <footer className="parties-pager">
          <span className="parties-range">{footer_range(facts)}</span>
          <button type="button" className="button button-ghost" disabled={buttons.first} onClick={() => change({ kind: "page", page: 1 })}>
            {t("products.firstPage")}
          </button>
          <button type="button" className="button button-ghost" disabled={buttons.previous} onClick={() => change({ kind: "page", page: facts.page - 1 })}>
            {t("products.previousPage")}
          </button>
          <span className="parties-page-number">
            {t("products.page")} {facts.page} / {last_page(facts)}
          </span>
          <button type="button" className="button button-ghost" disabled={buttons.next} onClick={() => change({ kind: "page", page: facts.page + 1 })}>
            {t("products.nextPage")}
          </button>
          <button type="button" className="button button-ghost" disabled={buttons.last} onClick={() => change({ kind: "page", page: last_page(facts) })}>
            {t("products.lastPage")}
          </button>
        </footer>
      ) : null}

      {preview ? (
        <Dialog open size="large" title={preview.designation} onClose={() => set_preview(null)}>
          <p>{preview.description || t("products.noDescription")}</p>
          <div className="parties-grid">
            <div className="parties-box">
              <div className="parties-muted">{t("products.defaultPrice")}</div>
              <div className="parties-strong">{format_money(preview.unitPriceHt, language)}</div>
            </div>
            <div className="parties-box">
              <div className="parties-muted">{t("products.taxRate")}</div>
              <div className="parties-strong">{preview_tax_text(preview, ifu, language)}</div>
            </div>
          </div>
          <h3>{t("products.productPrices")}</h3>
          <ul className="parties-price-list">
            {preview.prices.map((price) => (
              <li key={price.id}>
                <span>
                  {price.label}
                  {price.isDefault ? ` (${t("products.byDefault")})` : ""}
                </span>
                <span>{format_money(price.amount, language, price_currency(price.currencyCode, company.data?.currencyCode ?? null))}</span>
              </li>
            ))}
          </ul>
        </Dialog>
      ) : null}

      {editing ? <ProductForm item={editing.item} ifu={ifu} onClose={() => set_editing(null)} /> : null}
    </section>
  );
}
