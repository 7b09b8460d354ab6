export const document_keys = {
  invoices: ["invoices"],
  quotes: ["quotes"],
  // A page of invoices or quotes: its first row's offset and how it is read.
  page: (list: readonly string[], offset: number, move: unknown) => [...list, "page", offset, move],
  recent_invoices: ["invoices", "recent"],
  delivery_notes: ["delivery-notes"],
  // One document read by its id, whatever page holds it.
  one: (id: number | null) => ["document", id],
  invoice_payments: (invoice_id: number) => ["payments", "invoice", invoice_id],
  // The products offered to a document's lines.
  products_all: ["invoice-products"],
  products: (search: string, mode: string) => ["invoice-products", search, mode],
} as const;
