// What goods leave and arrive at: every exit (an invoice, a delivery note, a till sale, a count's
// loss) at the average cost of the stock row it takes from, whatever the catalogue's purchase cost
// or the price sold at; a cancellation gives back at its exit's cost; a transfer's arrival is an
// entry at the source row's cost. The movement history then values the stock as the stock screen
// does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/db_state.h"
#include "marketplace/outbox/outbox_columns.h"
#include "stock_test_util.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_rows;

class ExitCostsTest : public test::StockTest {
 protected:
  static constexpr int64_t kRotule = 1;  // no purchase cost keyed
  static constexpr int64_t kKit = 2;     // 340 keyed, sold at 500
  static constexpr int64_t kPads = 3;    // sold by variant
  static constexpr int64_t kPadsFront = 1;
  int64_t second = 0, cashier = 0, session = 0;

  void SetUp() override {
    exec_sql(app,
             "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
             "INSERT INTO clients (id, contact_name) VALUES (1, 'Garage Amrani');"
             "INSERT INTO items (id, designation, reference, unit_price_ht, tax_rate, unit, purchase_cost) VALUES "
             "(1, 'Rotule', 'RT-1', 900, 19, 'u', 0), (2, 'Kit', 'KT-1', 500, 19, 'u', 340), "
             "(3, 'Plaquettes', 'PL', 120, 19, 'u', 55);"
             "INSERT INTO item_variants (id, item_id, sku, unit_price_ht, tax_rate, active) VALUES "
             "(1, 3, 'PL-AV', 120, 19, 1);");
    second = warehouse("DEP2");
    cashier = app.ok("get_pos_cashier_user").get<int64_t>();
    session = app.ok("open_cashier_session",
                     {{"input", {{"cashierUserId", cashier}, {"warehouseId", kMain}, {"openingCash", 0}}}})["id"]
                  .get<int64_t>();
  }

  std::string text(std::string_view sql) { return test::sql_text(app, sql); }
  std::string today() { return text("SELECT date('now', 'localtime')"); }

  void enter(int64_t item_id, double quantity, double cost, int64_t warehouse_id = kMain,
             std::optional<int64_t> variant = std::nullopt) {
    Json l = line(item_id, quantity, cost);
    if (variant) l["variantId"] = *variant;
    ASSERT_EQ(apply(movement("entry", Json::array({l}), warehouse_id)), "");
  }
  int64_t invoice(int64_t item_id, double quantity) {
    const Json l = {{"position", 0},        {"designation", "Pièce"}, {"itemId", item_id},    {"quantity", quantity},
                    {"unitPriceHt", 900},   {"taxRate", 19},          {"lineTotalHt", 0},     {"lineTotalTtc", 0}};
    return app
        .ok("create_document", {{"input",
                                 {{"docType", "invoice"},
                                  {"clientId", 1},
                                  {"currencyCode", "DZD"},
                                  {"issueDate", today()},
                                  {"dueDate", nullptr},
                                  {"status", "sent"},
                                  {"notes", nullptr},
                                  {"lines", Json::array({l})}}}})
        .get<int64_t>();
  }
  static Json till_line(int64_t item_id, double quantity, double price,
                        std::optional<int64_t> variant = std::nullopt) {
    return {{"itemId", item_id},     {"variantId", variant ? Json(*variant) : Json(nullptr)},
            {"sku", nullptr},        {"quantity", quantity},
            {"unitPriceHt", price},  {"taxRate", 19}};
  }
  void sell_at_till(const Json& lines) {
    app.ok("complete_pos_sale", {{"input",
                                  {{"sessionId", session},
                                   {"cashierUserId", cashier},
                                   {"clientId", nullptr},
                                   {"lines", lines},
                                   {"payment",
                                    {{"paymentMethod", "card"},
                                     {"amountReceived", nullptr},
                                     {"reference", nullptr},
                                     {"notes", nullptr}}}}}});
  }
  void transfer(int64_t item_id, double quantity, double typed_cost) {
    const int64_t id = app.ok("create_stock_transfer", {{"input",
                                                         {{"reference", nullptr},
                                                          {"sourceWarehouseId", kMain},
                                                          {"destinationWarehouseId", second},
                                                          {"transferDate", today()},
                                                          {"notes", nullptr},
                                                          {"lines", Json::array({line(item_id, quantity, typed_cost)})}}}})
                           .get<int64_t>();
    app.ok("validate_stock_transfer", {{"id", id}});
  }
  static Json counted(int64_t item_id, double quantity) {
    return {{"itemId", item_id}, {"countedQuantity", quantity}, {"lotNumber", nullptr}, {"serialNumber", nullptr},
            {"reason", "Comptage"}};
  }

  // What the movement history says the stock is worth: entries less exits, each at its cost.
  double history_value() {
    return std::stod(text(
        "SELECT printf('%.6f', TOTAL(CASE WHEN m.movement_type IN ('exit', 'delivery', 'transfer_out', "
        "'return_supplier', 'inventory_negative', 'adjustment_negative') THEN -1 ELSE 1 END * l.quantity * "
        "l.unit_cost)) FROM stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id "
        "WHERE m.status = 'validated'"));
  }
  // The stock screen's value of the product rows, with the variants' rows at their own cost.
  double screen_value() {
    const Json page =
        app.ok("get_stock_page", {{"warehouseId", nullptr}, {"search", nullptr}, {"limit", 50}, {"offset", 0}});
    return page["value"].get<double>() +
           std::stod(text("SELECT printf('%.6f', TOTAL(quantity * average_cost)) FROM variant_stock_items"));
  }
};

TEST_F(ExitCostsTest, EveryExitLeavesAtItsRowsAverageCostAndTheHistoryValuesTheStockAsTheScreen) {
  enter(kRotule, 20, 600);
  enter(kKit, 10, 340);
  enter(kPads, 8, 90, kMain, kPadsFront);
  enter(kRotule, 4, 600, second);

  invoice(kRotule, 2);
  sell_at_till(Json::array({till_line(kKit, 1, 500), till_line(kPads, 2, 120, kPadsFront)}));
  const Json note_line = {{"position", 0}, {"designation", "Rotule"}, {"quantity", 1}, {"itemId", kRotule}};
  app.ok("create_delivery_note", {{"input",
                                   {{"clientId", 1},
                                    {"issueDate", today()},
                                    {"status", "delivered"},
                                    {"notes", nullptr},
                                    {"lines", Json::array({note_line})}}}});
  // 20 − 2 − 1 = 17 held and 15 counted: a loss of 2; one kit more than held is found.
  const int64_t count = app.ok("create_inventory_count", {{"input",
                                                           {{"reference", nullptr},
                                                            {"warehouseId", kMain},
                                                            {"countDate", today()},
                                                            {"notes", nullptr},
                                                            {"lines", Json::array({counted(kRotule, 15),
                                                                                   counted(kKit, 10)})}}}})
                              .get<int64_t>();
  app.ok("validate_inventory_count", {{"id", count}});

  // The invoice's and the note's exits at 600 though no purchase cost was keyed, the till's at 340
  // and 90 rather than the prices sold at, the count's loss and gain at the rows' costs.
  EXPECT_EQ(sql_rows(app,
                     "SELECT COALESCE(m.source_type, '-'), m.movement_type, l.item_id, COALESCE(l.variant_id, 0), "
                     "l.quantity, l.unit_cost FROM stock_movements m JOIN stock_movement_lines l ON "
                     "l.movement_id = m.id WHERE m.movement_type <> 'entry' ORDER BY l.id"),
            (std::vector<std::string>{"invoice|exit|1|0|2|600", "pos_sale|exit|2|0|1|340", "pos_sale|exit|3|1|2|90",
                                      "delivery_note|delivery|1|0|1|600", "-|inventory_negative|1|0|2|600",
                                      "-|inventory_positive|2|0|1|340"}));
  // The movement sent to the marketplace carries the line's cost; the sale keeps its prices.
  const int64_t till_exit = test::sql_int(app, "SELECT id FROM stock_movements WHERE source_type = 'pos_sale'");
  {
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn) << conn.error();
    auto payload = outbox::stock_movement_entry(**conn, till_exit);
    ASSERT_TRUE(payload) << payload.error();
    ASSERT_EQ((*payload)["lines"].size(), 2u);
    EXPECT_EQ((*payload)["lines"][0]["unitCost"], 340);
    EXPECT_EQ((*payload)["lines"][1]["unitCost"], 90);
  }
  EXPECT_EQ(sql_rows(app, "SELECT unit_price_ht FROM pos_sale_lines ORDER BY id"),
            (std::vector<std::string>{"500", "120"}));

  // Rotule 15 + 4 at 600, kit 10 at 340, 6 front pads at 90.
  const double held = 19 * 600 + 10 * 340 + 6 * 90;
  EXPECT_DOUBLE_EQ(screen_value(), held);
  EXPECT_DOUBLE_EQ(history_value(), held);

  // A transfer moves value, it makes or loses none: the new row takes the source's cost, and the
  // goods sold from there leave at it.
  transfer(kKit, 5, 0);
  EXPECT_EQ(stock(second, kKit), "5|340");
  EXPECT_EQ(stock(kMain, kKit), "5|340");
  EXPECT_DOUBLE_EQ(screen_value(), held);
  invoice(kKit, 7);
  EXPECT_EQ(sql_rows(app,
                     "SELECT m.warehouse_id, l.quantity, l.unit_cost FROM stock_movements m JOIN "
                     "stock_movement_lines l ON l.movement_id = m.id WHERE m.source_type = 'invoice' AND "
                     "l.item_id = 2 ORDER BY l.id"),
            (std::vector<std::string>{"1|5|340", fmt::format("{}|2|340", second)}));
  EXPECT_DOUBLE_EQ(screen_value(), held - 7 * 340);
  EXPECT_DOUBLE_EQ(history_value(), held - 7 * 340);
}

// The stock screen proposes the purchase cost, else the sale price, on an exit's line: whatever it
// sends, the goods leave at the row's cost, the row keeps it, and the exits after it too.
TEST_F(ExitCostsTest, AnExitFromTheStockScreenLeavesAtTheRowsCostAndKeepsIt) {
  enter(kRotule, 10, 50);
  enter(kRotule, 10, 70);
  enter(kPads, 6, 90, kMain, kPadsFront);
  Json variant_line = line(kPads, 1, 120);
  variant_line["variantId"] = kPadsFront;
  int held = 20;
  for (const char* type : {"exit", "return_supplier", "adjustment_negative"}) {
    SCOPED_TRACE(type);
    ASSERT_EQ(apply(movement(type, Json::array({line(kRotule, 1, 900), variant_line}))), "");
    EXPECT_EQ(stock(kMain, kRotule), fmt::format("{}|70", --held));
    EXPECT_EQ(sql_rows(app, "SELECT average_cost FROM variant_stock_items"), std::vector<std::string>{"90"});
  }
  EXPECT_EQ(sql_rows(app,
                     "SELECT m.movement_type, l.item_id, l.unit_cost FROM stock_movements m JOIN stock_movement_lines "
                     "l ON l.movement_id = m.id WHERE m.movement_type <> 'entry' ORDER BY l.id"),
            (std::vector<std::string>{"exit|1|70", "exit|3|90", "return_supplier|1|70", "return_supplier|3|90",
                                      "adjustment_negative|1|70", "adjustment_negative|3|90"}));
  invoice(kRotule, 2);
  EXPECT_EQ(sql_rows(app,
                     "SELECT l.unit_cost FROM stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id "
                     "WHERE m.source_type = 'invoice'"),
            std::vector<std::string>{"70"});
  EXPECT_EQ(stock(kMain, kRotule), "15|70");
}

TEST_F(ExitCostsTest, ACancellationGivesBackAtItsExitsCost) {
  enter(kRotule, 10, 600);
  const int64_t id = invoice(kRotule, 2);
  // Bought again dearer: the row's cost is now 700, the invoice's goods left at 600.
  enter(kRotule, 5, 700);
  app.ok("cancel_document", {{"id", id}, {"reason", "Erreur de saisie"}});
  EXPECT_EQ(sql_rows(app,
                     "SELECT m.movement_type, l.quantity, l.unit_cost FROM stock_movements m JOIN "
                     "stock_movement_lines l ON l.movement_id = m.id WHERE m.source_type = 'invoice' ORDER BY l.id"),
            (std::vector<std::string>{"exit|2|600", "entry|2|600"}));
  EXPECT_EQ(stock(kMain, kRotule), "15|700");
}

TEST_F(ExitCostsTest, ATransfersArrivalIsAnEntryAtTheSourcesCost) {
  struct Case {
    const char* what;
    double source_cost;
    std::optional<double> destination_cost;  // none: no row there yet
    const char* destination;                 // "quantity|average_cost" after the move
  };
  const std::vector<Case> cases = {
      {"a new row takes the source's cost", 800, std::nullopt, "5|800"},
      {"a row at 0 takes it", 800, 0, "5|800"},
      {"a row at another cost takes it, as an entry's cost would", 800, 650, "5|800"},
      {"a source without a cost leaves the row's own", 0, 650, "5|650"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    exec_sql(app, "DELETE FROM stock_items WHERE item_id = 1");
    set_stock(kMain, kRotule, 20, c.source_cost);
    if (c.destination_cost) set_stock(second, kRotule, 0, *c.destination_cost);
    // The cost typed on the transfer line does not value the goods.
    transfer(kRotule, 5, 3);
    EXPECT_EQ(stock(second, kRotule), c.destination);
    EXPECT_EQ(stock(kMain, kRotule), fmt::format("15|{}", c.source_cost));
  }
  // 20 at 800 make 16,000, and still do once 5 of them are in the second warehouse.
  exec_sql(app, "DELETE FROM stock_items WHERE item_id = 1");
  set_stock(kMain, kRotule, 20, 800);
  transfer(kRotule, 5, 0);
  EXPECT_DOUBLE_EQ(screen_value(), 16000);
}

}  // namespace
}  // namespace orv
