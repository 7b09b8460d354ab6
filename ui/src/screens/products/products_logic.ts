// The products list's query, selection and texts, apart from drawing.
import { translation_tables } from "../../i18n";
import type { Language } from "../../lib/language";
import type { BulkItemCommand, BulkItemResult, Item, ItemPageQuery, ItemScope, ItemSortBy } from "../../commands/items";

export const PAGE_SIZES = [10, 25, 50, 100] as const;

export const initial_item_query: ItemPageQuery = {
  page: 1,
  pageSize: 25,
  search: "",
  sortBy: "stock",
  sortDirection: "desc",
  scope: "marketplace",
};

export type QueryChange =
  | { kind: "search"; search: string }
  | { kind: "page_size"; pageSize: number }
  | { kind: "sort"; sortBy: ItemSortBy }
  | { kind: "scope"; scope: ItemScope }
  | { kind: "page"; page: number }
  | { kind: "reset" };

// Every change but a page move goes back to page 1 (and empties the selection: see changes_selection).
export function next_query(query: ItemPageQuery, change: QueryChange): ItemPageQuery {
  switch (change.kind) {
    case "search":
      return { ...query, search: change.search, page: 1 };
    case "page_size":
      return { ...query, pageSize: change.pageSize, page: 1 };
    case "scope":
      return { ...query, scope: change.scope, page: 1 };
    case "reset":
      return { ...query, search: "", page: 1 };
    case "page":
      return { ...query, page: change.page };
    case "sort":
      if (change.sortBy === query.sortBy) {
        return { ...query, sortDirection: query.sortDirection === "asc" ? "desc" : "asc", page: 1 };
      }
      return { ...query, sortBy: change.sortBy, sortDirection: change.sortBy === "stock" ? "desc" : "asc", page: 1 };
  }
}

// The opening query found no marketplace product: the list then opens on the whole local catalogue.
export function opens_on_whole_catalogue(query: ItemPageQuery, total: number): boolean {
  return query.scope === "marketplace" && query.search === "" && total === 0;
}

export function changes_selection(change: QueryChange): boolean {
  return change.kind !== "page";
}

export function sort_tooltip(query: ItemPageQuery, column: ItemSortBy): string {
  if (query.sortBy !== column) return "Trier cette colonne";
  return query.sortDirection === "asc" ? "Tri décroissant" : "Tri croissant";
}

export interface PageFacts {
  page: number;
  pageSize: number;
  total: number;
  totalPages: number;
}

export function footer_range(facts: PageFacts): string {
  if (facts.total === 0) return "0 produit";
  const first = (facts.page - 1) * facts.pageSize + 1;
  const last = Math.min(facts.page * facts.pageSize, facts.total);
  return `${first}–${last} sur ${facts.total} produits`;
}

export function last_page(facts: PageFacts): number {
  return Math.max(1, facts.totalPages);
}

export function page_buttons(facts: PageFacts) {
  const at_start = facts.page <= 1;
  const at_end = facts.page >= last_page(facts);
  return { first: at_start, previous: at_start, next: at_end, last: at_end };
}

export function other_prices_text(item: Pick<Item, "prices">): string | null {
  return item.prices.length > 1 ? `+${item.prices.length - 1} autres prix` : null;
}

type TaxWord = "taxRow" | "taxPreview" | "taxIfu" | "specialTaxConfigured";

// The products screen's tax texts in the interface language (French the fallback).
function tax_word(language: Language | string, key: TaxWord, values: Record<string, string | number> = {}): string {
  const table = translation_tables[language as Language] ?? translation_tables.fr;
  const text: string = table.products[key] ?? translation_tables.fr.products[key];
  return text.replace(/\{\{(\w+)\}\}/g, (_, name: string) => String(values[name] ?? ""));
}

export function row_tax_text(item: Pick<Item, "taxRate">, ifu: boolean, language: Language | string = "fr"): string {
  return ifu ? tax_word(language, "taxIfu") : tax_word(language, "taxRow", { rate: item.taxRate });
}

export function special_tax_text(item: Pick<Item, "specialTaxLabel">, language: Language | string = "fr"): string | null {
  return item.specialTaxLabel ? tax_word(language, "specialTaxConfigured", { label: item.specialTaxLabel }) : null;
}

export function preview_tax_text(item: Pick<Item, "taxRate" | "specialTaxLabel">, ifu: boolean, language: Language | string = "fr"): string {
  const base = ifu ? tax_word(language, "taxIfu") : tax_word(language, "taxPreview", { rate: item.taxRate });
  const special = special_tax_text(item, language);
  return special ? `${base} · ${special}` : base;
}

// A price in the company's own currency is written as every other amount of the screen (the
// company's sign); only a price in another currency names its own.
export function price_currency(code: string | null | undefined, company_code: string | null): string | null {
  return !code || code === (company_code || "DZD") ? null : code;
}

export interface BulkAction {
  command: BulkItemCommand;
  label: string;
  verb: string;
}

export const BULK_ACTIONS: BulkAction[] = [
  { command: "bulk_archive_items", label: "Archiver", verb: "archiver" },
  { command: "bulk_restore_items", label: "Restaurer", verb: "restaurer" },
  { command: "bulk_publish_items", label: "Publier", verb: "publier" },
  { command: "bulk_unpublish_items", label: "Retirer du marketplace", verb: "retirer du marketplace" },
  { command: "bulk_delete_items", label: "Supprimer", verb: "supprimer définitivement" },
];

export function bulk_confirmation(verb: string, count: number): string {
  return `Confirmer : ${verb} ${count} produit(s) ?\n\nCette action concerne uniquement les produits sélectionnés.`;
}

export function bulk_summary(result: BulkItemResult): string[] {
  return [`${result.success} succès, ${result.failed} échec(s).`, ...result.errors.map((e) => `${e.itemId}: ${e.reason}`)];
}

// Ticking the head box selects the page's rows, or unselects them when all were selected.
export function toggle_page(selection: ReadonlySet<number>, page_ids: number[]): Set<number> {
  const next = new Set(selection);
  if (page_selected(selection, page_ids)) {
    for (const id of page_ids) next.delete(id);
  } else {
    for (const id of page_ids) next.add(id);
  }
  return next;
}

export function page_selected(selection: ReadonlySet<number>, page_ids: number[]): boolean {
  return page_ids.length > 0 && page_ids.every((id) => selection.has(id));
}

export function toggle_one(selection: ReadonlySet<number>, id: number): Set<number> {
  const next = new Set(selection);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}
