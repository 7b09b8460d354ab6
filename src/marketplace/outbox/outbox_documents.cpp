// Quote, invoice and expense payloads. A quote and an invoice give the same object: the entry's
// type travels beside it.
#include "marketplace/outbox/outbox_columns.h"

namespace orv {
namespace {

using outbox::Column;
using outbox::Kind;

// Only the id selects the row: neither the document's type nor its status is checked here.
constexpr std::string_view kDocumentSql =
    "SELECT number,client_id,currency_code,issue_date,due_date,status,subtotal_ht,tax_total,total_ttc,notes "
    "FROM documents WHERE id=?1";

// Entry n names column n of kDocumentSql, so both change together. Exchanging two entries of the
// same kind, such as taxTotal and totalTtc, would still read without an error but send each amount
// under the other's key.
constexpr Column kDocumentColumns[] = {{"number", Kind::text},           {"clientId", Kind::integer},
                                       {"currencyCode", Kind::text},     {"issueDate", Kind::text},
                                       {"dueDate", Kind::optional_text}, {"status", Kind::text},
                                       {"subtotalHt", Kind::number},     {"taxTotal", Kind::number},
                                       {"totalTtc", Kind::number},       {"notes", Kind::optional_text}};

// The highest id wins: with cancellations 4 and 9 for one document, the reason of 9 is sent.
constexpr std::string_view kLastCancellationSql =
    "SELECT reason FROM document_cancellations WHERE document_id=?1 ORDER BY id DESC LIMIT 1";

// Lines sharing a position keep the order they were written in.
constexpr std::string_view kDocumentLinesSql =
    "SELECT item_id,variant_id,sku,designation,quantity,unit_price_ht,tax_rate,line_total_ht,line_total_ttc "
    "FROM document_lines WHERE document_id=?1 ORDER BY position, id";

// Paired by position with kDocumentLinesSql. A line without item, variant or sku is still sent,
// with nulls, while a NULL designation or amount fails the line and the whole document with it.
constexpr Column kDocumentLineColumns[] = {{"itemId", Kind::optional_integer}, {"variantId", Kind::optional_integer},
                                           {"sku", Kind::optional_text},       {"designation", Kind::text},
                                           {"quantity", Kind::number},         {"unitPriceHt", Kind::number},
                                           {"taxRate", Kind::number},          {"lineTotalHt", Kind::number},
                                           {"lineTotalTtc", Kind::number}};

// Read whatever deleted_at says: an expense in the trash is sent like a live one.
constexpr std::string_view kExpenseSql =
    "SELECT designation,reference,supplier,supplier_id,category,expense_date,due_date,payment_date,payment_method,"
    "status,amount_ht,tax_rate,tax_amount,amount_ttc,notes FROM expenses WHERE id=?1";

// Fifteen entries for the fifteen columns of kExpenseSql, in the same order. The supplier's text
// and its id are independent and either may be null; the amounts go as stored, with no check that
// they add up.
constexpr Column kExpenseColumns[] = {{"designation", Kind::text},
                                      {"reference", Kind::optional_text},
                                      {"supplier", Kind::optional_text},
                                      {"supplierId", Kind::optional_integer},
                                      {"category", Kind::text},
                                      {"expenseDate", Kind::text},
                                      {"dueDate", Kind::optional_text},
                                      {"paymentDate", Kind::optional_text},
                                      {"paymentMethod", Kind::optional_text},
                                      {"status", Kind::text},
                                      {"amountHt", Kind::number},
                                      {"taxRate", Kind::number},
                                      {"taxAmount", Kind::number},
                                      {"amountTtc", Kind::number},
                                      {"notes", Kind::optional_text}};

}  // namespace

// Gives the header members alone; document_entry adds the cancellation reason and the lines.
Result<PayloadJson> build_document_payload(db::Connection& conn, int64_t document_id) {
  return outbox::object_by_id(conn, kDocumentSql, kDocumentColumns, document_id);
}

// A plain function rather than a capturing lambda, because array_by_id takes a function pointer;
// it is called once for each line row.
Result<PayloadJson> document_line_payload(const db::Row& row) {
  return outbox::object_from_row(row, kDocumentLineColumns);
}

// The dispatch table names this builder directly, since an expense has nothing further to attach.
Result<PayloadJson> build_expense_payload(db::Connection& conn, int64_t expense_id) {
  return outbox::object_by_id(conn, kExpenseSql, kExpenseColumns, expense_id);
}

namespace outbox {

// The header is read first, so a vanished document ends here with its error before the other two
// statements run. The three reads are separate and rely on the caller's database lock to describe
// the same state.
Result<PayloadJson> document_entry(db::Connection& conn, int64_t id) {
  PayloadJson out = TRY(build_document_payload(conn, id));
  // No cancellation row gives an empty optional, but a row whose reason is NULL fails the text
  // read and so the payload.
  auto reason = TRY(conn.query_optional(
      kLastCancellationSql, [](const db::Row& r) { return r.get<std::string>(0); }, id));
  // The key is set in both cases, so a document never cancelled carries an explicit null.
  out["cancellationReason"] = reason ? PayloadJson(std::move(*reason)) : PayloadJson(nullptr);
  out["lines"] = TRY(array_by_id(conn, kDocumentLinesSql, document_line_payload, id));
  return out;
}

}  // namespace outbox
}  // namespace orv
