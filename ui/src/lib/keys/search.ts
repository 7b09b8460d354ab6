// The header's search across the records, one read per kind of record.
export const search_keys = {
  clients: (asked: string) => ["global-search", "clients", asked],
  items: (asked: string) => ["global-search", "items", asked],
  invoices: (asked: string) => ["global-search", "invoices", asked],
  quotes: (asked: string) => ["global-search", "quotes", asked],
} as const;
