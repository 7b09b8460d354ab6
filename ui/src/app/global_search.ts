// The header's search over clients, products, invoices and quotes: at most five of each, in that
// order, each leading to its screen with "?focus=<id>".
import type { Client } from "../commands/parties";
import type { Item } from "../commands/items";
import type { SalesDocument } from "../commands/sales";

export type SearchItem = Pick<Item, "id" | "designation" | "reference">;
export type SearchDocument = Pick<SalesDocument, "id" | "number" | "clientName">;

export const SEARCH_MIN_LENGTH = 2;
export const SEARCH_LIMIT = 5;

export interface SearchHit {
  id: number;
  label: string;
  detail: string;
  to: string;
}

export interface SearchGroup {
  title: string;
  hits: SearchHit[];
}

export interface SearchSources {
  clients?: readonly Pick<Client, "id" | "contactName" | "companyName" | "nif" | "phone">[];
  items?: readonly SearchItem[];
  invoices?: readonly SearchDocument[];
  quotes?: readonly SearchDocument[];
}

// Trimmed and lower-cased; below two characters nothing is searched.
export function search_term(text: string): string {
  return text.trim().toLowerCase();
}

const contains = (term: string, ...fields: (string | null | undefined)[]) => fields.some((field) => (field ?? "").toLowerCase().includes(term));

function first<T>(rows: readonly T[] | undefined, keep: (row: T) => boolean, hit: (row: T) => SearchHit): SearchHit[] {
  const hits: SearchHit[] = [];
  for (const row of rows ?? []) {
    if (hits.length >= SEARCH_LIMIT) break;
    if (keep(row)) hits.push(hit(row));
  }
  return hits;
}

function document_group(title: string, path: string, rows: readonly SearchDocument[] | undefined, term: string): SearchGroup {
  return {
    title,
    hits: first(
      rows,
      (doc) => contains(term, doc.number, doc.clientName),
      (doc) => ({ id: doc.id, label: doc.number, detail: doc.clientName ?? "", to: `${path}?focus=${doc.id}` }),
    ),
  };
}

// The groups that hold a match, titled by translation keys.
export function search_groups(term: string, sources: SearchSources): SearchGroup[] {
  if (term.length < SEARCH_MIN_LENGTH) return [];
  const groups: SearchGroup[] = [
    {
      title: "nav.clients",
      hits: first(
        sources.clients,
        (client) => contains(term, client.contactName, client.companyName, client.nif, client.phone),
        (client) => ({
          id: client.id,
          label: client.companyName || client.contactName,
          detail: client.phone || client.nif || "",
          to: `/clients?focus=${client.id}`,
        }),
      ),
    },
    {
      title: "nav.products",
      hits: first(
        sources.items,
        (item) => contains(term, item.designation, item.reference),
        (item) => ({ id: item.id, label: item.designation, detail: item.reference ?? "", to: `/items?focus=${item.id}` }),
      ),
    },
    document_group("nav.invoices", "/invoices", sources.invoices, term),
    document_group("nav.quotes", "/quotes", sources.quotes, term),
  ];
  return groups.filter((group) => group.hits.length > 0);
}
