// Reversal of validated movements: the opposite draft it records, the unique reference that
// allows one reversal, and serial-tracked goods coming back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "stock_test_util.h"

namespace orv {
namespace {

// Reverses validated movements through the app and checks the draft that results: opposite type,
// today's date, same lines, and a reference made of REV- and the original's. Each test records and
// validates a movement with apply, or with draft and a separate validation, then calls reverse and
// reads the result with get. The reversal moves no goods until it is validated itself, so stock
// and serials are looked at after that second step.
class ReversalTest : public test::StockTest {
 protected:
  // Uses the local calendar day, so the result follows the process time zone, which the first test
  // changes.
  static std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
  }
  Json get(int64_t id) { return app.ok("get_stock_movement", {{"id", id}}); }
  int64_t reverse(int64_t id) { return app.ok("reverse_stock_movement", {{"id", id}}).get<int64_t>(); }
};

TEST_F(ReversalTest, TheReversalIsATodayDraftOfTheOtherDirectionWithTheSameLines) {
  // The shop's own zone, where midnight is not UTC's.
  setenv("TZ", "Africa/Algiers", 1);
  // localtime_r is not required to reread TZ by itself, so the new zone is loaded explicitly.
  tzset();
  const int64_t bolt = item("Boulon");
  const int64_t red = variant(bolt, "B-RED");
  const Json lines = {
      {{"itemId", bolt}, {"variantId", red}, {"sku", "B-RED"}, {"quantity", 2}, {"lotNumber", "L"}, {"unitCost", 3.5}},
      line(bolt, 1.25, 2)};
  struct Case {
    const char* type;
    const char* reversal;
  };
  // Types are matched by exact spelling: "Exit" with a capital is not taken for an exit, so its
  // reversal is "exit" and not "entry".
  for (const Case& c : {Case{"entry", "exit"}, Case{"inventory_positive", "exit"}, Case{"Exit", "exit"},
                        Case{"exit", "entry"}, Case{"delivery", "entry"}, Case{"inventory_negative", "entry"}}) {
    // Product and variant stock are set back to 100 on each turn, so the 3.25 units of an outgoing
    // movement are always covered and no turn depends on the one before.
    set_stock(kMain, bolt, 100);
    test::exec_sql(app, fmt::format("INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity) "
                                    "VALUES (1, {}, 100) ON CONFLICT DO UPDATE SET quantity = 100",
                                    red));
    Json in = movement(c.type, lines);
    in["reference"] = std::string("R-") + c.type;
    int64_t id = 0;
    ASSERT_EQ(apply(in, &id), "") << c.type;
    // Read after validation, so the later comparison also shows that reversing leaves the
    // original's status alone.
    const Json before = get(id);
    const int64_t rev = reverse(id);
    Json r = get(rev);
    EXPECT_EQ(r["reference"], std::string("REV-R-") + c.type);
    EXPECT_EQ(r["movementType"], c.reversal);
    EXPECT_EQ(r["movementDate"], today());
    EXPECT_EQ(r["notes"], std::string("Inverse de R-") + c.type);
    EXPECT_EQ(r["status"], "draft");
    EXPECT_EQ(r["warehouseId"], 1);
    // Quantities are copied unchanged and stay positive; only the type carries the direction.
    EXPECT_EQ(r["lines"], before["lines"]);
    EXPECT_EQ(get(id), before);
    EXPECT_EQ(queued(rev), 1);
  }
}

TEST_F(ReversalTest, OnlyAValidatedMovementIsReversedAndOnlyOnce) {
  const int64_t bolt = item("Boulon");
  Json in = movement("entry", {line(bolt, 5)});
  in["reference"] = "E1";
  const int64_t id = draft(in);
  EXPECT_EQ(app.error("reverse_stock_movement", {{"id", id}}), "Seul un mouvement validé peut être inversé.");
  EXPECT_EQ(app.error("reverse_stock_movement", {{"id", id + 5}}), "Query returned no rows");
  app.ok("validate_stock_movement", {{"id", id}});
  const int64_t rev = reverse(id);
  const std::string unique = "Création mouvement : UNIQUE constraint failed: stock_movements.reference";
  // Nothing marks the original as reversed: a second attempt builds REV-E1 again and meets the
  // unique reference, whether the first reversal is a draft or validated.
  EXPECT_EQ(app.error("reverse_stock_movement", {{"id", id}}), unique);  // while the reversal is a draft
  app.ok("validate_stock_movement", {{"id", rev}});
  EXPECT_EQ(app.error("reverse_stock_movement", {{"id", id}}), unique);
  EXPECT_EQ(quantity(kMain, bolt), 0);
  // A validated reversal can itself be reversed, its reference gaining a second prefix. With E1
  // and REV-E1 that makes three movements, the refused attempts leaving none.
  const int64_t again = reverse(rev);
  EXPECT_EQ(get(again)["reference"], "REV-REV-E1");
  EXPECT_EQ(get(again)["movementType"], "entry");
  EXPECT_EQ(count("stock_movements"), 3);

  // The reversal of an entry whose goods have left fails at its own validation.
  int64_t e2 = 0;
  ASSERT_EQ(apply(movement("entry", {line(bolt, 2)}), &e2), "");
  // One unit is left of the two received, so the reversal is recorded as a draft but its exit
  // cannot be validated.
  set_stock(kMain, bolt, 1);
  EXPECT_EQ(app.error("validate_stock_movement", {{"id", reverse(e2)}}),
            fmt::format("Stock insuffisant pour le produit {}.", bolt));
}

TEST_F(ReversalTest, AReversalRunsEveryRecordingCheck) {
  const int64_t bolt = item("Boulon");
  const int64_t red = variant(bolt, "B-RED");
  int64_t id = 0;
  ASSERT_EQ(apply(movement("entry", {{{"itemId", bolt}, {"variantId", red}, {"quantity", 1}}}), &id), "");
  // The variant was active when the entry was validated; the reversal is checked against its
  // present state.
  test::exec_sql(app, "UPDATE item_variants SET active = 0");
  EXPECT_EQ(app.error("reverse_stock_movement", {{"id", id}}),
            "La variante sélectionnée n'appartient pas à ce produit ou est inactive.");
  EXPECT_EQ(count("stock_movements"), 1);
}

TEST_F(ReversalTest, AReversedSerialExitBringsItsSerialsBack) {
  const int64_t phone = item("Calculateur", "serial");
  auto sline = [&](std::string_view serial) {
    return Json{{"itemId", phone}, {"quantity", 1}, {"serialNumber", serial}};
  };
  ASSERT_EQ(apply(movement("entry", {sline("A1"), sline("A2")})), "");
  int64_t out = 0;
  ASSERT_EQ(apply(movement("exit", {sline("A1"), sline("A2")}), &out), "");
  // A serial that is out has no warehouse. Without COALESCE the joined text would be NULL and
  // group_concat would skip the row.
  EXPECT_EQ(test::sql_text(
                app, "SELECT group_concat(status || ':' || COALESCE(warehouse_id, '-')) FROM stock_serial_numbers"),
            "out:-,out:-");
  const int64_t rev = reverse(out);
  app.ok("validate_stock_movement", {{"id", rev}});
  EXPECT_EQ(test::sql_text(app, "SELECT group_concat(status || ':' || warehouse_id) FROM stock_serial_numbers"),
            "available:1,available:1");
  EXPECT_EQ(quantity(kMain, phone), 2);
  // The returning serials reuse their two rows instead of adding new ones.
  EXPECT_EQ(count("stock_serial_numbers"), 2);
}

}  // namespace
}  // namespace orv
