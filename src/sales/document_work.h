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

// A draft invoice carries a provisional reference of this form, never an invoice number: the FAC
// series numbers issued invoices only, in the order they are issued.
inline constexpr std::string_view kDraftReferencePrefix = "BROU-";
bool is_draft_reference(std::string_view number);
// "BROU-" and the draft counter's value, at least six digits; advances the counter.
Result<std::string> next_draft_reference(db::Connection& conn);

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

// The day an invoice is given its number: the requested day, or today by default; refused when it
// lies after today or before the date of the last issued invoice that stands (other than
// `document_id`, cancelled ones left out), so that the FAC series and the dates go up together.
Result<std::string> invoice_issue_date(db::Connection& conn, std::optional<std::string_view> requested,
                                       int64_t document_id);
// The due date that keeps a term: `due` moved by as many days as `to` lies after `from`. Dates that
// are not calendar days give `due` unchanged.
std::optional<std::string> shift_due_date(const std::optional<std::string>& due, std::string_view from,
                                          std::string_view to);

// The currency the books are kept in.
inline constexpr std::string_view kBooksCurrency = "DZD";
// The rate a document keeps: none for a dinar document; refused when it is not a positive number
// ("Taux de change invalide : exchangeRate").
Result<std::optional<double>> document_exchange_rate(std::string_view currency, std::optional<double> rate);
// A document in another currency is issued only with its rate.
Result<void> check_issue_exchange_rate(std::string_view currency, std::optional<double> rate);
// The totals in dinars: each of HT and VAT brought to cents at the rate, the TTC their sum; the
// totals themselves without a rate.
DocumentTotals dinar_totals(const DocumentTotals& totals, std::optional<double> rate);

// Issues an invoice for the first time, in the caller's transaction: the rate of a foreign
// currency is required; the invoice is dated by invoice_issue_date (`requested_date`) and a draft
// reference gives way to the next invoice number (a draft numbered by an earlier version keeps
// its number); the client and the company are kept as they stand; then take_stock_and_post.
Result<void> issue_invoice(db::Connection& conn, int64_t document_id, std::optional<std::string_view> requested_date);
// Takes the invoice's stock and posts its entry in dinars, each once: an invoice issued again (or
// issued before this release) repeats neither and gets no copy of its parties.
Result<void> take_stock_and_post(db::Connection& conn, int64_t document_id);

// Takes the invoice's goods out of stock once: checked against all active warehouses together,
// then taken warehouse by warehouse, the default one first; each warehouse's share is written as a
// validated 'exit' movement "FAC-STK-{number}" (then "-2", "-3"…) dated the issue day, at the
// products' purchase cost; sets `stock_applied`.
Result<void> apply_document_stock(db::Connection& conn, int64_t document_id);

// Brings back what apply_document_stock took: each exit movement by a validated 'entry' movement
// "ANN-{number}" (then "-2"…) into the same warehouse, with the same lines at the same cost, dated
// today. An invoice issued before its exits were written brings its goods into the default
// warehouse. An invoice that took nothing (never issued, made from a delivery note, services only)
// brings nothing back.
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
