// Purchasing records: purchase orders to suppliers with their lines, goods receipts with theirs,
// supplier invoices and their payments. The desktop only mirrors them: amounts are stored as
// received, a receipt moves no stock and a payment leaves its invoice as it stands.
#include "db/connection.h"
#include "marketplace/sync/pulled_writes.h"
#include "marketplace/sync/pulled_values.h"
#include "marketplace/sync/server_record_frame.h"

namespace orv::pulled {
namespace {

// remote_id is the conflict key, so a record received again updates its row and keeps the row's
// id, to which lines and receipts point. The other columns are overwritten from the new record;
// nothing of the old values is merged in.
constexpr std::string_view kUpsertOrderSql =
    "INSERT INTO supplier_purchase_orders(remote_id, supplier_id, number, status, currency_code, order_date, "
    "expected_date, subtotal_ht, tax_total, total_ttc, notes, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, datetime('now')) ON CONFLICT(remote_id) DO UPDATE SET supplier_id=excluded.supplier_id, "
    "number=excluded.number, status=excluded.status, currency_code=excluded.currency_code, "
    "order_date=excluded.order_date, expected_date=excluded.expected_date, subtotal_ht=excluded.subtotal_ht, "
    "tax_total=excluded.tax_total, total_ttc=excluded.total_ttc, notes=excluded.notes, updated_at=datetime('now')";
constexpr std::string_view kOrderIdSql = "SELECT id FROM supplier_purchase_orders WHERE remote_id=?1";
// A line is known by its order and its own remote_id together, so equal line ids under two orders
// stay two rows. The update leaves the row id alone, which receipt lines refer to.
constexpr std::string_view kUpsertOrderLineSql =
    "INSERT INTO supplier_purchase_order_lines(purchase_order_id, remote_id, item_id, designation, reference, "
    "quantity, received_quantity, unit_price_ht, tax_rate, line_total_ht, line_total_ttc) VALUES(?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(purchase_order_id, remote_id) DO UPDATE SET item_id=excluded.item_id, "
    "designation=excluded.designation, reference=excluded.reference, quantity=excluded.quantity, "
    "received_quantity=excluded.received_quantity, unit_price_ht=excluded.unit_price_ht, "
    "tax_rate=excluded.tax_rate, line_total_ht=excluded.line_total_ht, line_total_ttc=excluded.line_total_ttc";

constexpr std::string_view kUpsertReceiptSql =
    "INSERT INTO supplier_purchase_receipts(remote_id, purchase_order_id, number, status, received_at, notes, "
    "updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, datetime('now')) ON CONFLICT(remote_id) DO UPDATE SET "
    "purchase_order_id=excluded.purchase_order_id, number=excluded.number, status=excluded.status, "
    "received_at=excluded.received_at, notes=excluded.notes, updated_at=datetime('now')";
constexpr std::string_view kReceiptIdSql = "SELECT id FROM supplier_purchase_receipts WHERE remote_id=?1";
constexpr std::string_view kOrderedLineSql =
    "SELECT id FROM supplier_purchase_order_lines WHERE purchase_order_id=?1 AND remote_id=?2";
// The quantity is set, not added up: a receipt line of 5 applied twice still stores 5 for that
// ordered line.
constexpr std::string_view kUpsertReceiptLineSql =
    "INSERT INTO supplier_purchase_receipt_lines(receipt_id, purchase_order_line_id, quantity, stock_applied) "
    "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(receipt_id, purchase_order_line_id) DO UPDATE SET "
    "quantity=excluded.quantity, stock_applied=excluded.stock_applied";

constexpr std::string_view kUpsertInvoiceSql =
    "INSERT INTO supplier_invoices(remote_id, supplier_id, purchase_order_id, number, status, issue_date, due_date, "
    "subtotal_ht, tax_total, total_ttc, paid_amount, notes, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12, datetime('now')) ON CONFLICT(remote_id) DO UPDATE SET supplier_id=excluded.supplier_id, "
    "purchase_order_id=excluded.purchase_order_id, number=excluded.number, status=excluded.status, "
    "issue_date=excluded.issue_date, due_date=excluded.due_date, subtotal_ht=excluded.subtotal_ht, "
    "tax_total=excluded.tax_total, total_ttc=excluded.total_ttc, paid_amount=excluded.paid_amount, "
    "notes=excluded.notes, updated_at=datetime('now')";
constexpr std::string_view kInvoiceByRemoteSql = "SELECT id FROM supplier_invoices WHERE remote_id=?1";
// supplier_invoice_id is among the updated columns, so a payment received again with another
// invoice moves to that one instead of leaving a second row.
constexpr std::string_view kUpsertPaymentSql =
    "INSERT INTO supplier_invoice_payments(remote_id, supplier_invoice_id, amount, paid_at, payment_method, "
    "reference, notes) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT(remote_id) DO UPDATE SET "
    "supplier_invoice_id=excluded.supplier_invoice_id, amount=excluded.amount, paid_at=excluded.paid_at, "
    "payment_method=excluded.payment_method, reference=excluded.reference, notes=excluded.notes";

// The row id of the record just upserted under its identifier ("no rows" fails the call).
Result<int64_t> row_by_identifier(db::Connection& conn, std::string_view sql, const ServerRecord& r) {
  // Read back by identifier because the upsert may have updated an existing row, in which case
  // SQLite's last inserted rowid would belong to some other insert.
  auto id = TRY(optional_value_cached<int64_t>(conn, sql, r.identifier));
  if (!id) return fail(std::string(db::kNoRows));
  return *id;
}

Result<void> upsert_order_lines(db::Connection& conn, int64_t order_id, const Json& payload) {
  const Json* lines = json_member(payload, "lines");
  if (lines == nullptr || !lines->is_array()) return {};
  for (const Json& l : *lines) {
    // productId is stored as the item id as it stands, with no mapping lookup, and the line totals
    // are taken as sent, not worked out from quantity, price and tax.
    TRY(run_cached(conn, kUpsertOrderLineSql, order_id, text_member(l, "remoteId").value_or(""),
                   integer_member(l, "productId"), text_member(l, "designation").value_or("Article"),
                   text_member(l, "reference"), amount_member(l, "quantity"), amount_member(l, "receivedQuantity"),
                   amount_member(l, "unitPriceHt"), amount_member(l, "taxRate"), amount_member(l, "lineTotalHt"),
                   amount_member(l, "lineTotalTtc")));
  }
  return {};
}

// Takes both ids: the receipt's owns the rows written, the order's narrows the search for the
// ordered line, since a line's remote id is unique only within its order.
Result<void> upsert_receipt_lines(db::Connection& conn, int64_t receipt_id, int64_t order_id, const Json& payload) {
  const Json* lines = json_member(payload, "lines");
  if (lines == nullptr || !lines->is_array()) return {};
  for (const Json& l : *lines) {
    // Only a line of the received order known here can be recorded; the others wait for it.
    const auto ordered =
        TRY(optional_value_cached<int64_t>(conn, kOrderedLineSql, order_id, text_member(l, "purchaseOrderLineId").value_or("")));
    if (!ordered || *ordered < 1) continue;
    // Only the JSON value true gives 1; a number 1 or the text "true" is stored as 0.
    TRY(run_cached(conn, kUpsertReceiptLineSql, receipt_id, *ordered, amount_member(l, "quantity"),
                   true_member(l, "stockApplied") ? 1 : 0));
  }
  return {};
}

}  // namespace

Result<void> apply_purchase_order_record(db::Connection& conn, const ServerRecord& r) {
  const auto supplier = TRY(resolve_supplier(conn, r.payload));
  // Returns success before any write, so the record is not reported as failed, and as the closing
  // step is not reached, its waiting outbox entries and its mapping stay untouched. The other
  // appliers below do the same when their reference gives no id.
  if (!supplier) return {};
  const Json& p = r.payload;
  // A missing number, status, currency or order date gets a fixed default ("BCF", "draft", "DZD",
  // empty text), while expectedDate and notes are passed on as absent.
  TRY(run_cached(conn, kUpsertOrderSql, r.identifier, *supplier, text_member(p, "number").value_or("BCF"),
                 text_member(p, "status").value_or("draft"), text_member(p, "currencyCode").value_or("DZD"),
                 text_member(p, "orderDate").value_or(""), text_member(p, "expectedDate"),
                 amount_member(p, "subtotalHt"), amount_member(p, "taxTotal"), amount_member(p, "totalTtc"),
                 text_member(p, "notes")));
  // The row id is the table's own and need not equal r.local_id: an order with identifier "40" may
  // sit in row 3, and its lines must then be stored under 3.
  const int64_t order_id = TRY(row_by_identifier(conn, kOrderIdSql, r));
  TRY(upsert_order_lines(conn, order_id, p));
  // Comes last, once the lines are in: a failure among them returns earlier, before the outbox
  // entries are removed or the mapping is written.
  return close_server_record(conn, "purchase_order", r);
}

Result<void> apply_purchase_receipt_record(db::Connection& conn, const ServerRecord& r) {
  const Json& p = r.payload;
  // The order's remote_id is tried first: "40" finds the order stored under identifier "40", say
  // row 3, and only without one is 40 itself taken as the row id. An order earlier in the same
  // list is already stored by now, so its receipt can follow it directly.
  const auto order = TRY(resolve_reference(conn, kOrderIdSql, text_member(p, "purchaseOrderId").value_or("")));
  if (!order) return {};
  TRY(run_cached(conn, kUpsertReceiptSql, r.identifier, *order, text_member(p, "number").value_or("BR-F"),
                 text_member(p, "status").value_or("validated"), text_member(p, "receivedAt").value_or(""),
                 text_member(p, "notes")));
  const int64_t receipt_id = TRY(row_by_identifier(conn, kReceiptIdSql, r));
  TRY(upsert_receipt_lines(conn, receipt_id, *order, p));
  return close_server_record(conn, "purchase_receipt", r);
}

Result<void> apply_supplier_invoice_record(db::Connection& conn, const ServerRecord& r) {
  const auto supplier = TRY(resolve_supplier(conn, r.payload));
  if (!supplier) return {};
  const Json& p = r.payload;
  // Taken as the local order's id as it stands: unlike a receipt's, it is no server identifier.
  TRY(run_cached(conn, kUpsertInvoiceSql, r.identifier, *supplier, integer_member(p, "purchaseOrderId"),
                 text_member(p, "number").value_or("FACT-F"), text_member(p, "status").value_or("unpaid"),
                 text_member(p, "issueDate").value_or(""), text_member(p, "dueDate"), amount_member(p, "subtotalHt"),
                 amount_member(p, "taxTotal"), amount_member(p, "totalTtc"), amount_member(p, "paidAmount"),
                 text_member(p, "notes")));
  // An invoice has no lines here, so its row id is not read back after the upsert.
  return close_server_record(conn, "supplier_invoice", r);
}

Result<void> apply_supplier_payment_record(db::Connection& conn, const ServerRecord& r) {
  const Json& p = r.payload;
  // The invoice is looked up by its server identifier, so it has to be applied before its payments
  // for that lookup to find it.
  const auto invoice =
      TRY(resolve_reference(conn, kInvoiceByRemoteSql, text_member(p, "supplierInvoiceId").value_or("")));
  if (!invoice) return {};
  TRY(run_cached(conn, kUpsertPaymentSql, r.identifier, *invoice, amount_member(p, "amount"),
                 text_member(p, "paidAt").value_or(""), text_member(p, "paymentMethod"), text_member(p, "reference"),
                 text_member(p, "notes")));
  return close_server_record(conn, "supplier_payment", r);
}

}  // namespace orv::pulled
