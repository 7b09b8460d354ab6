// Quotes and invoices: one kind of record, told apart by `docType` ("quote" or "invoice").
//
// A document is edited only while it is a draft. An invoice leaves the draft state in four ways
// (saved in another status, a status change, a quote's conversion, a delivery note's
// conversion); the first time, inside the command's transaction, it takes its stock and posts one
// entry of the sales journal, so a refused stock exit or posting leaves nothing behind, its number
// included. Every insert and update of a document is queued for the marketplace by the table's
// triggers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/paging.h"

// A documents row's amounts in dinars, as SQL over its columns: one stored without a rate at face
// value; an invoice in another currency at what its entry posted (the sales on 700000, the
// receivable on 411000), which an invoice issued by an earlier release keeps, read by the entry's
// day; without a posted entry, each of HT and VAT converted to cents as the posting converts them.
#define ORV_POSTED_INVOICE_ENTRY                                                                      \
  "FROM journal_entries e WHERE e.entry_date = documents.issue_date AND e.source_type = 'invoice' " \
  "AND e.source_id = documents.id AND e.status = 'posted'"
#define ORV_DOCUMENT_DINAR_HT                                                                           \
  "(CASE WHEN exchange_rate IS NULL THEN subtotal_ht ELSE COALESCE((SELECT SUM(l.credit) - SUM(l.debit) " \
  "FROM journal_lines l JOIN accounts a ON a.id = l.account_id AND a.code = '700000' WHERE l.entry_id = " \
  "(SELECT e.id " ORV_POSTED_INVOICE_ENTRY " ORDER BY e.id DESC LIMIT 1)), "                              \
  "cents_product(subtotal_ht, exchange_rate)) END)"
#define ORV_DOCUMENT_DINAR_TTC                                                                           \
  "(CASE WHEN exchange_rate IS NULL THEN total_ttc ELSE COALESCE((SELECT e.total_debit " ORV_POSTED_INVOICE_ENTRY \
  " ORDER BY e.id DESC LIMIT 1), cents_product(subtotal_ht, exchange_rate) + "                              \
  "cents_product(tax_total, exchange_rate)) END)"

namespace orv {

struct DbState;

// One line, the same record on input and in the answers. On input `id` and `documentId` are
// ignored and both line totals, although required, are worked out again.
struct DocumentLine {
  std::optional<int64_t> id;
  std::optional<int64_t> document_id;
  std::optional<int64_t> item_id;
  std::optional<int64_t> variant_id;
  std::optional<std::string> sku;
  int64_t position = 0;
  std::string designation;
  double quantity = 0;
  double unit_price_ht = 0;
  double tax_rate = 0;
  double line_total_ht = 0;
  double line_total_ttc = 0;

  static constexpr std::string_view record_name = "DocumentLine";
  static constexpr auto fields() {
    return std::tuple{field("id", &DocumentLine::id),
                      field("documentId", &DocumentLine::document_id),
                      field("itemId", &DocumentLine::item_id),
                      field("variantId", &DocumentLine::variant_id),
                      field("sku", &DocumentLine::sku),
                      field("position", &DocumentLine::position),
                      field("designation", &DocumentLine::designation),
                      field("quantity", &DocumentLine::quantity),
                      field("unitPriceHt", &DocumentLine::unit_price_ht),
                      field("taxRate", &DocumentLine::tax_rate),
                      field("lineTotalHt", &DocumentLine::line_total_ht),
                      field("lineTotalTtc", &DocumentLine::line_total_ttc)};
  }
};

// The quote and invoice forms' input. The currency and dates are stored as sent.
struct DocumentInput {
  std::string doc_type;
  int64_t client_id = 0;
  std::string currency_code;
  std::string issue_date;
  std::optional<std::string> due_date;
  std::string status;
  std::optional<std::string> notes;
  std::vector<DocumentLine> lines;

  static constexpr std::string_view record_name = "DocumentInput";
  static constexpr auto fields() {
    return std::tuple{field("docType", &DocumentInput::doc_type),
                      field("clientId", &DocumentInput::client_id),
                      field("currencyCode", &DocumentInput::currency_code),
                      field("issueDate", &DocumentInput::issue_date),
                      field("dueDate", &DocumentInput::due_date),
                      field("status", &DocumentInput::status),
                      field("notes", &DocumentInput::notes),
                      field("lines", &DocumentInput::lines)};
  }
};

// The seller as it stood when an invoice was issued.
struct IssuedCompany {
  std::string name;
  std::optional<std::string> contact_name;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> nin;
  std::optional<std::string> nif;
  std::optional<std::string> nis;
  std::optional<std::string> ai;
  std::optional<std::string> rc;
  std::string fiscal_regime;

  static constexpr std::string_view record_name = "IssuedCompany";
  static constexpr auto fields() {
    return std::tuple{field("name", &IssuedCompany::name),
                      field("contactName", &IssuedCompany::contact_name),
                      field("address", &IssuedCompany::address),
                      field("phone", &IssuedCompany::phone),
                      field("email", &IssuedCompany::email),
                      field("nin", &IssuedCompany::nin),
                      field("nif", &IssuedCompany::nif),
                      field("nis", &IssuedCompany::nis),
                      field("ai", &IssuedCompany::ai),
                      field("rc", &IssuedCompany::rc),
                      field("fiscalRegime", &IssuedCompany::fiscal_regime)};
  }
};

// A document as the read commands answer it, with its client's details copied in: an invoice
// issued with its parties kept gives the client and the company (`issuedCompany`) as they stood
// then; any other document the live client and no company (the screens read the live one).
struct Document {
  int64_t id = 0;
  std::string doc_type;
  std::string number;
  int64_t client_id = 0;
  std::string currency_code;
  std::string currency_symbol;
  std::optional<double> exchange_rate;
  std::optional<std::string> client_name;
  std::optional<std::string> client_company_name;
  std::optional<std::string> client_address;
  std::optional<std::string> client_phone;
  std::optional<std::string> client_email;
  std::optional<std::string> client_nif;
  std::optional<std::string> client_nis;
  std::optional<std::string> client_ai;
  std::optional<std::string> client_rc;
  std::string issue_date;
  std::optional<std::string> due_date;
  std::string status;
  double subtotal_ht = 0;
  double tax_total = 0;
  double total_ttc = 0;
  std::optional<std::string> notes;
  std::optional<std::string> cancellation_reason;
  bool is_remote = false;
  std::optional<int64_t> converted_to;
  std::string created_at;
  std::optional<IssuedCompany> issued_company;
  std::vector<DocumentLine> lines;

  static constexpr std::string_view record_name = "Document";
  static constexpr auto fields() {
    return std::tuple{field("id", &Document::id),
                      field("docType", &Document::doc_type),
                      field("number", &Document::number),
                      field("clientId", &Document::client_id),
                      field("currencyCode", &Document::currency_code),
                      field("currencySymbol", &Document::currency_symbol),
                      field("clientName", &Document::client_name),
                      field("clientCompanyName", &Document::client_company_name),
                      field("clientAddress", &Document::client_address),
                      field("clientPhone", &Document::client_phone),
                      field("clientEmail", &Document::client_email),
                      field("clientNif", &Document::client_nif),
                      field("clientNis", &Document::client_nis),
                      field("clientAi", &Document::client_ai),
                      field("clientRc", &Document::client_rc),
                      field("issueDate", &Document::issue_date),
                      field("dueDate", &Document::due_date),
                      field("status", &Document::status),
                      field("subtotalHt", &Document::subtotal_ht),
                      field("taxTotal", &Document::tax_total),
                      field("totalTtc", &Document::total_ttc),
                      field("notes", &Document::notes),
                      field("cancellationReason", &Document::cancellation_reason),
                      field("isRemote", &Document::is_remote),
                      field("convertedTo", &Document::converted_to),
                      field("createdAt", &Document::created_at),
                      field("lines", &Document::lines),
                      field("exchangeRate", &Document::exchange_rate),
                      field("issuedCompany", &Document::issued_company)};
  }
};

// A new quote or invoice with the next number of its kind (a draft invoice: a provisional
// reference); answers its id. A document in another currency than the dinar keeps
// `exchange_rate` (dinars for one unit), which it needs to be issued; a dinar document keeps none.
Result<int64_t> create_document(DbState& db, DocumentInput input, std::optional<double> exchange_rate = std::nullopt);
// Rewrites a draft; its type never changes, nor its number unless it is issued.
Result<void> update_document(DbState& db, int64_t id, DocumentInput input,
                             std::optional<double> exchange_rate = std::nullopt);
Result<Document> get_document(DbState& db, int64_t id);
// Every document of the type, newest issue date first, as the JSON text of a list of Document.
Result<JsonText> list_documents(DbState& db, std::string doc_type);
// A document's place in the list's order (newest first: issue date, then id, both descending).
struct DocumentPosition {
  std::string issue_date;
  int64_t id = 0;

  static constexpr std::string_view record_name = "DocumentPosition";
  static constexpr auto fields() {
    return std::tuple{field("issueDate", &DocumentPosition::issue_date), field("id", &DocumentPosition::id)};
  }
};

// One page of the same list, with the number of documents of the filter. A search (trimmed; blank
// is none) keeps the documents whose number or client name holds it under Unicode case folding.
// Without a search, a page can also be read from a row's place, whatever its depth: the `limit`
// documents `after` one (older) or `before` it (newer), or, `from_end`, the list's last `limit`
// (its `offset` is then total - limit, or 0); one of the three at a time. By offset, a page past
// the middle is read from the end of the type's index, and only its own rows are read whole.
Result<RowPage<Document>> list_documents_paginated(DbState& db, std::string doc_type, std::optional<std::string> search,
                                                   std::optional<int64_t> limit, std::optional<int64_t> offset,
                                                   std::optional<DocumentPosition> after = std::nullopt,
                                                   std::optional<DocumentPosition> before = std::nullopt,
                                                   std::optional<bool> from_end = std::nullopt);
// The first documents of the same list and search (at most `limit`, as a page's), without the
// count of the whole filter: the header search's read.
Result<std::vector<Document>> search_documents(DbState& db, std::string doc_type, std::optional<std::string> search,
                                               std::optional<int64_t> limit);

// Moves a document between the statuses of its type ("cancelled" is reached only by cancelling).
// A draft invoice issued so takes its number and is dated `issue_date`, today by default.
Result<void> set_document_status(DbState& db, int64_t id, std::string status,
                                 std::optional<std::string> issue_date = std::nullopt);
// Cancels an issued invoice for a reason: its entry is reversed, its goods come back where they
// left from, and a delivery note it billed may be billed again.
Result<void> cancel_document(DbState& db, int64_t id, std::string reason);
// Removes a quote, or an invoice that is still a draft.
Result<void> delete_document(DbState& db, int64_t id);
// Makes an issued invoice of a quote; answers the invoice's id.
Result<int64_t> convert_quote_to_invoice(DbState& db, int64_t quote_id);

}  // namespace orv
