// The operations the quote, invoice and delivery-note commands are built from. Each runs on the
// connection its caller holds locked and, where it writes, inside the caller's transaction: it
// opens, commits and rolls back nothing itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "sales/documents.h"

namespace orv {

namespace db {
class Connection;
class Row;
}  // namespace db

// ---- numbering and totals

// "DEV" (quote) or "FAC" (invoice) and the counter's value, at least six digits; advances the
// counter. Any other type text is refused before anything is read.
Result<std::string> next_document_number(db::Connection& conn, std::string_view doc_type);

struct DocumentTotals {
  double subtotal_ht = 0;
  double tax_total = 0;
  double total_ttc = 0;
};

// From quantity, price and rate only: the sums of the lines' figures in cents (cent_line), so the
// HT and the VAT add up to the TTC, and the VAT of each rate is the sum of its lines' VAT.
DocumentTotals compute_document_totals(const std::vector<DocumentLine>& lines);
// Refuses totals beyond the amount limit, which no payment could settle ("Montant hors limites :
// {}" with the total's key).
Result<void> check_document_totals(const DocumentTotals& totals);

// Line totals as stored: the line's HT in cents, and that HT with its VAT in cents.
double line_total_ht(double quantity, double unit_price_ht);
double line_total_ttc(double quantity, double unit_price_ht, double tax_rate);

// ---- lookups: a value, not found (nullopt), or the database error unchanged

Result<std::optional<std::string>> company_fiscal_regime(db::Connection& conn);
Result<std::optional<std::string>> last_cancellation_reason(db::Connection& conn, int64_t document_id);

struct VariantState {
  bool active = false;
  std::optional<std::string> sku;
};
// Not found also when the variant exists but belongs to another product.
Result<std::optional<VariantState>> variant_active_and_sku(db::Connection& conn, int64_t variant_id, int64_t item_id);
// False for an unknown product.
Result<bool> item_has_special_tax(db::Connection& conn, int64_t item_id);

// ---- reading

bool is_marketplace_order_note(std::string_view notes);
// The database's no-row error for a missing document; a line that cannot be read fails the whole.
Result<Document> load_document(db::Connection& conn, int64_t id);

// ---- saving

Result<void> validate_document_input(db::Connection& conn, const DocumentInput& input);
// Whether the company's fiscal regime is exactly "ifu"; a missing company row is an error.
Result<bool> company_is_ifu(db::Connection& conn);
// Under the IFU regime a line carries VAT only when it names a product with a special tax: the
// rule of every invoice line and of every line sold at the till.
Result<void> check_ifu_rate(db::Connection& conn, std::optional<int64_t> item_id, double tax_rate);
Result<void> check_ifu_line(db::Connection& conn, const DocumentLine& line);
// That rule for every line when the regime is IFU: what any invoice is held to, however made.
Result<void> check_ifu_lines(db::Connection& conn, const std::vector<DocumentLine>& lines);
// Writes the lines in list order, at their own position when it is 0 or more, else at their index,
// with the line totals worked out again; a failed insert answers "{step} : {database text}".
Result<void> insert_document_lines(db::Connection& conn, int64_t document_id, const std::vector<DocumentLine>& lines,
                                   std::string_view step);
// Deletes the document's lines and writes the given ones in list order, with new row ids.
Result<void> replace_document_lines(db::Connection& conn, int64_t document_id, const std::vector<DocumentLine>& lines);

// ---- issuing an invoice

// Takes the invoice's goods out of stock once: checked against all active warehouses together,
// then taken warehouse by warehouse, the default one first; sets `stock_applied`.
Result<void> apply_document_stock(db::Connection& conn, int64_t document_id);

// Brings back what apply_document_stock took, into the default warehouse, with a validated entry
// movement naming the invoice ("ANN-{number}"). An invoice that took nothing (never issued, made
// from a delivery note, services only) brings nothing back.
Result<void> return_document_stock(db::Connection& conn, int64_t document_id, std::string_view number);

// The account of that code when it is active and not a group.
Result<int64_t> find_postable_account(db::Connection& conn, std::string_view code);
// Posts the invoice's one entry of the sales journal, keyed by ("invoice", id); an invoice that
// has a live entry keeps it unchanged.
Result<void> post_invoice_journal_entry(db::Connection& conn, int64_t document_id, std::string_view reference,
                                        std::string_view entry_date, const DocumentTotals& totals);
// The posting every issuing path makes: an invoice of 0.005 or less has no entry to post (its
// lines would have no amount), so it is issued without one rather than refused for good.
Result<void> post_issued_invoice(db::Connection& conn, int64_t document_id, std::string_view reference,
                                 std::string_view entry_date, const DocumentTotals& totals);

}  // namespace orv
