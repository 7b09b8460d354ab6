// Supplier purchasing payloads: records the sync engine wrote from the server, sent back with
// their server identifiers and their links as local row ids.
#include "marketplace/outbox/outbox_columns.h"

namespace orv {
namespace {

using outbox::Column;
using outbox::Kind;

// The select list and kOrderColumns run in parallel: eleven expressions here, eleven entries
// there. Add, drop or move a column in both at once.
constexpr std::string_view kOrderSql =
    "SELECT remote_id,supplier_id,number,status,currency_code,order_date,expected_date,subtotal_ht,tax_total,"
    "total_ttc,notes FROM supplier_purchase_orders WHERE id=?1";

// An entry holds a JSON key and a kind but no SQL name, so position alone ties it to the query:
// the eighth entry, subtotalHt, stands for the eighth expression, subtotal_ht. Swapping two number
// entries would put amounts under the wrong keys with no kind to show the mismatch.
constexpr Column kOrderColumns[] = {{"remoteId", Kind::optional_text},
                                    {"supplierId", Kind::integer},
                                    {"number", Kind::text},
                                    {"status", Kind::text},
                                    {"currencyCode", Kind::text},
                                    {"orderDate", Kind::text},
                                    {"expectedDate", Kind::optional_text},
                                    {"subtotalHt", Kind::number},
                                    {"taxTotal", Kind::number},
                                    {"totalTtc", Kind::number},
                                    {"notes", Kind::optional_text}};

// The LEFT JOIN keeps a line whose item_id is null or whose item has no mapping, with a null
// rm.remote_id; an inner join would drop that line from the order. The join relies on one 'item'
// mapping per local id, since a second one would repeat the line. Sorting by l.id keeps the lines
// in the same sequence from one build to the next.
constexpr std::string_view kOrderLinesSql =
    "SELECT l.remote_id,l.item_id,l.designation,l.reference,l.quantity,l.received_quantity,l.unit_price_ht,"
    "l.tax_rate,l.line_total_ht,l.line_total_ttc,rm.remote_id FROM supplier_purchase_order_lines l LEFT JOIN "
    "remote_mappings rm ON rm.entity_type='item' AND rm.local_id=l.item_id WHERE l.purchase_order_id=?1 ORDER BY l.id";

// Two server identifiers travel in each line: remoteId, first, is the line's own, and
// remoteProductId, last, is the mapped product's. A line on item 7 without a mapping gives itemId
// 7 and a null remoteProductId; a line with no item has null for both, hence the optional kinds.
constexpr Column kOrderLineColumns[] = {{"remoteId", Kind::optional_text},
                                        {"itemId", Kind::optional_integer},
                                        {"designation", Kind::text},
                                        {"reference", Kind::optional_text},
                                        {"quantity", Kind::number},
                                        {"receivedQuantity", Kind::number},
                                        {"unitPriceHt", Kind::number},
                                        {"taxRate", Kind::number},
                                        {"lineTotalHt", Kind::number},
                                        {"lineTotalTtc", Kind::number},
                                        {"remoteProductId", Kind::optional_text}};

// A receipt's own lines are not sent.
constexpr std::string_view kReceiptSql =
    "SELECT remote_id,purchase_order_id,number,status,received_at,notes FROM supplier_purchase_receipts WHERE id=?1";

// purchaseOrderId has the plain integer kind, so a receipt is expected to belong to an order,
// unlike an invoice below.
constexpr Column kReceiptColumns[] = {{"remoteId", Kind::optional_text},
                                      {"purchaseOrderId", Kind::integer},
                                      {"number", Kind::text},
                                      {"status", Kind::text},
                                      {"receivedAt", Kind::text},
                                      {"notes", Kind::optional_text}};

// Twelve expressions, matched by position with the twelve entries of kInvoiceColumns.
constexpr std::string_view kInvoiceSql =
    "SELECT remote_id,supplier_id,purchase_order_id,number,status,issue_date,due_date,subtotal_ht,tax_total,"
    "total_ttc,paid_amount,notes FROM supplier_invoices WHERE id=?1";

// purchaseOrderId is optional because an invoice may stand without an order, while supplierId is
// not.
constexpr Column kInvoiceColumns[] = {{"remoteId", Kind::optional_text},
                                      {"supplierId", Kind::integer},
                                      {"purchaseOrderId", Kind::optional_integer},
                                      {"number", Kind::text},
                                      {"status", Kind::text},
                                      {"issueDate", Kind::text},
                                      {"dueDate", Kind::optional_text},
                                      {"subtotalHt", Kind::number},
                                      {"taxTotal", Kind::number},
                                      {"totalTtc", Kind::number},
                                      {"paidAmount", Kind::number},
                                      {"notes", Kind::optional_text}};

// The invoice is the only link read here; a payment reaches its supplier through
// supplier_invoice_id.
constexpr std::string_view kPaymentSql =
    "SELECT remote_id,supplier_invoice_id,amount,paid_at,payment_method,reference,notes FROM "
    "supplier_invoice_payments WHERE id=?1";

constexpr Column kPaymentColumns[] = {{"remoteId", Kind::optional_text},
                                      {"supplierInvoiceId", Kind::integer},
                                      {"amount", Kind::number},
                                      {"paidAt", Kind::text},
                                      {"paymentMethod", Kind::optional_text},
                                      {"reference", Kind::optional_text},
                                      {"notes", Kind::optional_text}};

}  // namespace

// Gives the order's own fields alone; purchase_order_entry adds the lines.
Result<PayloadJson> build_purchase_order_payload(db::Connection& conn, int64_t order_id) {
  return outbox::object_by_id(conn, kOrderSql, kOrderColumns, order_id);
}

// Reads the row through kOrderLineColumns, so the row must come from kOrderLinesSql or from a
// query with the same eleven columns in the same order.
Result<PayloadJson> purchase_order_line_payload(const db::Row& row) {
  return outbox::object_from_row(row, kOrderLineColumns);
}

Result<PayloadJson> build_purchase_receipt_payload(db::Connection& conn, int64_t receipt_id) {
  return outbox::object_by_id(conn, kReceiptSql, kReceiptColumns, receipt_id);
}

Result<PayloadJson> build_supplier_invoice_payload(db::Connection& conn, int64_t invoice_id) {
  return outbox::object_by_id(conn, kInvoiceSql, kInvoiceColumns, invoice_id);
}

Result<PayloadJson> build_supplier_payment_payload(db::Connection& conn, int64_t payment_id) {
  return outbox::object_by_id(conn, kPaymentSql, kPaymentColumns, payment_id);
}

namespace outbox {

// Builds the order first, then nests its lines in it. TRY leaves at the first failure, so an order
// that cannot be built never reaches the line query, and a failed line query gives an error rather
// than an order without lines.
Result<PayloadJson> purchase_order_entry(db::Connection& conn, int64_t id) {
  PayloadJson out = TRY(build_purchase_order_payload(conn, id));
  // The same id serves both queries: it is the order's primary key in the first and the lines'
  // purchase_order_id in this one.
  out["lines"] = TRY(array_by_id(conn, kOrderLinesSql, purchase_order_line_payload, id));
  return out;
}

}  // namespace outbox
}  // namespace orv
