// Stock movement and counter sale payloads from rows of the real schema.
#include "outbox_fixture.h"

namespace orv {
namespace {

// Checks the outbox payloads of stock movements and counter sales, the two records here that carry
// child rows. Each test writes a parent and its children, compares the whole JSON, then changes
// the same rows to reach empty arrays, wrong column types or a missing parent. The steps inside a
// test build on each other, so their order matters; between tests the fixture rolls everything
// back. The sale's rows are shared as one SQL text by the two tests that need a complete sale.
class StockPayloadTest : public test::OutboxFixture {};

TEST_F(StockPayloadTest, AMovementCarriesItsLinesWithTheProductsServerIds) {
  exec(R"(
    INSERT INTO stock_movements (id, reference, movement_type, warehouse_id, movement_date, status, source_type,
                                 source_id, notes, user_id, validated_at)
      VALUES (1, 'MV-0001', 'entry', 2, '2026-03-01', 'validated', 'purchase', 9, NULL, 1, '2026-03-01 09:00:00');
    INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('item', 7, 'srv-7'), ('client', 8, 'c-8');
    -- Two lines of one product, and a product known on the server only as a client id.
    INSERT INTO stock_movement_lines (id, movement_id, item_id, variant_id, sku, quantity, lot_number, serial_number,
                                      unit_cost) VALUES
      (21, 1, 7, 3, 'FH-1', 3, 'LOT-1', 'SN-1', 420.5),
      (20, 1, 8, NULL, NULL, 1.5, NULL, NULL, 0),
      (22, 1, 7, NULL, 'FH-1', 2, NULL, NULL, 420.5);
  )");
  // Lines come out by id (20, 21, 22), although 21 was written first. The two lines of item 7 stay
  // apart with 3.0 and 2.0 and are not summed to 5. Item 8 has only a client mapping, so its
  // remoteProductId is null: the lookup must match the entity type as well as the id, or c-8 would
  // be sent as a product.
  EXPECT_EQ(payload("stock_movement", 1),
            R"({"lines":[)"
            R"({"itemId":8,"quantity":1.5,"remoteProductId":null,"sku":null,"unitCost":0.0,"variantId":null},)"
            R"({"itemId":7,"quantity":3.0,"remoteProductId":"srv-7","sku":"FH-1","unitCost":420.5,"variantId":3},)"
            R"({"itemId":7,"quantity":2.0,"remoteProductId":"srv-7","sku":"FH-1","unitCost":420.5,"variantId":null}],)"
            R"("movementDate":"2026-03-01","movementType":"entry","notes":null,"reference":"MV-0001",)"
            R"("status":"validated","warehouseId":2})");

  // Without lines the movement is still sent, with an empty array.
  exec("DELETE FROM stock_movement_lines");
  EXPECT_EQ(payload("stock_movement", 1),
            R"({"lines":[],"movementDate":"2026-03-01","movementType":"entry","notes":null,"reference":"MV-0001",)"
            R"("status":"validated","warehouseId":2})");

  // Text that is no number stays text in a numeric column, so 'beaucoup' arrives with the wrong
  // type. The good line before it doesn't save the payload.
  exec(
      "INSERT INTO stock_movement_lines (movement_id, item_id, quantity) VALUES (1, 7, 1), (1, 7, 'beaucoup');"
      "UPDATE stock_movements SET notes = 'n' WHERE id = 1");
  EXPECT_EQ(payload("stock_movement", 1), "error: Invalid column type Text at index: 3, name: quantity");
  // The bad line has to go first, so that the only thing left to fail is the movement's own
  // warehouse_id, which keeps 2.5 as a real.
  exec("DELETE FROM stock_movement_lines; UPDATE stock_movements SET warehouse_id = 2.5");
  EXPECT_EQ(payload("stock_movement", 1), "error: Invalid column type Real at index: 2, name: warehouse_id");
  exec("DELETE FROM stock_movements");
  EXPECT_EQ(payload("stock_movement", 1), "error: Query returned no rows");
}

// Lines and payments are both written with the higher id first, so a payload in insertion order
// would fail the comparison. The sums agree: 2 x 500 plus 19 % is 1190, paid with 1000 by card and
// 190 in cash, where 200 received gives 10 back.
constexpr const char* kSale = R"(
  INSERT INTO pos_sales (id, sale_number, session_id, cashier_user_id, warehouse_id, client_id, status, subtotal_ht,
                         tax_total, total_ttc, payment_status, stock_applied, created_at, updated_at)
    VALUES (1, 'VC-0001', 3, 2, 1, 5, 'completed', 1000, 190, 1190, 'paid', 1, '2026-03-01 10:00:00',
            '2026-03-02 10:00:00');
  INSERT INTO pos_sale_lines (id, sale_id, item_id, variant_id, designation, sku, quantity, unit_price_ht, tax_rate,
                              line_total_ht, line_total_ttc) VALUES
    (31, 1, 7, 3, 'Filtre', 'FH-1', 2, 500, 19, 1000, 1190),
    (30, 1, 8, NULL, 'Bougie', NULL, 1, 0, 0, 0, 0);
  INSERT INTO pos_payments (id, sale_id, session_id, payment_method, amount, amount_received, change_amount,
                            reference, notes, status) VALUES
    (41, 1, 3, 'cash', 190, 200, 10, NULL, NULL, 'posted'),
    (40, 1, 3, 'card', 1000, NULL, 0, 'TPE-9', 'carte', 'posted');
)";

TEST_F(StockPayloadTest, ASaleCarriesItsLinesThenItsPayments) {
  exec(kSale);
  // Keys are sorted by character code, so "paymentStatus" comes before "payments": a capital S
  // sorts below a small s. Both arrays follow their ids, 30 before 31 and 40 before 41.
  EXPECT_EQ(payload("pos_sale", 1),
            R"({"cashierUserId":2,"clientId":5,"createdAt":"2026-03-01 10:00:00","lines":[)"
            R"({"designation":"Bougie","itemId":8,"lineTotalHt":0.0,"lineTotalTtc":0.0,"quantity":1.0,"sku":null,)"
            R"("taxRate":0.0,"unitPriceHt":0.0,"variantId":null},)"
            R"({"designation":"Filtre","itemId":7,"lineTotalHt":1000.0,"lineTotalTtc":1190.0,"quantity":2.0,)"
            R"("sku":"FH-1","taxRate":19.0,"unitPriceHt":500.0,"variantId":3}],)"
            R"("paymentStatus":"paid","payments":[)"
            R"({"amount":1000.0,"amountReceived":null,"changeAmount":0.0,"notes":"carte","paymentMethod":"card",)"
            R"("reference":"TPE-9","status":"posted"},)"
            R"({"amount":190.0,"amountReceived":200.0,"changeAmount":10.0,"notes":null,"paymentMethod":"cash",)"
            R"("reference":null,"status":"posted"}],)"
            R"("saleNumber":"VC-0001","sessionId":3,"status":"completed","stockApplied":true,"subtotalHt":1000.0,)"
            R"("taxTotal":190.0,"totalTtc":1190.0,"warehouseId":1})");
}

TEST_F(StockPayloadTest, StockAppliedIsABooleanAndEmptyArraysStay) {
  exec(
      "INSERT INTO pos_sales (id, sale_number, session_id, cashier_user_id, warehouse_id, client_id, status, "
      "payment_status) VALUES (2, 'VC-2', 1, 1, 1, 1, 'draft', 'unpaid')");
  // Any integer other than 0 must be sent as true, so 7 and -1 are tried beside the usual 0 and 1.
  const std::pair<const char*, const char*> kFlags[] = {{"0", "false"}, {"1", "true"}, {"7", "true"}, {"-1", "true"}};
  for (const auto& [stored, sent] : kFlags) {
    exec(std::string("UPDATE pos_sales SET stock_applied = ") + stored);
    // Called directly instead of through payload(), because single keys are read from the object
    // below.
    auto p = build_outbox_payload(conn(), "pos_sale", 2, "upsert");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ((*p)["stockApplied"].dump(), sent) << stored;
    // Joined, the two texts show at once that both keys hold empty arrays; a null or absent value
    // would print as "null".
    EXPECT_EQ((*p)["lines"].dump() + (*p)["payments"].dump(), "[][]");
  }
  // The flag is read as an integer before it becomes a boolean, so a real is refused and not taken
  // as true.
  exec("UPDATE pos_sales SET stock_applied = 1.5");
  EXPECT_EQ(payload("pos_sale", 2), "error: Invalid column type Real at index: 10, name: stock_applied");
}

TEST_F(StockPayloadTest, ABadPaymentFailsTheSaleAfterItsLines) {
  exec(kSale);
  // Only payment 41 is broken. Payment 40 and both lines remain good, so the error can come from
  // nowhere else.
  exec("UPDATE pos_payments SET change_amount = 'rien' WHERE id = 41");
  EXPECT_EQ(payload("pos_sale", 1), "error: Invalid column type Text at index: 3, name: change_amount");
  // A bad line is met first.
  exec("UPDATE pos_sale_lines SET tax_rate = 'tva' WHERE id = 31");
  // Both children are broken now and the error names the line's column, which shows that lines are
  // read before payments.
  EXPECT_EQ(payload("pos_sale", 1), "error: Invalid column type Text at index: 6, name: tax_rate");
}

}  // namespace
}  // namespace orv
