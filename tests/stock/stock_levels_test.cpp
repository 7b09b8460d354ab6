// Stock levels and the stock settings: the search and its ASCII-only case folding, the warehouse
// filter, what the answer leaves out, and settings that are stored and read back only.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stock_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Reads stock through get_stock and the settings through their own commands, comparing dumped JSON
// or short row keys. The tests place stock with set_stock or SQL, then ask with and without
// filters; rows reduces an answer to designation and warehouse so that content and order can be
// compared at once. The settings tests write, read back, and show that the stored values do not
// loosen the stock check.
class StockLevelsTest : public test::StockTest {
 protected:
  // "designation@warehouse" of each answered row.
  std::vector<std::string> rows(const Json& args) {
    std::vector<std::string> out;
    for (const Json& r : app.ok("get_stock", args)) {
      out.push_back(fmt::format("{}@{}", r["designation"].get<std::string>(), r["warehouseId"].get<int64_t>()));
    }
    return out;
  }
  // No warehouse leaves the key out of the object, while a JSON null sends it as null; the two are
  // different inputs.
  static Json settings(bool negative, std::optional<Json> warehouse, std::string_view method, bool alerts) {
    Json s = {{"allowNegativeStock", negative}, {"costingMethod", method}, {"lowStockAlerts", alerts}};
    if (warehouse) s["defaultWarehouseId"] = *warehouse;
    return s;
  }
};

TEST_F(StockLevelsTest, ARowCarriesTheStockRowAndTheProductColumnsInOrder) {
  const int64_t filter = item("Filtre à huile", "lot", "FH-01");
  set_stock(kMain, filter, 7.5, 310.25);
  test::exec_sql(app, "UPDATE stock_items SET minimum_quantity = 2, maximum_quantity = 40");
  // The text comparison fixes the key order and shows whole minimum and maximum values as 2.0 and
  // 40.0.
  EXPECT_EQ(dump_json(app.ok("get_stock")),
            fmt::format(R"([{{"warehouseId":1,"itemId":{},"designation":"Filtre à huile","reference":"FH-01",)"
                        R"("quantity":7.5,"minimumQuantity":2.0,"maximumQuantity":40.0,"averageCost":310.25,)"
                        R"("trackingMode":"lot"}}])",
                        filter));
  EXPECT_EQ(app.ok("get_stock", {{"warehouseId", nullptr}, {"search", nullptr}}).size(), 1u);
  // A fractional id is refused and not rounded to warehouse 1.
  EXPECT_EQ(app.error("get_stock", {{"warehouseId", 1.5}}),
            "invalid args `warehouseId` for command `get_stock`: invalid type: floating point `1.5`, expected i64");
}

TEST_F(StockLevelsTest, TheSearchFoldsOnlyAsciiLettersAndTakesWildcardsAsSent) {
  const int64_t w2 = warehouse("ORAN");
  set_stock(kMain, item("BOUGIE NGK", "none", "bg-7"), 4);
  set_stock(kMain, item("plaquette avant", "none", "PLQ-AV"), 1);
  set_stock(kMain, item("ÉTRIER gauche"), 2);
  set_stock(w2, item("Joint_50%"), 3);
  set_stock(kMain, item(" Disque"), 5);
  // The order is by bytes: the leading space comes first, capitals before small letters, and É,
  // which is outside ASCII, last.
  const std::vector<std::string> all = {" Disque@1", "BOUGIE NGK@1", "Joint_50%@2", "plaquette avant@1",
                                        "ÉTRIER gauche@1"};
  struct Case {
    std::string search;
    std::vector<std::string> found;
  };
  for (const Case& c : std::vector<Case>{
           {"bougie", {"BOUGIE NGK@1"}},
           {"PLAQUETTE", {"plaquette avant@1"}},
           {"BG-7", {"BOUGIE NGK@1"}},  // the reference, the other way round
           {"plq", {"plaquette avant@1"}},
           {"étrier", {}},  // É is not folded
           {"ÉTRIER", {"ÉTRIER gauche@1"}},
           {"%", all},
           {"_", all},
           {"", all},
           {"t_50", {"Joint_50%@2"}},
           {" d", {" Disque@1"}},  // the leading space is kept
           {"d ", {}},
       }) {
    // "%" and "_" find every row because they act as LIKE wildcards; taken literally they would
    // find only Joint_50%. "d " finds nothing because its trailing space is kept: trimmed to "d"
    // it would find the Disque.
    EXPECT_EQ(rows({{"search", c.search}}), c.found) << "'" << c.search << "'";
  }
  EXPECT_EQ(rows({}), all);
}

TEST_F(StockLevelsTest, WarehousesProductsAndWhatIsLeftOut) {
  const int64_t w2 = warehouse("ORAN");
  const int64_t pad = item("Plaquette");
  set_stock(kMain, pad, 1);
  set_stock(w2, pad, 2);
  const int64_t only_variant = item("Rétroviseur");
  // Variant stock lives in its own table, and a product with nothing but that has no row in the
  // answer.
  test::exec_sql(app,
                 fmt::format("INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity) VALUES (1, {}, 9)",
                             variant(only_variant, "R-1")));
  item("Jamais stocké");
  app.ok("set_warehouse_status", {{"id", w2}, {"status", "inactive"}});
  // Neither the archived product nor the inactive warehouse removes a row: stock that exists stays
  // visible.
  test::exec_sql(app, fmt::format("UPDATE items SET archived_at = datetime('now') WHERE id = {}", pad));
  EXPECT_THAT(rows({}), UnorderedElementsAre("Plaquette@1", "Plaquette@2"));
  EXPECT_THAT(rows({{"warehouseId", w2}}), ElementsAre("Plaquette@2"));
  // The product exists but has no stock row, so even a search by its name finds nothing.
  EXPECT_THAT(rows({{"warehouseId", 1}, {"search", "jamais"}}), ElementsAre());
  // An unknown warehouse gives an empty list, not an error.
  EXPECT_EQ(app.ok("get_stock", {{"warehouseId", 404}}), Json::array());
}

TEST_F(StockLevelsTest, SettingsAreStoredAndReadBack) {
  EXPECT_EQ(
      dump_json(app.ok("get_stock_settings")),
      R"({"allowNegativeStock":false,"defaultWarehouseId":null,"costingMethod":"average","lowStockAlerts":true})");
  // Warehouse 404 does not exist, yet it is stored and read back as sent.
  app.ok("update_stock_settings", {{"settings", settings(true, 404, "fifo", false)}});
  EXPECT_EQ(dump_json(app.ok("get_stock_settings")),
            R"({"allowNegativeStock":true,"defaultWarehouseId":404,"costingMethod":"fifo","lowStockAlerts":false})");
  // As an array the settings come in the order allowNegativeStock, defaultWarehouseId,
  // costingMethod, lowStockAlerts, and all four are needed. In an object the warehouse may be left
  // out and then reads as null.
  app.ok("update_stock_settings", {{"settings", Json::array({false, nullptr, "standard", true})}});
  app.ok("update_stock_settings", {{"settings", settings(true, std::nullopt, "average", true)}});
  EXPECT_EQ(app.ok("get_stock_settings")["defaultWarehouseId"], nullptr);
  EXPECT_EQ(
      app.error("update_stock_settings", {{"settings", {{"allowNegativeStock", true}, {"lowStockAlerts", true}}}}),
      "invalid args `settings` for command `update_stock_settings`: missing field `costingMethod`");
  EXPECT_EQ(app.error("update_stock_settings", {{"settings", Json::array({false, nullptr, "fifo"})}}),
            "invalid args `settings` for command `update_stock_settings`: invalid length 3, expected struct "
            "StockSettings with 4 elements");

  // Negative stock stays refused whatever the setting says.
  const int64_t pad = item("Plaquette");
  set_stock(kMain, pad, 1);
  // allowNegativeStock is true at this point, yet taking 2 from a stock of 1 is still refused.
  EXPECT_EQ(apply(movement("exit", {line(pad, 2)})), fmt::format("Stock insuffisant pour le produit {}.", pad));

  // Without the settings row nothing changes and the update still succeeds.
  test::exec_sql(app, "DELETE FROM stock_settings");
  // The update does not recreate the deleted row, so it succeeds without storing anything and the
  // next read finds no row.
  app.ok("update_stock_settings", {{"settings", settings(false, 1, "fifo", true)}});
  EXPECT_EQ(app.error("get_stock_settings"), "Query returned no rows");
}

TEST_F(StockLevelsTest, TheMethodIsCheckedBeforeTheGate) {
  test::sign_in_subaccount(app, R"(["stock.view"])");
  // The method must match exactly: case and a leading space are not forgiven. The account lacks
  // stock.edit, so this message shows that the value is checked before the right.
  for (const char* bad : {"FIFO", "Average", " fifo", "lifo", ""}) {
    EXPECT_EQ(app.error("update_stock_settings", {{"settings", settings(true, 1, bad, true)}}),
              "Méthode de valorisation invalide.")
        << bad;
  }
  // A valid method gets past the first check and meets the missing right.
  EXPECT_EQ(app.error("update_stock_settings", {{"settings", settings(true, 1, "fifo", true)}}),
            test::denied("stock.edit"));
  // The refused updates changed nothing, and stock.view is enough to read both the settings and
  // the stock.
  EXPECT_EQ(app.ok("get_stock_settings")["costingMethod"], "average");
  EXPECT_EQ(app.ok("get_stock"), Json::array());
}

}  // namespace
}  // namespace orv
