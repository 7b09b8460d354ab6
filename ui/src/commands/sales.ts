// Quotes, invoices and delivery notes. The core recomputes and stores every total; the amounts a
// form sends are only what it showed.
import { invoke_command } from "../lib/invoke";
import type { PlaceMove, RowPage } from "../lib/paging";

export type DocType = "invoice" | "quote";

export interface DocumentLine {
  id?: number | null;
  documentId?: number | null;
  itemId?: number | null;
  variantId?: number | null;
  sku?: string | null;
  position: number;
  designation: string;
  quantity: number;
  unitPriceHt: number;
  taxRate: number;
  lineTotalHt: number;
  lineTotalTtc: number;
}

export interface DocumentInput {
  docType: DocType;
  clientId: number;
  currencyCode: string;
  issueDate: string;
  dueDate: string | null;
  status: string;
  notes: string | null;
  lines: DocumentLine[];
}

export interface SalesDocument {
  id: number;
  docType: string;
  number: string;
  clientId: number;
  currencyCode: string;
  currencySymbol: string;
  exchangeRate?: number | null;
  clientName: string | null;
  clientCompanyName: string | null;
  clientAddress: string | null;
  clientPhone: string | null;
  clientEmail: string | null;
  clientNif: string | null;
  clientNis: string | null;
  clientAi: string | null;
  clientRc: string | null;
  issueDate: string;
  dueDate: string | null;
  status: string;
  subtotalHt: number;
  taxTotal: number;
  totalTtc: number;
  notes: string | null;
  cancellationReason?: string | null;
  isRemote: boolean;
  convertedTo?: number | null;
  createdAt: string;
  // The seller as it stood when the invoice was issued; absent for drafts, quotes and invoices
  // issued before it was kept (their print reads the company of today).
  issuedCompany?: IssuedCompany | null;
  lines: DocumentLine[];
}

export interface IssuedCompany {
  name: string;
  contactName: string | null;
  address: string | null;
  phone: string | null;
  email: string | null;
  nin: string | null;
  nif: string | null;
  nis: string | null;
  ai: string | null;
  rc: string | null;
  fiscalRegime: string;
}

export function list_documents(docType: DocType): Promise<SalesDocument[]> {
  return invoke_command<SalesDocument[]>("list_documents", { docType });
}

// A document's place in the list's order (newest first).
export interface DocumentPosition {
  issueDate: string;
  id: number;
}

export function document_position(doc: Pick<SalesDocument, "issueDate" | "id">): DocumentPosition {
  return { issueDate: doc.issueDate, id: doc.id };
}

export type DocumentPageMove = PlaceMove<DocumentPosition>;

// One page of the same list, newest first; the search keeps numbers and client names holding it.
// Without a search a page can be read from a row's place (after the shown page's last, before its
// first, or the list's end), which costs only its rows at any depth.
export function list_documents_paginated(docType: DocType, limit: number, offset = 0, search: string | null = null, move: DocumentPageMove = { kind: "offset" }): Promise<RowPage<SalesDocument>> {
  if (move.kind === "offset" || move.kind === "first") return invoke_command<RowPage<SalesDocument>>("list_documents_paginated", { docType, search, limit, offset: move.kind === "first" ? 0 : offset });
  return invoke_command<RowPage<SalesDocument>>("list_documents_paginated", {
    docType,
    search,
    limit,
    offset,
    ...(move.kind === "after" ? { after: move.place } : move.kind === "before" ? { before: move.place } : { fromEnd: true }),
  });
}

// The first documents of the same search, without the count of the whole filter (the header search).
export function search_documents(docType: DocType, search: string, limit: number): Promise<SalesDocument[]> {
  return invoke_command<SalesDocument[]>("search_documents", { docType, search, limit });
}

export function get_document(id: number): Promise<SalesDocument> {
  return invoke_command<SalesDocument>("get_document", { id });
}

// Answers the new document's id. `exchangeRate`: dinars for one unit of a foreign currency,
// required to issue a document in one; a dinar document keeps none.
export function create_document(input: DocumentInput, exchangeRate: number | null = null): Promise<number> {
  return invoke_command<number>("create_document", exchangeRate === null ? { input } : { input, exchangeRate });
}

export function update_document(id: number, input: DocumentInput, exchangeRate: number | null = null): Promise<null> {
  return invoke_command<null>("update_document", exchangeRate === null ? { id, input } : { id, input, exchangeRate });
}

// A draft invoice issued so is numbered and dated `issueDate` (today when absent).
export function set_document_status(id: number, status: string, issueDate?: string): Promise<null> {
  return invoke_command<null>("set_document_status", issueDate === undefined ? { id, status } : { id, status, issueDate });
}

export function delete_document(id: number): Promise<null> {
  return invoke_command<null>("delete_document", { id });
}

export function cancel_document(id: number, reason: string): Promise<null> {
  return invoke_command<null>("cancel_document", { id, reason });
}

// Answers the new invoice's id.
export function convert_quote_to_invoice(quoteId: number): Promise<number> {
  return invoke_command<number>("convert_quote_to_invoice", { quoteId });
}

export interface DeliveryNoteLine {
  id?: number | null;
  deliveryNoteId?: number | null;
  itemId: number | null;
  position: number;
  designation: string;
  quantity: number;
}

export interface DeliveryNoteInput {
  clientId: number;
  issueDate: string;
  status: string;
  notes: string | null;
  lines: DeliveryNoteLine[];
}

export interface DeliveryNote {
  id: number;
  number: string;
  clientId: number;
  clientName: string | null;
  clientCompanyName: string | null;
  issueDate: string;
  status: string;
  convertedTo: number | null;
  notes: string | null;
  createdAt: string;
  updatedAt: string;
  lines: DeliveryNoteLine[];
}

export function list_delivery_notes(): Promise<DeliveryNote[]> {
  return invoke_command<DeliveryNote[]>("list_delivery_notes");
}

export function create_delivery_note(input: DeliveryNoteInput): Promise<number> {
  return invoke_command<number>("create_delivery_note", { input });
}

export function update_delivery_note(id: number, input: DeliveryNoteInput): Promise<null> {
  return invoke_command<null>("update_delivery_note", { id, input });
}

export function set_delivery_note_status(id: number, status: string): Promise<null> {
  return invoke_command<null>("set_delivery_note_status", { id, status });
}

export function delete_delivery_note(id: number): Promise<null> {
  return invoke_command<null>("delete_delivery_note", { id });
}

// Answers the new invoice's id.
export function convert_delivery_note_to_invoice(deliveryNoteId: number): Promise<number> {
  return invoke_command<number>("convert_delivery_note_to_invoice", { deliveryNoteId });
}
