// Transfers between warehouses: the two early checks, references, what a failed creation leaves
// (nothing), the cumulative stock check and its slack, the two stock upserts, and a validation
// that writes no movement and queues nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stock_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Tests the life of a stock transfer, from creation through validation to the rows it leaves
// behind. Each test builds the input as JSON, creates a draft, validates it by id and compares the
// error text, then reads stock, lots or serials back through SQL. Refusals are checked twice over:
// by their exact message and by the rows staying as they were. The tests share a second warehouse
// and one untracked product, both made anew before each test.
class TransfersTest : public test::StockTest {
 protected:
  void SetUp() override {
    oran = warehouse("ORAN");
    pad = item("Plaquette");
  }
  // A default argument cannot name a member, so 0 stands for the oran warehouse.
  Json transfer(Json lines, int64_t from = kMain, int64_t to = 0) {
    return {{"sourceWarehouseId", from},
            {"destinationWarehouseId", to == 0 ? oran : to},
            {"transferDate", "2024-05-01"},
            {"lines", lines}};
  }
  int64_t create(const Json& input) { return app.ok("create_stock_transfer", {{"input", input}}).get<int64_t>(); }
  // Uses call instead of ok because many tests expect a refusal; an empty string means the
  // validation passed.
  std::string validate(int64_t id) {
    Json r = app.call("validate_stock_transfer", {{"id", id}});
    return r.contains("error") ? r["error"].get<std::string>() : std::string();
  }
  int64_t oran = 0, pad = 0;
};

TEST_F(TransfersTest, TheTwoEarlyChecksComeBeforeTheGate) {
  // This account may view stock but neither create nor validate, so any message other than the
  // denial shows that a check ran ahead of the rights check.
  test::sign_in_subaccount(app, R"(["stock.view"])");
  const std::string same = "Les entrepôts source et destination doivent être différents.";
  const std::string positive = "Le transfert doit contenir des quantités positives.";
  EXPECT_EQ(app.error("create_stock_transfer", {{"input", transfer(Json::array(), kMain, kMain)}}), same);
  // Both faults at once: the warehouse check answers first.
  EXPECT_EQ(app.error("create_stock_transfer", {{"input", transfer({line(pad, 0)}, kMain, kMain)}}), same);
  EXPECT_EQ(app.error("create_stock_transfer", {{"input", transfer(Json::array())}}), positive);
  // One bad line is enough, even after a good one.
  EXPECT_EQ(app.error("create_stock_transfer", {{"input", transfer({line(pad, 3), line(pad, -1)})}}), positive);
  EXPECT_EQ(app.error("create_stock_transfer", {{"input", transfer({line(pad, 0)})}}), positive);
  // A negative cost is not caught early: with a positive quantity the call gets as far as the
  // rights check.
  EXPECT_EQ(app.error("create_stock_transfer", {{"input", transfer({line(pad, 1, -5)})}}),
            test::denied("stock.create"));
  // No transfer has this id, yet the answer is the denial, so rights are checked before the row is
  // looked up.
  EXPECT_EQ(app.error("validate_stock_transfer", {{"id", 1}}), test::denied("stock.validate"));
  EXPECT_EQ(app.ok("list_stock_transfers"), Json::array());
  EXPECT_EQ(app.error("get_stock_transfer", {{"id", 1}}), "Query returned no rows");
}

TEST_F(TransfersTest, ADraftIsStoredAsSentWithoutVariantsAndListedNewestFirst) {
  const int64_t red = variant(pad, "P-RED");
  // Lines are accepted in two shapes: an object with named keys, or an array in the order item,
  // variant, sku, quantity, lot, serial. The array here stops before the cost, which reads back as
  // 0.0. The variant exists and is sent with its sku, yet both come back null.
  Json in = transfer({{{"itemId", pad},
                       {"variantId", red},
                       {"sku", "P-RED"},
                       {"quantity", 1},
                       {"lotNumber", "L1"},
                       {"serialNumber", "S1"},
                       {"unitCost", 4.5}},
                      Json::array({pad, nullptr, nullptr, 2, nullptr, nullptr})});
  // Neither trimmed nor turned into null: the spaces and the empty notes must read back exactly as
  // sent.
  in["reference"] = " T 1 ";
  in["notes"] = "";
  const int64_t a = create(in);
  // Comparing the dumped text also pins the key order and the number format, such as 1.0 for a
  // quantity sent as 1.
  EXPECT_EQ(dump_json(app.ok("get_stock_transfer", {{"id", a}})),
            fmt::format(R"({{"id":{0},"reference":" T 1 ","sourceWarehouseId":1,"destinationWarehouseId":{1},)"
                        R"("transferDate":"2024-05-01","status":"draft","notes":"","lines":[)"
                        R"({{"itemId":{2},"variantId":null,"sku":null,"quantity":1.0,"lotNumber":"L1",)"
                        R"("serialNumber":"S1","unitCost":4.5}},)"
                        R"({{"itemId":{2},"variantId":null,"sku":null,"quantity":2.0,"lotNumber":null,)"
                        R"("serialNumber":null,"unitCost":0.0}}]}})",
                        a, oran, pad));
  EXPECT_EQ(app.error("create_stock_transfer", {{"input", in}}), "UNIQUE constraint failed: stock_transfers.reference");
  std::vector<int64_t> ids;
  // A null or blank reference is replaced by a generated one, so two such transfers do not collide
  // on the unique constraint.
  for (const Json& blank : {Json(nullptr), Json("  ")}) {
    Json b = transfer({line(pad, 1)});
    b["reference"] = blank;
    ids.push_back(create(b));
    EXPECT_THAT(app.ok("get_stock_transfer", {{"id", ids.back()}})["reference"].get<std::string>(),
                MatchesRegex("TRF-[0-9a-f]{32}"));
  }
  Json later = transfer({line(pad, 1)});
  later["transferDate"] = "2024-06-01";
  const int64_t c = create(later);
  std::vector<int64_t> order;
  for (const Json& t : app.ok("list_stock_transfers")) order.push_back(t["id"].get<int64_t>());
  // The three transfers dated 2024-05-01 come back in reverse order of creation, after the one
  // dated in June.
  EXPECT_THAT(order, ElementsAre(c, ids[1], ids[0], a));
  EXPECT_EQ(app.ok("list_stock_transfers")[3], app.ok("get_stock_transfer", {{"id", a}}));
}

TEST_F(TransfersTest, AFailedCreationStoresNothing) {
  // The valid line comes first, so the header and that line must both be undone when the unknown
  // product 999 breaks its foreign key.
  EXPECT_EQ(app.error("create_stock_transfer", {{"input", transfer({line(pad, 1), line(999, 1)})}}),
            "FOREIGN KEY constraint failed");
  EXPECT_EQ(count("stock_transfers") + count("stock_transfer_lines"), 0);
}

TEST_F(TransfersTest, TheSourceMustHoldEachLineAfterTheEarlierLinesOfTheSameProduct) {
  struct Case {
    double on_hand;  // < 0: no row at the source
    std::vector<double> lines;
    bool passes;
  };
  // The slack lies between the cases: 10.00005 out of 10 passes and 10.0002 does not. With 6 and
  // 6, the second line finds only 4 left, while 6 and 4.00005 stay within the slack. A missing row
  // counts as 0, so 0.0001 passes and 0.001 fails.
  for (const Case& c : std::vector<Case>{{10, {10.00005}, true},
                                         {10, {10.0002}, false},
                                         {10, {6, 6}, false},
                                         {10, {6, 4.00005}, true},
                                         {-1, {0.0001}, true},
                                         {-1, {0.001}, false}}) {
    // A new product for each case keeps the stock of earlier cases out of the sum.
    const int64_t it = item("Pièce");
    if (c.on_hand >= 0) set_stock(kMain, it, c.on_hand, 3);
    Json lines = Json::array();
    for (double q : c.lines) lines.push_back(line(it, q, 8));
    const int64_t id = create(transfer(lines));
    EXPECT_EQ(validate(id), c.passes ? "" : fmt::format("Stock insuffisant pour le produit {}.", it)) << c.on_hand;
    EXPECT_EQ(app.ok("get_stock_transfer", {{"id", id}})["status"], c.passes ? "validated" : "draft");
    if (!c.passes) {
      // For 6 and 6 the first line alone would have passed, so an unchanged source row shows that
      // no part of the transfer was kept.
      EXPECT_EQ(stock(kMain, it), c.on_hand >= 0 ? fmt::format("{}|3", c.on_hand) : "none");
      EXPECT_EQ(stock(oran, it), "none");
    }
  }
}

TEST_F(TransfersTest, ValidationMovesQuantitiesAtTheSourcesCostAndWritesNoMovement) {
  const int64_t nut = item("Écrou");
  set_stock(kMain, pad, 10, 3);
  set_stock(kMain, nut, 5, 2);
  // The destination starts with 1 piece at cost 7. After 4 arrive at cost 3 it must show 5 at 3:
  // the incoming cost replaces the old one, where a weighted average would give 19 / 5 = 3.8.
  set_stock(oran, pad, 1, 7);
  // Taken after the setup, so that only rows queued by the transfer itself would show as a
  // difference.
  const int64_t queue_before = count("sync_queue");
  const int64_t id = create(transfer({line(pad, 4, 9), line(nut, 5, 11)}));
  EXPECT_EQ(validate(id), "");
  EXPECT_EQ(stock(kMain, pad), "6|3");
  // The arrival is an entry at the source row's cost, not at the cost typed on the line.
  EXPECT_EQ(stock(oran, pad), "5|3");
  // The whole quantity left, but the row stays, with its cost.
  EXPECT_EQ(stock(kMain, nut), "0|2");
  EXPECT_EQ(stock(oran, nut), "5|2");
  EXPECT_NE(test::sql_text(app, fmt::format("SELECT validated_at FROM stock_transfers WHERE id = {}", id)), "<null>");
  EXPECT_EQ(count("stock_movements"), 0);
  EXPECT_EQ(count("sync_queue"), queue_before);
  EXPECT_EQ(app.ok("list_stock_movements"), Json::array());
  EXPECT_EQ(validate(id), "Ce transfert est déjà validé.");
  EXPECT_EQ(validate(id + 1), "Query returned no rows");
  // The status is compared with its case: anything but the exact text draft counts as already
  // validated.
  test::exec_sql(app, fmt::format("UPDATE stock_transfers SET status = 'Draft' WHERE id = {}", id));
  EXPECT_EQ(validate(id), "Ce transfert est déjà validé.");
  // Still 6 after the refused repeats, so the 4 pieces were not taken a second time.
  EXPECT_EQ(stock(kMain, pad), "6|3");
}

// A serial goes with its product to the destination, from where it can then leave stock.
TEST_F(TransfersTest, ASerialMovesWithItsLine) {
  const int64_t unit = item("Calculateur", "serial");
  auto with_serial = [](int64_t it, std::string_view serial) {
    Json l = line(it, 1, 50);
    l["serialNumber"] = serial;
    return l;
  };
  ASSERT_EQ(apply(movement("entry", {with_serial(unit, "SN-1"), with_serial(unit, "SN-2")})), "");
  // Queries afresh on each call; ordering by id keeps SN-1 first even after it changes warehouse.
  auto serials = [&] {
    return test::sql_rows(app, "SELECT serial_number, warehouse_id, status FROM stock_serial_numbers ORDER BY id");
  };
  EXPECT_EQ(validate(create(transfer({with_serial(unit, "SN-1")}))), "");
  EXPECT_THAT(serials(), ElementsAre(fmt::format("SN-1|{}|available", oran), "SN-2|1|available"));
  EXPECT_EQ(stock(oran, unit), "1|50");
  EXPECT_EQ(apply(movement("exit", {with_serial(unit, "SN-1")}, oran)), "");
  // Leaving stock clears the warehouse of the serial but keeps its row.
  EXPECT_THAT(serials(), ElementsAre("SN-1|<null>|out", "SN-2|1|available"));

  // Refused, a transfer stays a draft and moves neither stock nor serials.
  set_stock(kMain, unit, 5, 50);
  set_stock(kMain, pad, 5);
  struct Case {
    Json lines;
    std::string error;
  };
  // In the second case and in the one naming SN-2 twice, the first line is valid by itself, so
  // they also show that a later refusal undoes the earlier line.
  const std::vector<Case> cases = {
      {Json::array({line(unit, 1, 50)}), "Un numéro de série est requis."},
      {Json::array({with_serial(unit, "SN-2"), line(unit, 1)}), "Un numéro de série est requis."},
      {Json::array({with_serial(unit, "SN-1")}), "Numéro de série indisponible : SN-1"},  // gone out of stock
      {Json::array({with_serial(unit, "SN-9")}), "Numéro de série indisponible : SN-9"},
      {Json::array({with_serial(unit, "SN-2"), with_serial(unit, "SN-2")}), "Numéro de série indisponible : SN-2"},
      {Json::array({with_serial(pad, "SN-2")}), "Numéro de série indisponible : SN-2"},  // another product's
  };
  const std::vector<std::string> before = serials();
  for (const Case& c : cases) {
    const int64_t id = create(transfer(c.lines));
    EXPECT_EQ(validate(id), c.error) << dump_json(c.lines);
    EXPECT_EQ(app.ok("get_stock_transfer", {{"id", id}})["status"], "draft");
    EXPECT_EQ(serials(), before);
    EXPECT_EQ(stock(kMain, unit), "5|50");
    EXPECT_EQ(stock(kMain, pad), "5|0");
  }
  // From another warehouse than the serial's, too.
  set_stock(oran, unit, 1, 50);
  EXPECT_EQ(validate(create(transfer({with_serial(unit, "SN-2")}, oran, kMain))),
            "Numéro de série indisponible : SN-2");
  // A product that is not tracked moves without a serial.
  EXPECT_EQ(validate(create(transfer({line(pad, 2)}))), "");
}

// A lot goes with its line: taken from the source's lot (never beyond what it holds there) and
// added to the destination's, which a first transfer creates at the source lot's cost.
TEST_F(TransfersTest, ALotMovesWithItsLine) {
  const int64_t oil = item("Huile", "lot");
  auto with_lot = [&](double q, std::string_view lot) {
    Json l = line(oil, q);
    l["lotNumber"] = lot;
    return l;
  };
  Json entry = movement("entry", {with_lot(6, "L1"), with_lot(2, "L2")});
  // Only L1 gets a cost; L2 keeps the default 0, so the two lots can be told apart by cost below.
  entry["lines"][0]["unitCost"] = 4;
  ASSERT_EQ(apply(entry), "");
  auto lots = [&] {
    return test::sql_rows(app, "SELECT lot_number, warehouse_id, quantity, unit_cost FROM stock_lots ORDER BY id");
  };
  EXPECT_EQ(validate(create(transfer({with_lot(4, "L1")}))), "");
  // L1 drops from 6 to 2, and the new destination lot takes cost 4 although the transfer line
  // carried 0.
  EXPECT_THAT(lots(), ElementsAre("L1|1|2|4", "L2|1|2|0", fmt::format("L1|{}|4|4", oran)));
  EXPECT_EQ(validate(create(transfer({with_lot(1, "L1")}))), "");
  EXPECT_EQ(quantity(oran, oil), 5);

  struct Case {
    Json lines;
    std::string error;
  };
  // The source now holds 3 in all, 1 of L1 and 2 of L2. No case asks for more than 3, so the
  // product total suffices and the lot is what refuses. In the second case the first line leaves 1
  // of L2, less than the 1.5 wanted next. An unknown lot counts as 0.
  const std::vector<Case> cases = {
      {Json::array({with_lot(3, "L1")}), "Lot L1 insuffisant (disponible : 1)."},
      {Json::array({with_lot(1, "L2"), with_lot(1.5, "L2")}), "Lot L2 insuffisant (disponible : 1)."},
      {Json::array({with_lot(1, "L9")}), "Lot L9 insuffisant (disponible : 0)."},
  };
  const std::vector<std::string> before = lots();
  for (const Case& c : cases) {
    const int64_t id = create(transfer(c.lines));
    EXPECT_EQ(validate(id), c.error) << dump_json(c.lines);
    EXPECT_EQ(app.ok("get_stock_transfer", {{"id", id}})["status"], "draft");
    EXPECT_EQ(lots(), before);
  }
  // Back from the destination, which holds the lot now.
  EXPECT_EQ(validate(create(transfer({with_lot(5, "L1")}, oran, kMain))), "");
  // The 5 pieces join the 1 left in the original L1 row, giving 6, and the emptied destination lot
  // stays at 0.
  EXPECT_THAT(lots(), ElementsAre("L1|1|6|4", "L2|1|2|0", fmt::format("L1|{}|0|4", oran)));
}

// The rule holds even for a product without serial tracking, and it is applied at creation, so no
// draft is stored.
TEST_F(TransfersTest, ALineWithASerialNumberMovesOnePiece) {
  Json l = line(pad, 3);
  l["serialNumber"] = "SN-1";
  EXPECT_EQ(app.error("create_stock_transfer", {{"input", transfer({l})}}),
            "Une ligne avec numéro de série porte une quantité de 1.");
  EXPECT_EQ(count("stock_transfers"), 0);
}

TEST_F(TransfersTest, AnUnknownDestinationFailsOnItsKeyAndChangesNothing) {
  set_stock(kMain, pad, 10, 3);
  // Creation accepts a destination that does not exist; the foreign key only fails at validation,
  // and the source must then still hold its 10.
  const int64_t id = create(transfer({line(pad, 4)}, kMain, 404));
  EXPECT_EQ(validate(id), "FOREIGN KEY constraint failed");
  EXPECT_EQ(stock(kMain, pad), "10|3");
  EXPECT_EQ(app.ok("get_stock_transfer", {{"id", id}})["status"], "draft");
  // An inactive warehouse is used like any other.
  app.ok("set_warehouse_status", {{"id", oran}, {"status", "inactive"}});
  EXPECT_EQ(validate(create(transfer({line(pad, 4)}))), "");
  EXPECT_EQ(stock(oran, pad), "4|3");
}

}  // namespace
}  // namespace orv
