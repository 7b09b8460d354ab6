// The working copy of a quote or invoice form and the steps of saving it.
import type { AttributeNames } from "../../lib/variant_attributes";
import type { InvoiceProduct, InvoiceProductVariant } from "../../commands/catalog";
import type { DocType, DocumentInput, DocumentLine, SalesDocument } from "../../commands/sales";
import { effective_line_rate, line_amounts, variant_designation, type RatedProduct } from "./line_math";

export interface FormHeader {
  // 0: no client chosen yet.
  clientId: number;
  currencyCode: string;
  // As typed: dinars for one unit of a foreign currency ("" when none).
  exchangeRate: string;
  issueDate: string;
  dueDate: string;
  notes: string;
}

const BOOKS_CURRENCY = "DZD";

// A draft invoice carries a provisional reference until it is issued and numbered.
export function is_draft_reference(number: string): boolean {
  return number.startsWith("BROU-");
}

export function is_foreign_currency(code: string): boolean {
  return code !== BOOKS_CURRENCY;
}

export function new_line(position: number): DocumentLine {
  return { position, designation: "", quantity: 1, unitPriceHt: 0, taxRate: 0, lineTotalHt: 0, lineTotalTtc: 0 };
}

export function new_header(company_currency: string | null | undefined, today: string): FormHeader {
  return { clientId: 0, currencyCode: company_currency || "DZD", exchangeRate: "", issueDate: today, dueDate: "", notes: "" };
}

// A draft reopened later is proposed for issue today: its date is provisional, as its reference.
export function header_of(document: SalesDocument, company_currency: string | null | undefined, today: string): FormHeader {
  const provisional = is_draft_reference(document.number) && document.issueDate < today;
  return {
    clientId: document.clientId,
    currencyCode: document.currencyCode || company_currency || "DZD",
    exchangeRate: document.exchangeRate != null ? String(document.exchangeRate) : "",
    issueDate: provisional ? today : document.issueDate,
    dueDate: document.dueDate ?? "",
    notes: document.notes ?? "",
  };
}

export function lines_of(document: SalesDocument): DocumentLine[] {
  return document.lines.length > 0 ? document.lines.map((line) => ({ ...line })) : [new_line(0)];
}

export type LineNumberField = "quantity" | "unitPriceHt" | "taxRate";

// A typed rate stands until the quantity or the price of a line tied to a known product changes;
// a variant's rate does not depend on the quantity and stays as the variant set it.
export function edit_line_number(
  line: DocumentLine,
  field: LineNumberField,
  value: number,
  product: RatedProduct | undefined,
  ifu: boolean,
): DocumentLine {
  const next = { ...line, [field]: value };
  if (field !== "taxRate" && product && next.variantId == null) {
    next.taxRate = effective_line_rate(product, next.quantity, ifu, next.unitPriceHt);
  }
  return { ...next, ...line_amounts(next.quantity, next.unitPriceHt, next.taxRate) };
}

export function apply_product(line: DocumentLine, product: InvoiceProduct, ifu: boolean): DocumentLine {
  const next: DocumentLine = {
    ...line,
    itemId: product.id,
    variantId: null,
    sku: null,
    designation: product.designation,
    unitPriceHt: product.unitPriceHt,
    taxRate: effective_line_rate(product, line.quantity, ifu),
  };
  return { ...next, ...line_amounts(next.quantity, next.unitPriceHt, next.taxRate) };
}

export function apply_variant(
  line: DocumentLine,
  product: InvoiceProduct,
  variant: InvoiceProductVariant,
  ifu: boolean,
  names?: AttributeNames,
): DocumentLine {
  const next: DocumentLine = {
    ...line,
    itemId: product.id,
    variantId: variant.id,
    sku: variant.sku,
    designation: variant_designation(product.designation, variant, names),
    unitPriceHt: variant.unitPriceHt,
    taxRate: ifu ? 0 : variant.taxRate,
  };
  return { ...next, ...line_amounts(next.quantity, next.unitPriceHt, next.taxRate) };
}

// Typing a designation by hand means the line no longer names the product it was chosen from.
export function type_designation(line: DocumentLine, text: string, unlink: boolean): DocumentLine {
  return unlink ? { ...line, designation: text, itemId: null, variantId: null, sku: null } : { ...line, designation: text };
}

export function document_input(doc_type: DocType, header: FormHeader, lines: readonly DocumentLine[]): DocumentInput {
  return {
    docType: doc_type,
    clientId: header.clientId,
    currencyCode: header.currencyCode,
    issueDate: header.issueDate,
    dueDate: header.dueDate === "" ? null : header.dueDate,
    status: "draft",
    notes: header.notes === "" ? null : header.notes,
    lines: lines.map((line, index) => ({ ...line, position: index })),
  };
}

// The rate the form sends: a foreign currency's as typed, none for the dinar or an empty field.
export function exchange_rate_of(header: FormHeader): number | null {
  return is_foreign_currency(header.currencyCode) && header.exchangeRate.trim() !== "" ? Number(header.exchangeRate) : null;
}

export interface SaveCommands {
  create_document(input: DocumentInput, exchangeRate: number | null): Promise<number>;
  update_document(id: number, input: DocumentInput, exchangeRate: number | null): Promise<unknown>;
  set_document_status(id: number, status: string, issueDate?: string): Promise<unknown>;
}

// Saves as a draft, then issues when asked. The id is handed back as soon as the document exists,
// so a retry after a refused issue rewrites that same draft instead of numbering a second one.
export async function save_document(
  input: DocumentInput,
  saved_id: number | null,
  issue: boolean,
  commands: SaveCommands,
  on_saved: (id: number) => void,
  exchange_rate: number | null = null,
): Promise<number> {
  let id = saved_id;
  if (id === null) {
    id = await commands.create_document(input, exchange_rate);
    on_saved(id);
  } else {
    await commands.update_document(id, input, exchange_rate);
  }
  if (issue) await commands.set_document_status(id, "sent", input.issueDate);
  return id;
}
