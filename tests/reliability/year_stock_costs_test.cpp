// A year of stock on products without a keyed purchase cost: bought every month at that month's
// price, sold by invoice, at the till and by delivery note, counted in June, moved to a second
// warehouse, the program restarted in July. At the year's end every exit left at the average cost
// its row held that day (never 0, never the selling price), and for the product bought at one
// price throughout the movement history values the stock as the stock screen does.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "parties/parties_test_util.h"
#include "support/document_form.h"

namespace orv {
namespace {

using test::exec_sql;
using test::sql_rows;
using test::sql_text;

class YearOfStockCosts : public ::testing::Test {
 protected:
  static constexpr int64_t kRotule = 1;  // bought at 600 + 10 × month, no purchase cost keyed
  static constexpr int64_t kKit = 2;     // bought at 340 all year, no purchase cost keyed, sold at 500

  test::ClockAt clock{2026, 1, 5};
  test::TempDir dir;
  std::optional<test::TestApp> app;
  int64_t second = 0, cashier = 0, session = 0;

  void SetUp() override {
    app.emplace(test::copy_of_template(dir.path()));
    exec_sql(*app,
             "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
             "INSERT INTO clients (id, contact_name) VALUES (1, 'Garage Amrani');"
             "INSERT INTO items (id, designation, reference, unit_price_ht, tax_rate, unit, purchase_cost) VALUES "
             "(1, 'Rotule', 'RT-1', 900, 19, 'u', 0), (2, 'Kit', 'KT-1', 500, 19, 'u', 0);");
    second = app->ok("create_warehouse", {{"input", {{"code", "DEP2"}, {"name", "Dépôt 2"}, {"isDefault", false}}}})
                 .get<int64_t>();
    cashier = app->ok("get_pos_cashier_user").get<int64_t>();
    session = app->ok("open_cashier_session",
                      {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
                  .get<int64_t>();
  }

  static std::string day(int month, int d) { return fmt::format("2026-{:02}-{:02}", month, d); }

  void buy(int64_t item, double quantity, double cost, const std::string& date) {
    const Json id =
        app->ok("create_stock_entry",
                {{"input",
                  {{"reference", nullptr},
                   {"movementType", "entry"},
                   {"warehouseId", 1},
                   {"movementDate", date},
                   {"notes", "Achat"},
                   {"lines", Json::array({{{"itemId", item}, {"quantity", quantity}, {"unitCost", cost}}})}}}});
    app->ok("validate_stock_movement", {{"id", id}});
  }
  void invoice(int64_t item, double quantity, const std::string& date) {
    app->ok("create_document",
            {{"input", test::document_form("invoice", "sent", date, 1,
                                           Json::array({test::form_line("Pièce", quantity, 900, 19, item)}))}});
  }
  void till(int64_t item, double quantity) {
    app->ok(
        "complete_pos_sale",
        {{"input",
          {{"sessionId", session},
           {"cashierUserId", cashier},
           {"clientId", nullptr},
           {"lines", Json::array({{{"itemId", item},
                                   {"variantId", nullptr},
                                   {"sku", nullptr},
                                   {"quantity", quantity},
                                   {"unitPriceHt", 500},
                                   {"taxRate", 19}}})},
           {"payment",
            {{"paymentMethod", "cash"}, {"amountReceived", nullptr}, {"reference", nullptr}, {"notes", nullptr}}}}}});
  }
  void deliver(int64_t item, double quantity, const std::string& date) {
    app->ok(
        "create_delivery_note",
        {{"input",
          {{"clientId", 1},
           {"issueDate", date},
           {"status", "delivered"},
           {"notes", nullptr},
           {"lines",
            Json::array({{{"position", 0}, {"designation", "Pièce"}, {"quantity", quantity}, {"itemId", item}}})}}}});
  }
};

TEST_F(YearOfStockCosts, EveryExitOfTheYearLeavesAtItsRowsAverageCost) {
  for (int month = 1; month <= 12; ++month) {
    if (month == 7) {
      // The program restarts on the same file.
      const std::filesystem::path data = app->data_dir();
      app.reset();
      app.emplace(data);
    }
    const double cost = 600 + 10 * month;
    clock.move_to(2026, month, 5);
    buy(kRotule, 10, cost, day(month, 5));
    buy(kKit, 4, 340, day(month, 5));
    clock.move_to(2026, month, 12);
    invoice(kRotule, 3, day(month, 12));
    till(kKit, 2);
    clock.move_to(2026, month, 20);
    deliver(kRotule, 2, day(month, 20));
    invoice(kKit, 1, day(month, 20));
    if (month == 6) {
      // June's count finds one Rotule missing and one Kit too many.
      clock.move_to(2026, 6, 28);
      const int64_t count = app->ok("create_inventory_count", {{"input",
                                                                {{"reference", nullptr},
                                                                 {"warehouseId", 1},
                                                                 {"countDate", day(6, 28)},
                                                                 {"notes", nullptr},
                                                                 {"lines", Json::array({{{"itemId", kRotule},
                                                                                         {"countedQuantity", 6 * 5 - 1},
                                                                                         {"lotNumber", nullptr},
                                                                                         {"serialNumber", nullptr},
                                                                                         {"reason", "Casse"}},
                                                                                        {{"itemId", kKit},
                                                                                         {"countedQuantity", 6 + 1},
                                                                                         {"lotNumber", nullptr},
                                                                                         {"serialNumber", nullptr},
                                                                                         {"reason", nullptr}}})}}}})
                                .get<int64_t>();
      app->ok("validate_inventory_count", {{"id", count}});
    }
    if (month == 9) {
      // Half the kits go to the second warehouse, which the last invoice also takes from.
      const int64_t id = app->ok("create_stock_transfer",
                                 {{"input",
                                   {{"reference", nullptr},
                                    {"sourceWarehouseId", 1},
                                    {"destinationWarehouseId", second},
                                    {"transferDate", day(9, 20)},
                                    {"notes", nullptr},
                                    {"lines", Json::array({{{"itemId", kKit}, {"quantity", 5}, {"unitCost", 0}}})}}}})
                             .get<int64_t>();
      app->ok("validate_stock_transfer", {{"id", id}});
    }
  }
  clock.move_to(2026, 12, 31);
  invoice(kKit, 10, day(12, 31));

  // Each exit of Rotule at the price of its month's purchase, the row's average that day; a kit
  // always at 340, from either warehouse.
  std::vector<std::string> off;
  for (const std::string& row :
       sql_rows(*app,
                "SELECT l.item_id, CAST(substr(m.movement_date, 6, 2) AS INTEGER), printf('%.17g', l.unit_cost), "
                "m.movement_type || ' ' || COALESCE(m.source_type, '-') || ' of ' || m.movement_date || "
                "' from warehouse ' || m.warehouse_id FROM stock_movements m JOIN stock_movement_lines l ON "
                "l.movement_id = m.id WHERE m.movement_type NOT IN ('entry', 'inventory_positive') ORDER BY m.id")) {
    std::vector<std::string> f;
    for (size_t start = 0, bar = 0; bar != std::string::npos; start = bar + 1) {
      bar = row.find('|', start);
      f.push_back(row.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    }
    const double want = std::stoll(f[0]) == kRotule ? 600 + 10 * std::stoi(f[1]) : 340;
    if (std::stod(f[2]) != want)
      off.push_back(fmt::format("product {} {} at {}, its row's cost {}", f[0], f[3], f[2], want));
  }
  EXPECT_EQ(off, std::vector<std::string>{});
  EXPECT_EQ(test::sql_int(*app, "SELECT COUNT(*) FROM stock_movement_lines WHERE unit_cost = 0"), 0);
  EXPECT_EQ(test::sql_int(*app,
                          "SELECT COUNT(*) FROM stock_movements WHERE movement_type NOT IN ('entry', "
                          "'inventory_positive')"),
            12 * 4 + 1 + 2);  // the last invoice takes 8 from the main warehouse and 2 from the other

  // The kits, bought at one cost: entries less exits at their costs is what the screen values.
  const double history = std::stod(sql_text(
      *app,
      "SELECT printf('%.6f', TOTAL(CASE WHEN m.movement_type IN ('entry', 'inventory_positive') THEN 1 ELSE -1 END "
      "* l.quantity * l.unit_cost)) FROM stock_movements m JOIN stock_movement_lines l ON l.movement_id = m.id "
      "WHERE l.item_id = 2"));
  const Json page =
      app->ok("get_stock_page", {{"warehouseId", nullptr}, {"search", "Kit"}, {"limit", 10}, {"offset", 0}});
  // 12 × 4 bought, 12 × 3 sold, one found, 10 invoiced on the 31st: 3 left at 340.
  EXPECT_DOUBLE_EQ(page["value"].get<double>(), 3 * 340);
  EXPECT_DOUBLE_EQ(history, 3 * 340);
}

}  // namespace
}  // namespace orv
