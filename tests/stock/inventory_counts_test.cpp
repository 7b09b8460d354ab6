// Inventory counts: the counted-quantity check before the gate, references, theoretical
// quantities frozen at creation, and validation's adjustment movements and stock corrections.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stock_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Each test starts with one product, pad, and drives the count commands through JSON: an input is
// built from counted lines, a draft is created, and validation then turns its differences into
// stock movements. Stock is compared as "quantity|average cost", or "none" when the product has no
// row in that warehouse.
class InventoryCountsTest : public test::StockTest {
 protected:
  void SetUp() override { pad = item("Plaquette"); }
  // Without a reason the key is left out rather than sent as null; lot and serial numbers are
  // never sent, so these lines also exercise the optional fields.
  static Json counted(int64_t it, double q, std::optional<std::string> reason = std::nullopt) {
    Json l = {{"itemId", it}, {"countedQuantity", q}};
    if (reason) l["reason"] = *reason;
    return l;
  }
  static Json count_of(Json lines, int64_t warehouse_id = kMain, std::string_view date = "2024-05-01") {
    return {{"warehouseId", warehouse_id}, {"countDate", date}, {"lines", lines}};
  }
  int64_t create(const Json& input) { return app.ok("create_inventory_count", {{"input", input}}).get<int64_t>(); }
  // Gives the error text, or an empty string on success, so one helper serves accepted and refused
  // validations.
  std::string validate(int64_t id) {
    Json r = app.call("validate_inventory_count", {{"id", id}});
    return r.contains("error") ? r["error"].get<std::string>() : std::string();
  }
  int64_t pad = 0;
};

TEST_F(InventoryCountsTest, CountedQuantitiesAreCheckedBeforeTheGate) {
  // The account may view but not create, so the message returned tells which check ran first.
  test::sign_in_subaccount(app, R"(["stock.view"])");
  EXPECT_EQ(app.error("create_inventory_count", {{"input", count_of({counted(pad, 1), counted(pad, -1)})}}),
            "Les quantités comptées doivent être positives.");
  // Negative zero is not below zero and passes the quantity check; the unknown product 999 goes
  // unreported because the permission is refused first.
  EXPECT_EQ(app.error("create_inventory_count", {{"input", count_of({counted(pad, -0.0), counted(999, 0)})}}),
            test::denied("stock.create"));
  EXPECT_EQ(app.error("validate_inventory_count", {{"id", 1}}), test::denied("stock.validate"));
  EXPECT_EQ(app.ok("list_inventory_counts"), Json::array());
  EXPECT_EQ(count("inventory_counts"), 0);
}

TEST_F(InventoryCountsTest, ACountIsStoredAsSentAndReadBackWithoutTheoreticalQuantities) {
  set_stock(kMain, pad, 10);
  const int64_t nut = item("Écrou");
  // One line is sent as an object and the other as a positional array: product, counted quantity,
  // lot, serial, reason. Both forms must be accepted.
  Json in = count_of(
      {Json{{"itemId", nut}, {"countedQuantity", 0}, {"lotNumber", "L"}, {"serialNumber", ""}, {"reason", "casse"}},
       Json::array({pad, 8.5, nullptr, nullptr, nullptr})});
  in["reference"] = " INV 1 ";
  in["notes"] = "rayon B";
  const int64_t id = create(in);
  EXPECT_EQ(
      dump_json(app.ok("get_inventory_count", {{"id", id}})),
      fmt::format(R"({{"id":{},"reference":" INV 1 ","warehouseId":1,"countDate":"2024-05-01",)"
                  R"("status":"draft","notes":"rayon B","lines":[)"
                  R"({{"itemId":{},"countedQuantity":0.0,"lotNumber":"L","serialNumber":"","reason":"casse"}},)"
                  R"({{"itemId":{},"countedQuantity":8.5,"lotNumber":null,"serialNumber":null,"reason":null}}]}})",
                  id, nut, pad));
  // The nut has no stock row and is frozen at 0, the pad at the 10 held when the count was
  // created.
  EXPECT_THAT(test::sql_rows(app, "SELECT theoretical_quantity FROM inventory_count_lines ORDER BY id"),
              ElementsAre("0", "10"));
  EXPECT_EQ(app.error("create_inventory_count", {{"input", in}}),
            "UNIQUE constraint failed: inventory_counts.reference");
  // Null, empty and whitespace alone, a no-break space included, all count as blank and get a
  // generated reference, whereas " INV 1 " above keeps its spaces.
  for (const Json& blank : {Json(nullptr), Json(""), Json(" \u00a0")}) {
    Json b = count_of(Json::array());
    b["reference"] = blank;
    EXPECT_THAT(app.ok("get_inventory_count", {{"id", create(b)}})["reference"].get<std::string>(),
                MatchesRegex("INV-[0-9a-f]{32}"));
  }
  EXPECT_EQ(app.error("get_inventory_count", {{"id", 999}}), "Query returned no rows");
  EXPECT_EQ(
      app.error("create_inventory_count", {{"input", {{"warehouseId", 1}, {"countDate", nullptr}, {"lines", {}}}}}),
      "invalid args `input` for command `create_inventory_count`: invalid type: null, expected a string");
}

TEST_F(InventoryCountsTest, AFailingLineStoresNothing) {
  // The valid line comes first, so the failure on the second must also undo the count and the line
  // before it.
  EXPECT_EQ(app.error("create_inventory_count", {{"input", count_of({counted(pad, 1), counted(999, 1)})}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("inventory_counts") + count("inventory_count_lines"), 0);
}

TEST_F(InventoryCountsTest, TheListIsNewestDateFirstThenHighestId) {
  const int64_t a = create(count_of(Json::array(), kMain, "2024-05-01"));
  const int64_t b = create(count_of(Json::array(), kMain, "2024-05-02"));
  // Same date as the first count but created later, so only the id can put it ahead.
  const int64_t c = create(count_of({counted(pad, 1)}, kMain, "2024-05-01"));
  std::vector<int64_t> order;
  for (const Json& x : app.ok("list_inventory_counts")) order.push_back(x["id"].get<int64_t>());
  EXPECT_THAT(order, ElementsAre(b, c, a));
  EXPECT_EQ(app.ok("list_inventory_counts")[1], app.ok("get_inventory_count", {{"id", c}}));
}

TEST_F(InventoryCountsTest, ValidationBooksEachDifferenceAgainstTheStockOfTheMoment) {
  const int64_t nut = item("Écrou");
  const int64_t fresh = item("Neuve");
  const int64_t same = item("Juste");
  set_stock(kMain, pad, 10, 6);
  set_stock(kMain, same, 3, 1);
  // A fixed id lets the expected reference be written out; it is changed before any count line
  // refers to the product.
  test::exec_sql(app, "UPDATE items SET id = 42 WHERE designation = 'Neuve'");
  // Against the frozen quantities: pad 8 - 10 = -2 and product 42 +0.0002 are booked; 3.00005
  // against 3 is too small a difference to book, and 0 against no stock is none.
  const int64_t count_id = create(count_of(
      {counted(pad, 8, "casse"), counted(42, 0.0002), counted(same, 3.00005), counted(nut, 0)}, kMain, "2024-04-30"));
  (void)fresh;
  // Three sold after the count was made.
  ASSERT_EQ(apply(movement("exit", {line(pad, 3)})), "");
  // Read after the exit, so that only what validation queues is measured.
  const int64_t queue_before = count("sync_queue");
  EXPECT_EQ(validate(count_id), "");
  // The difference is applied, not the counted figure: setting the stock to 8 would bring back the
  // three sold.
  EXPECT_EQ(stock(kMain, pad), "5|6");  // 7 + 8 - 10
  EXPECT_EQ(stock(kMain, 42), "0.0002|0");
  EXPECT_EQ(stock(kMain, same), "3|1");
  EXPECT_EQ(stock(kMain, nut), "none");
  // Each booked line makes its own movement, referenced by count and product, dated as the count
  // and carrying the line's reason as notes. The quantity stays positive; the type gives the
  // direction.
  EXPECT_THAT(
      test::sql_rows(app,
                     "SELECT m.reference, m.movement_type, m.warehouse_id, m.movement_date, m.status, "
                     "COALESCE(m.notes, '-'), m.validated_at IS NOT NULL, l.item_id, l.quantity, "
                     "COALESCE(l.variant_id, l.sku, l.lot_number, l.serial_number, '-'), l.unit_cost "
                     "FROM stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id "
                     "WHERE m.reference LIKE 'INV-%' ORDER BY m.id"),
      ElementsAre(fmt::format("INV-{0}-{1}|inventory_negative|1|2024-04-30|validated|casse|1|{1}|2|-|6", count_id, pad),
                  fmt::format("INV-{}-42|inventory_positive|1|2024-04-30|validated|-|1|42|0.0002|-|0", count_id)));
  EXPECT_EQ(count("sync_queue"), queue_before + 2);
  EXPECT_EQ(app.ok("get_inventory_count", {{"id", count_id}})["status"], "validated");
  // Applying the count again would take the pad from 5 to 3, so a second validation must be
  // refused.
  EXPECT_EQ(validate(count_id), "Cet inventaire est déjà validé.");
  EXPECT_EQ(validate(count_id + 1), "Query returned no rows");
  EXPECT_EQ(stock(kMain, pad), "5|6");
}

TEST_F(InventoryCountsTest, EmptyCountsCollidingLinesAndUnknownWarehouses) {
  const int64_t empty = create(count_of(Json::array()));
  EXPECT_EQ(validate(empty), "");
  EXPECT_EQ(count("stock_movements"), 0);

  // Two differing lines of one product share a reference: nothing is booked, the count stays a draft.
  set_stock(kMain, pad, 4);
  const int64_t twice = create(count_of({counted(pad, 5), counted(pad, 6)}));
  EXPECT_EQ(validate(twice), "UNIQUE constraint failed: stock_movements.reference");
  EXPECT_EQ(stock(kMain, pad), "4|0");
  EXPECT_EQ(app.ok("get_inventory_count", {{"id", twice}})["status"], "draft");
  // The first line matches the 4 held and books nothing, leaving the reference free for the
  // second: 6 - 4 = +2.
  EXPECT_EQ(validate(create(count_of({counted(pad, 4), counted(pad, 6)}))), "");
  EXPECT_EQ(stock(kMain, pad), "6|0");

  // A count of a warehouse that does not exist could never be validated: it is not recorded.
  const int64_t counts = count("inventory_counts");
  // A line with a difference, one without and no line at all: the warehouse is checked whatever
  // the lines hold.
  for (const Json& lines : {Json::array({counted(pad, 1)}), Json::array({counted(pad, 0)}), Json::array()}) {
    EXPECT_EQ(app.error("create_inventory_count", {{"input", count_of(lines, 404)}}), "Entrepôt introuvable.");
  }
  EXPECT_EQ(count("inventory_counts"), counts);
  // The single movement is the +2 booked above; the empty, colliding and refused counts left none.
  EXPECT_EQ(count("stock_movements"), 1);
}

}  // namespace
}  // namespace orv
