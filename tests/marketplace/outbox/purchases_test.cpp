// Supplier purchasing payloads from rows of the real schema.
#include "outbox_fixture.h"

namespace orv {
namespace {

// Checks the outbox payloads of purchase orders, receipts, supplier invoices and supplier payments
// against rows written with SQL. The order has a test of its own because its lines come from a
// second table and their server product ids from remote_mappings, and because its steps change the
// same rows one after another. The other types, and the records that do not exist, go through the
// shared table of cases. In both, a wrongly typed column or a missing record must give an error
// text and no partial object.
class PurchasesPayloadTest : public test::OutboxFixture {};

TEST_F(PurchasesPayloadTest, AnOrderCarriesItsLinesWithTheProductsServerIds) {
  exec(R"(
    INSERT INTO supplier_purchase_orders (id, remote_id, supplier_id, number, status, currency_code, order_date,
                                          expected_date, subtotal_ht, tax_total, total_ttc, notes)
      VALUES (1, 'po-77', 4, 'BC-1', 'sent', 'EUR', '2026-03-01', '2026-03-15', 200, 38, 238, 'urgent');
    INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('item', 7, 'srv-7');
    INSERT INTO supplier_purchase_order_lines (id, purchase_order_id, remote_id, item_id, designation, reference,
        quantity, received_quantity, unit_price_ht, tax_rate, line_total_ht, line_total_ttc) VALUES
      (52, 1, 'pl-2', NULL, 'Port', NULL, 1, 0, 20, 19, 20, 23.8),
      (51, 1, 'pl-1', 7, 'Filtre', 'FH-1', 2, 1, 90, 19, 180, 214.2),
      (53, 1, NULL, 9, 'Bougie', NULL, 1, 0, 0, 0, 0, 0);
  )");
  // An unmapped product keeps its itemId with a null remoteProductId, so the line is still sent.
  // Amounts and quantities come out as reals (2.0), while ids stay integers.
  EXPECT_EQ(payload("purchase_order", 1),
            R"({"currencyCode":"EUR","expectedDate":"2026-03-15","lines":[)"
            R"({"designation":"Filtre","itemId":7,"lineTotalHt":180.0,"lineTotalTtc":214.2,"quantity":2.0,)"
            R"("receivedQuantity":1.0,"reference":"FH-1","remoteId":"pl-1","remoteProductId":"srv-7","taxRate":19.0,)"
            R"("unitPriceHt":90.0},)"
            R"({"designation":"Port","itemId":null,"lineTotalHt":20.0,"lineTotalTtc":23.8,"quantity":1.0,)"
            R"("receivedQuantity":0.0,"reference":null,"remoteId":"pl-2","remoteProductId":null,"taxRate":19.0,)"
            R"("unitPriceHt":20.0},)"
            R"({"designation":"Bougie","itemId":9,"lineTotalHt":0.0,"lineTotalTtc":0.0,"quantity":1.0,)"
            R"("receivedQuantity":0.0,"reference":null,"remoteId":null,"remoteProductId":null,"taxRate":0.0,)"
            R"("unitPriceHt":0.0}],)"
            R"("notes":"urgent","number":"BC-1","orderDate":"2026-03-01","remoteId":"po-77","status":"sent",)"
            R"("subtotalHt":200.0,"supplierId":4,"taxTotal":38.0,"totalTtc":238.0})");

  // A blob is stored as it is even in a numeric column, so this reaches the builder as a wrong
  // type. One bad line out of three fails the whole order.
  exec("UPDATE supplier_purchase_order_lines SET received_quantity = x'01' WHERE id = 53");
  EXPECT_EQ(payload("purchase_order", 1), "error: Invalid column type Blob at index: 5, name: received_quantity");
  // Deleting the lines also removes the blob, so the order can be built again.
  exec("DELETE FROM supplier_purchase_order_lines; UPDATE supplier_purchase_orders SET remote_id = NULL");
  // An order without lines keeps "lines" as an empty array, and a missing server id is sent as
  // null.
  EXPECT_EQ(payload("purchase_order", 1),
            R"({"currencyCode":"EUR","expectedDate":"2026-03-15","lines":[],"notes":"urgent","number":"BC-1",)"
            R"("orderDate":"2026-03-01","remoteId":null,"status":"sent","subtotalHt":200.0,"supplierId":4,)"
            R"("taxTotal":38.0,"totalTtc":238.0})");
}

// The real 3.5 stays a real in an integer column because it can't be converted without loss, which
// is how that case gets a wrong type. Dates are passed on as plain text, so 'x' is accepted. An
// invoice's status isn't worked out from its amounts: 50 paid of 119 still says "unpaid". The
// vanished cases have no SQL and rely on the earlier cases being undone, since a leftover row with
// id 1 would give a payload.
const test::PayloadCase kCases[] = {
    {"receipt, whose own lines are not sent",
     "INSERT INTO supplier_purchase_receipts (id, remote_id, purchase_order_id, number, status, received_at, notes) "
     "VALUES (1, 'rc-1', 3, 'BR-1', 'received', '2026-03-05 08:00:00', NULL);"
     "INSERT INTO supplier_purchase_receipt_lines (receipt_id, purchase_order_line_id, quantity) VALUES (1, 51, 2)",
     "purchase_receipt",
     R"({"notes":null,"number":"BR-1","purchaseOrderId":3,"receivedAt":"2026-03-05 08:00:00","remoteId":"rc-1",)"
     R"("status":"received"})"},
    {"receipt whose order id is a real",
     "INSERT INTO supplier_purchase_receipts (id, purchase_order_id, number, received_at) VALUES (1, 3.5, 'BR', 'x')",
     "purchase_receipt", "error: Invalid column type Real at index: 1, name: purchase_order_id"},
    {"supplier invoice without an order or a server id",
     "INSERT INTO supplier_invoices (id, supplier_id, number, issue_date, subtotal_ht, tax_total, total_ttc, "
     "paid_amount) VALUES (1, 4, 'FF-1', '2026-03-02', 100, 19, 119, 50)",
     "supplier_invoice",
     R"({"dueDate":null,"issueDate":"2026-03-02","notes":null,"number":"FF-1","paidAmount":50.0,)"
     R"("purchaseOrderId":null,"remoteId":null,"status":"unpaid","subtotalHt":100.0,"supplierId":4,)"
     R"("taxTotal":19.0,"totalTtc":119.0})"},
    {"supplier invoice of an order",
     "INSERT INTO supplier_invoices (id, remote_id, supplier_id, purchase_order_id, number, status, issue_date, "
     "due_date, notes) VALUES (1, 'si-1', 4, 1, 'FF-2', 'paid', '2026-03-02', '2026-04-01', 'ok')",
     "supplier_invoice",
     R"({"dueDate":"2026-04-01","issueDate":"2026-03-02","notes":"ok","number":"FF-2","paidAmount":0.0,)"
     R"("purchaseOrderId":1,"remoteId":"si-1","status":"paid","subtotalHt":0.0,"supplierId":4,"taxTotal":0.0,)"
     R"("totalTtc":0.0})"},
    {"supplier payment",
     "INSERT INTO supplier_invoice_payments (id, remote_id, supplier_invoice_id, amount, paid_at, payment_method, "
     "reference, notes) VALUES (1, 'sp-1', 2, 119, '2026-03-10', 'bank_transfer', 'VIR-1', NULL)",
     "supplier_payment",
     R"({"amount":119.0,"notes":null,"paidAt":"2026-03-10","paymentMethod":"bank_transfer","reference":"VIR-1",)"
     R"("remoteId":"sp-1","supplierInvoiceId":2})"},
    {"supplier payment with only its required columns",
     "INSERT INTO supplier_invoice_payments (id, supplier_invoice_id, amount, paid_at) VALUES (1, 2, 0.1, 'x')",
     "supplier_payment",
     R"({"amount":0.1,"notes":null,"paidAt":"x","paymentMethod":null,"reference":null,"remoteId":null,)"
     R"("supplierInvoiceId":2})"},
    {"vanished order", "", "purchase_order", "error: Query returned no rows"},
    {"vanished receipt", "", "purchase_receipt", "error: Query returned no rows"},
    {"vanished supplier invoice", "", "supplier_invoice", "error: Query returned no rows"},
    {"vanished supplier payment", "", "supplier_payment", "error: Query returned no rows"},
};

TEST_F(PurchasesPayloadTest, RowsGiveTheirObjects) { check_cases(kCases); }

}  // namespace
}  // namespace orv
