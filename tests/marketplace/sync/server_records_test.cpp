// Server records: the identifier rule, the lenient readings and defaults of every family, the
// closing step that removes what the writes queued, and failures that stop the list where they
// happen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "marketplace/sync/server_records.h"
#include "marketplace/sync/pulled_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The identifier is a Json, not a string, so a test can send a number where the server is expected
// to send text. The deleted flag is written even when false.
Json record(std::string_view type, Json entity_id, Json payload, bool deleted = false) {
  return {{"entity_type", type},
          {"entity_id", std::move(entity_id)},
          {"payload", std::move(payload)},
          {"deleted", deleted}};
}

// Each call works on the same database as the previous one in a test, so row ids and mappings
// build up in call order. Several tests depend on that, for instance by expecting the first order
// to get row id 1.
class ServerRecordsTest : public test::PulledTest {
 protected:
  // The whole list goes through one call on one connection, so a refused record comes back as the
  // single error of the list. Tests that expect a refusal use this form and compare the error
  // text.
  Result<void> apply(const Json& records) {
    return on_conn([&](db::Connection& c) { return apply_server_record(c, records); });
  }
  // The assertion returns from this helper only. After a failed apply the test itself carries on,
  // so later expectations may fail as a consequence.
  void apply_ok(const Json& records) {
    auto r = apply(records);
    ASSERT_TRUE(r) << r.error();
  }
  // The id is sent as text because a numeric one is passed over. With nothing remapped,
  // supplier(9) creates row 9 and maps it to the server identifier "9".
  void supplier(int64_t id) { apply_ok(Json::array({record("supplier", std::to_string(id), Json::object())})); }
  // The id given here becomes the order's remote_id, while the database picks the row id. The
  // supplier must be applied first: an order whose supplier cannot be read is skipped, and one
  // naming an absent row is refused.
  void purchase_order(std::string_view id, Json payload) {
    apply_ok(Json::array({record("purchase_order", id, std::move(payload))}));
  }
};

// Unusable entries are passed over without an error, so one bad record does not block the rest of
// the list. This differs from a database refusal, which ends it.
TEST_F(ServerRecordsTest, OnlyPositiveDecimalIdentifierTextsAreApplied) {
  // Each entry breaks one condition: a number instead of text, zero, a sign, trailing or leading
  // characters, empty text, a value beyond 64 bits, a type in the wrong case, an unknown type, a
  // missing type, and a value that is no object.
  apply_ok(Json::array({record("supplier", 42, Json::object()),
                        record("supplier", "0", Json::object()),
                        record("supplier", "-5", Json::object()),
                        record("supplier", "4x", Json::object()),
                        record("supplier", " 42", Json::object()),
                        record("supplier", "", Json::object()),
                        record("supplier", "99999999999999999999", Json::object()),
                        record("Supplier", "7", Json::object()),
                        record("warehouse", "8", Json::object()),
                        {{"entity_id", "9"}},
                        Json("pas un objet")}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), 0);
  // The unknown type "warehouse" carries a valid id, "8", so an empty table also shows that no
  // mapping is written for a type that is not handled.
  EXPECT_EQ(count("SELECT COUNT(*) FROM remote_mappings"), 0);
  // A value that is not a list counts as nothing to do and still succeeds.
  for (const Json& v : {Json::object({{"entity_type", "supplier"}}), Json(nullptr)}) apply_ok(v);

  // The number is the local id; the text as written is the server's identifier.
  apply_ok(Json::array({record("supplier", "+42", Json::object()), record("supplier", "043", Json::object())}));
  EXPECT_THAT(rows("SELECT id FROM suppliers ORDER BY id"), ElementsAre("42", "43"));
  EXPECT_THAT(rows("SELECT local_id, remote_id FROM remote_mappings WHERE entity_type='supplier' ORDER BY local_id"),
              ElementsAre("42|+42", "43|043"));
}

// Supplier 5 is written three times. The later queries have no WHERE, so they would also reveal a
// second row if a record inserted instead of updating.
TEST_F(ServerRecordsTest, SuppliersAreUpsertedByIdWithTheirColumnsAndLeaveNothingQueued) {
  supplier(5);
  // An empty payload still makes a full row, because the name and status have defaults.
  EXPECT_EQ(text("SELECT company_name||'|'||status FROM suppliers WHERE id=5"), "Fournisseur|active");
  // Every value differs from its default, so a column left unwritten would show. The unknown key
  // email2 must be ignored without failing the record.
  const Json full = {{"companyName", "Sonelgaz Pièces"},
                     {"contactName", "M. Haddad"},
                     {"address", "Rouiba"},
                     {"phone", "021"},
                     {"email", "f@x.dz"},
                     {"nif", "NIF"},
                     {"nis", "NIS"},
                     {"ai", "AI"},
                     {"rc", "RC"},
                     {"bankName", "BNA"},
                     {"bankAccount", "0001"},
                     {"paymentTerms", "30 jours"},
                     {"notes", "n"},
                     {"status", "inactive"},
                     {"email2", "ignorée"}};
  apply_ok(Json::array({record("supplier", "5", full)}));
  EXPECT_THAT(rows("SELECT company_name, contact_name, address, phone, email, nif, nis, ai, rc, bank_name, "
                   "bank_account, payment_terms, notes, status FROM suppliers"),
              ElementsAre("Sonelgaz Pièces|M. Haddad|Rouiba|021|f@x.dz|NIF|NIS|AI|RC|BNA|0001|30 jours|n|inactive"));
  // A text field of another kind takes its default.
  apply_ok(Json::array({record("supplier", "5", {{"companyName", 12}, {"phone", 21}})}));
  // A record replaces the row as a whole: status was "inactive", the new payload omits it, and it
  // returns to "active". The number 21 is not turned into text, so phone becomes NULL. COALESCE is
  // needed because one NULL would make the whole concatenation NULL.
  EXPECT_EQ(text("SELECT company_name||'|'||COALESCE(phone,'<null>')||'|'||status FROM suppliers"),
            "Fournisseur|<null>|active");
  // The supplier triggers queue every write; each record removes its own waiting entries.
  EXPECT_THAT(queue_of("supplier"), IsEmpty());

  // An unknown status is not replaced by the default as a value of the wrong kind is. It reaches
  // the table, and the CHECK constraint refuses it.
  auto bad = apply(Json::array({record("supplier", "6", {{"status", "suspendu"}}), record("supplier", "7", {})}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "CHECK constraint failed: status IN ('active', 'inactive')");
  // Supplier 7 comes after the refused record and is absent, because the list stops at the first
  // error.
  EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers WHERE id=7"), 0);
}

TEST_F(ServerRecordsTest, ADeletedSupplierGoesUnlessPurchasingStillNamesIt) {
  supplier(5);
  supplier(6);
  // Deleting 77, which never existed, succeeds just as deleting 5 does, so a repeated deletion is
  // harmless.
  apply_ok(
      Json::array({record("supplier", "5", Json::object(), true), record("supplier", "77", Json::object(), true)}));
  EXPECT_THAT(rows("SELECT id FROM suppliers"), ElementsAre("6"));
  EXPECT_THAT(queue_of("supplier"), IsEmpty());
  // The mapping stays behind, and is even recorded for an id that named nothing.
  EXPECT_THAT(rows("SELECT local_id FROM remote_mappings WHERE entity_type='supplier' ORDER BY local_id"),
              ElementsAre("5", "6", "77"));

  // This order makes supplier 6 referenced, so the foreign key now blocks its deletion.
  purchase_order("30", {{"supplierId", "6"}});
  auto refused =
      apply(Json::array({record("supplier", "6", Json::object(), true), record("supplier", "8", Json::object())}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "FOREIGN KEY constraint failed");
  // One row proves two things: supplier 6 survived the refused deletion, and supplier 8, next in
  // the list, was not created.
  EXPECT_THAT(rows("SELECT id FROM suppliers"), ElementsAre("6"));
}

// Unlike a supplier, a client is not stored under the record's number. It is found by an identity
// made of source and remote id, such as "marketplace:17", and has its own row id.
TEST_F(ServerRecordsTest, ClientRecordsArchiveOrMergeOneCustomer) {
  apply_ok(Json::array({record("client", "17", {{"companyName", "SARL Tell"}, {"email", "t@x.dz"}}),
                        record("client", "18", Json::object()),
                        {{"entity_type", "client"},
                         {"entity_id", "19"},
                         {"remote_id", "desktop-19"},
                         {"payload", {{"remoteSource", "desktop"}, {"contactName", "Samir"}}}}}));
  // The remote id is the record's remote_id if present, otherwise its entity_id, so "19" gives way
  // to "desktop-19". The source defaults to marketplace and also decides the scope, web or local.
  // Each missing name is copied from the other one, and "Client" stands in when both are missing.
  EXPECT_THAT(
      rows("SELECT contact_name, company_name, remote_id, remote_source, identity_key, client_scope FROM clients "
           "WHERE is_system=0 ORDER BY id"),
      ElementsAre("SARL Tell|SARL Tell|17|marketplace|marketplace:17|web",
                  "Client|Client|18|marketplace|marketplace:18|web",
                  "Samir|Samir|desktop-19|desktop|desktop:desktop-19|local"));
  EXPECT_THAT(queue_of("client"), IsEmpty());

  // A deletion archives the row named by the local id, nothing more; the archive is queued
  // like any local change.
  const int64_t id = count("SELECT client_id FROM client_remote_identities WHERE identity_key='marketplace:17'");
  // The payload's name "Autre" must not reach the row, and an id without a row, 999, must not fail
  // the list.
  apply_ok(Json::array({record("client", std::to_string(id), {{"companyName", "Autre"}}, true),
                        record("client", "999", Json::object(), true)}));
  EXPECT_EQ(text(fmt::format("SELECT company_name||'|'||(archived_at IS NOT NULL) FROM clients WHERE id={}", id)),
            "SARL Tell|1");
  EXPECT_THAT(queue_of("client"), ElementsAre(fmt::format("{}|upsert|pending", id)));
}

// A supplier reference is first looked up among the mapped server identifiers, then read as a
// local id. Text that fits neither skips the order, while a number without a row is left for the
// foreign key to refuse.
TEST_F(ServerRecordsTest, PurchaseOrdersFindTheirSupplierAndUpsertTheirLines) {
  supplier(9);
  supplier(45);
  // Supplier 9 gets an identifier that is not a number, so only the mapping can find it. Supplier
  // 45 keeps "45". Item 3 must exist because an order line refers to it.
  sql("UPDATE remote_mappings SET remote_id='srv-9' WHERE entity_type='supplier' AND local_id=9;"
      "INSERT INTO items(id, designation) VALUES(3, 'Filtre')");
  // A deleted key inside the payload has no effect; the order is stored.
  purchase_order("30", {{"supplierId", "srv-9"}, {"deleted", true}});
  apply_ok(Json::array(
      {record("purchase_order", "31", {{"supplierId", "45"}}, true), record("purchase_order", "32", Json::object()),
       record("purchase_order", "33", {{"supplierId", "abc"}}), record("purchase_order", "34", {{"supplierId", 45}})}));
  // Order 31 is stored although its record is marked deleted. Orders 32 to 34 are skipped without
  // an error: no supplier, text that is no identifier, and a number instead of text. A missing
  // order date is an empty text, but a missing expected date is NULL.
  EXPECT_THAT(rows("SELECT remote_id, supplier_id, number, status, currency_code, order_date, expected_date, "
                   "subtotal_ht, notes FROM supplier_purchase_orders ORDER BY remote_id"),
              ElementsAre("30|9|BCF|draft|DZD||<null>|0|<null>", "31|45|BCF|draft|DZD||<null>|0|<null>"));

  // The first two lines lack a remoteId, so both have the empty text as their key within the
  // order. The third gives its quantity as text to exercise the lenient reading of amounts.
  const Json lines = Json::array({{{"designation", "Première"}, {"quantity", 2}},
                                  {{"designation", "Seconde"}, {"quantity", 3}, {"productId", 3}},
                                  {{"remoteId", "L2"},
                                   {"quantity", "4"},
                                   {"unitPriceHt", 10.5},
                                   {"taxRate", 19},
                                   {"receivedQuantity", 1},
                                   {"lineTotalHt", 42},
                                   {"lineTotalTtc", 49.98},
                                   {"reference", "R-2"}}});
  purchase_order("30", {{"supplierId", "srv-9"},
                        {"number", "BC-1"},
                        {"status", "sent"},
                        {"currencyCode", "EUR"},
                        {"orderDate", "2024-06-01"},
                        {"expectedDate", "2024-06-10"},
                        {"subtotalHt", 100.25},
                        {"taxTotal", 19.05},
                        {"totalTtc", 119.3},
                        {"notes", "urgent"},
                        {"lines", lines}});
  EXPECT_EQ(text("SELECT number||'|'||status||'|'||currency_code||'|'||order_date||'|'||expected_date||'|'||"
                 "subtotal_ht||'|'||tax_total||'|'||total_ttc||'|'||notes FROM supplier_purchase_orders "
                 "WHERE remote_id='30'"),
            "BC-1|sent|EUR|2024-06-01|2024-06-10|100.25|19.05|119.3|urgent");
  const std::string order_lines =
      "SELECT remote_id, item_id, designation, reference, quantity, received_quantity, unit_price_ht, tax_rate, "
      "line_total_ht, line_total_ttc FROM supplier_purchase_order_lines ORDER BY id";
  // Two lines without remoteId are one line holding the second's values; an amount written as
  // a text is 0.
  EXPECT_THAT(rows(order_lines),
              ElementsAre("|3|Seconde|<null>|3|0|0|0|0|0", "L2|<null>|Article|R-2|0|1|10.5|19|42|49.98"));

  // Pulled again with fewer lines: the listed one is updated, the others are kept.
  purchase_order("30", {{"supplierId", "srv-9"}, {"lines", {{{"remoteId", "L2"}, {"quantity", 8}}}}});
  // The listed line is rewritten whole, not patched: only quantity was sent, so the reference
  // returns to NULL, and price, tax, received quantity and totals return to 0.
  EXPECT_THAT(rows(order_lines), ElementsAre("|3|Seconde|<null>|3|0|0|0|0|0", "L2|<null>|Article|<null>|8|0|0|0|0|0"));

  // Product 404 does not exist, and a bad product reference on a line is refused, not dropped to
  // NULL.
  auto no_product =
      apply(Json::array({record("purchase_order", "31", {{"supplierId", "45"}, {"lines", {{{"productId", 404}}}}})}));
  ASSERT_FALSE(no_product);
  EXPECT_EQ(no_product.error(), "FOREIGN KEY constraint failed");
  // "46" reads as a number, so it is used as a supplier id and the foreign key refuses it. "abc"
  // above was skipped instead.
  auto no_supplier = apply(Json::array({record("purchase_order", "35", {{"supplierId", "46"}})}));
  ASSERT_FALSE(no_supplier);
  EXPECT_EQ(no_supplier.error(), "FOREIGN KEY constraint failed");
}

TEST_F(ServerRecordsTest, TheClosingStepRemovesOnlyTheWaitingEntriesOfTheRecordsOwnLocalId) {
  supplier(9);
  // One entry per status, all for local id 42, shows which statuses the closing step clears. The
  // queue is emptied first so that only these four are present.
  sql("DELETE FROM sync_queue;"
      "INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) VALUES"
      "('purchase_order', 42, 'upsert', 'x', 'pending', 'a'), ('purchase_order', 42, 'upsert', 'x', 'failed', 'b'),"
      "('purchase_order', 42, 'upsert', 'x', 'sent', 'c'), ('purchase_order', 42, 'upsert', 'x', 'conflict', 'd')");
  purchase_order("42", {{"supplierId", "9"}});
  // The new order's row id (1) is not the record's local id (42): its trigger entry stays and
  // travels back to the server.
  const int64_t row_id = count("SELECT id FROM supplier_purchase_orders WHERE remote_id='42'");
  EXPECT_EQ(row_id, 1);
  // Pending and failed entries for 42 are gone; sent and conflict ones stay.
  EXPECT_THAT(queue_of("purchase_order"), ElementsAre("42|upsert|sent", "42|upsert|conflict", "1|upsert|pending"));
  // The mapping holds the record's number, 42, and not the order's row id, 1.
  EXPECT_EQ(text("SELECT local_id||'|'||remote_id FROM remote_mappings WHERE entity_type='purchase_order'"), "42|42");

  // When the ids agree, the trigger's entry is removed at once.
  sql("DELETE FROM sync_queue");
  // This is the second order inserted, so its row id is 2, equal to the record's id. The test
  // relies on order 42 having been applied before it.
  purchase_order("2", {{"supplierId", "9"}});
  EXPECT_EQ(count("SELECT id FROM supplier_purchase_orders WHERE remote_id='2'"), 2);
  EXPECT_THAT(queue_of("purchase_order"), IsEmpty());
}

TEST_F(ServerRecordsTest, ReceiptsLinkTheirOrderAndRecordKnownLinesWithoutTouchingStock) {
  supplier(9);
  // This order gets row id 1. Its third line has no remoteId and is stored under the empty text,
  // which a receipt line without a line id will match later.
  purchase_order(
      "1", {{"supplierId", "9"}, {"lines", {{{"remoteId", "A"}}, {{"remoteId", "B"}}, {{"designation", "sans"}}}}});
  // Server identifier "20" gets row id 2, so "20" and "2" reach the same order by the two
  // different lookups.
  purchase_order("20", {{"supplierId", "9"}});
  EXPECT_EQ(count("SELECT id FROM supplier_purchase_orders WHERE remote_id='20'"), 2);
  const int64_t stock_before =
      count("SELECT COUNT(*) FROM stock_movements") + count("SELECT COUNT(*) FROM stock_items");

  // By the order's server identifier ("1", "20"), else the text as the order's row id ("2").
  apply_ok(Json::array({record("purchase_receipt", "1",
                               {{"purchaseOrderId", "1"},
                                {"lines",
                                 {{{"purchaseOrderLineId", "A"}, {"quantity", 2}, {"stockApplied", true}},
                                  {{"purchaseOrderLineId", "Z"}, {"quantity", 9}},
                                  {{"purchaseOrderLineId", "B"}, {"quantity", 1}, {"stockApplied", "true"}},
                                  {{"quantity", 4}}}}}),
                        record("purchase_receipt", "2",
                               {{"purchaseOrderId", "20"},
                                {"number", "BR-9"},
                                {"status", "draft"},
                                {"receivedAt", "2024-06-02"},
                                {"notes", "n"},
                                {"lines", {{{"purchaseOrderLineId", "A"}}}}},
                               true),
                        record("purchase_receipt", "3", {{"purchaseOrderId", "2"}}),
                        record("purchase_receipt", "4", {{"purchaseOrderId", "x1"}}),
                        record("purchase_receipt", "5", Json::object())}));
  // Receipt 2 is stored although marked deleted. Receipts 4 and 5 are skipped, since "x1" is
  // neither a known identifier nor a number and the last names no order.
  EXPECT_THAT(rows("SELECT remote_id, purchase_order_id, number, status, received_at, notes FROM "
                   "supplier_purchase_receipts ORDER BY remote_id"),
              ElementsAre("1|1|BR-F|validated||<null>", "2|2|BR-9|draft|2024-06-02|n", "3|2|BR-F|validated||<null>"));
  const std::string receipt_lines =
      "SELECT l.remote_id, r.quantity, r.stock_applied, r.stock_applied_at FROM supplier_purchase_receipt_lines r "
      "JOIN supplier_purchase_order_lines l ON l.id = r.purchase_order_line_id ORDER BY r.id";
  // Line Z is unknown and dropped. Line A of receipt 2 is dropped too, because A belongs to order
  // 1 and that receipt is for order 20: lines are matched within the receipt's own order. Only a
  // true boolean sets stock_applied, so the text "true" gives 0, and no application time is
  // recorded.
  EXPECT_THAT(rows(receipt_lines), ElementsAre("A|2|1|<null>", "B|1|0|<null>", "|4|0|<null>"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements") + count("SELECT COUNT(*) FROM stock_items"), stock_before);
  // Receiving goods does not raise the order lines' received quantity either; that value comes
  // from the order's own record.
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_purchase_order_lines WHERE received_quantity<>0"), 0);

  // Again with a changed quantity: the same receipt line is updated.
  apply_ok(
      Json::array({record("purchase_receipt", "1",
                          {{"purchaseOrderId", "1"}, {"lines", {{{"purchaseOrderLineId", "A"}, {"quantity", 5}}}}})}));
  // Line A is rewritten whole: quantity goes from 2 to 5, and stock_applied falls back to 0
  // because the payload omits it. Lines not listed are kept.
  EXPECT_THAT(rows(receipt_lines), ElementsAre("A|5|0|<null>", "B|1|0|<null>", "|4|0|<null>"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM supplier_purchase_receipts"), 3);

  // "77" reads as a number, so it is tried as a row id and refused, where "x1" was skipped.
  auto unknown_order = apply(Json::array({record("purchase_receipt", "6", {{"purchaseOrderId", "77"}})}));
  ASSERT_FALSE(unknown_order);
  EXPECT_EQ(unknown_order.error(), "FOREIGN KEY constraint failed");
}

TEST_F(ServerRecordsTest, SupplierInvoicesAndPaymentsAreMirroredAsReceived) {
  supplier(9);
  sql("UPDATE remote_mappings SET remote_id='srv-9' WHERE entity_type='supplier' AND local_id=9");
  apply_ok(Json::array({record("supplier_invoice", "1", {{"supplierId", "srv-9"}, {"purchaseOrderId", 12}}),
                        record("supplier_invoice", "2",
                               {{"supplierId", "9"},
                                {"purchaseOrderId", "12"},
                                {"number", "F-2"},
                                {"status", "paid"},
                                {"issueDate", "2024-06-01"},
                                {"dueDate", "2024-07-01"},
                                {"subtotalHt", 100},
                                {"taxTotal", 19},
                                {"totalTtc", 119},
                                {"paidAmount", 50.5},
                                {"notes", "n"}},
                               true),
                        record("supplier_invoice", "3", Json::object())}));
  const std::string invoices =
      "SELECT remote_id, supplier_id, purchase_order_id, number, status, issue_date, due_date, subtotal_ht, tax_total, "
      "total_ttc, paid_amount, notes FROM supplier_invoices ORDER BY remote_id";
  // The order reference is read the other way round from identifiers: the number 12 is kept and
  // the text "12" becomes NULL. No order 12 exists here, so this column accepts an id without a
  // row. Invoice 2 is stored although marked deleted, and invoice 3 is skipped for lack of a
  // supplier.
  EXPECT_THAT(rows(invoices), ElementsAre("1|9|12|FACT-F|unpaid||<null>|0|0|0|0|<null>",
                                          "2|9|<null>|F-2|paid|2024-06-01|2024-07-01|100|19|119|50.5|n"));

  apply_ok(Json::array({record("supplier_payment", "1", {{"supplierInvoiceId", "2"}, {"amount", "500"}}),
                        record("supplier_payment", "2",
                               {{"supplierInvoiceId", "1"},
                                {"amount", 25.75},
                                {"paidAt", "2024-06-05"},
                                {"paymentMethod", "virement"},
                                {"reference", "VIR-1"},
                                {"notes", "acompte"}},
                               true),
                        record("supplier_payment", "3", {{"supplierInvoiceId", "x"}})}));
  // The amount "500" is text and becomes 0. Payment 2 is stored although marked deleted, and
  // payment 3 is skipped because "x" names no invoice.
  EXPECT_THAT(rows("SELECT remote_id, supplier_invoice_id, amount, paid_at, payment_method, reference, notes FROM "
                   "supplier_invoice_payments ORDER BY remote_id"),
              ElementsAre("1|2|0||<null>|<null>|<null>", "2|1|25.75|2024-06-05|virement|VIR-1|acompte"));
  // A payment leaves its invoice as the invoice's own record set it.
  EXPECT_THAT(rows(invoices), ElementsAre("1|9|12|FACT-F|unpaid||<null>|0|0|0|0|<null>",
                                          "2|9|<null>|F-2|paid|2024-06-01|2024-07-01|100|19|119|50.5|n"));
  // The invoices' row ids, 1 and 2, equal their records' ids, so the case of order 42, where an
  // entry stays behind under another id, does not arise here.
  EXPECT_THAT(queue_of("supplier_invoice"), IsEmpty());
  EXPECT_THAT(queue_of("supplier_payment"), IsEmpty());

  // "88" is a number without an invoice, so the foreign key refuses the payment.
  auto no_invoice = apply(Json::array({record("supplier_payment", "4", {{"supplierInvoiceId", "88"}})}));
  ASSERT_FALSE(no_invoice);
  EXPECT_EQ(no_invoice.error(), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace orv
