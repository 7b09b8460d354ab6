// The stock figure kept per product for the products page's stock sort: after every kind of write,
// by the commands or by hand, it is the sum the page would compute, and keeping it queues nothing.
#include <gtest/gtest.h>

#include <functional>

#include "catalog_test_util.h"

namespace orv {
namespace {

// Products whose kept figure differs from the sum over the active warehouses, or is missing, and
// kept figures of products that no longer exist.
constexpr std::string_view kDisagreements =
    "SELECT (SELECT COUNT(*) FROM items i LEFT JOIN item_stock_totals t ON t.item_id = i.id "
    "WHERE t.quantity IS NOT (SELECT COALESCE(SUM(ss.quantity),0) FROM stock_items ss WHERE ss.item_id=i.id AND "
    "ss.warehouse_id IN (SELECT sws.id FROM warehouses sws WHERE sws.status='active'))) + "
    "(SELECT COUNT(*) FROM item_stock_totals t WHERE NOT EXISTS (SELECT 1 FROM items i WHERE i.id = t.item_id))";

// Returns the single text value that a query selects. A failing query is reported together with
// its SQL and gives an empty string, so the test goes on to its own comparison.
std::string text_of(test::TestApp& app, const std::string& sql) {
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn);
  auto value = (*conn)->query_value<std::string>(sql);
  EXPECT_TRUE(value) << value.error() << " in " << sql;
  return value.value_or("");
}

// The steps share one shop and run in order, each on the rows the earlier ones left, so moving or
// dropping one changes what the later ones exercise.
TEST(KeptStock, EveryWriteKeepsTheFigureOfTheActiveWarehousesAndQueuesNoProduct) {
  test::FreshApp fresh;
  test::TestApp& app = fresh.app;
  test::fill_shop(app, 300);
  // Without a good number of stock rows the zero below would say little, since an empty table also
  // has no disagreements.
  ASSERT_GT(test::sql_int(app, "SELECT COUNT(*) FROM stock_items"), 100);
  EXPECT_EQ(test::sql_int(app, kDisagreements), 0) << "after the shop was written";

  // This product already has a stock row, while the two added next start without one; the steps
  // use the difference between a first row and an existing one.
  const int64_t item = test::sql_int(app, "SELECT MIN(item_id) FROM stock_items");
  const int64_t other = test::add_item(app, "Courroie neuve");
  const int64_t spare = test::add_item(app, "Pièce à retirer");
  const int64_t w2 =
      app.ok("create_warehouse", {{"input", {{"code", "ORAN"}, {"name", "Oran"}, {"isDefault", false}}}});
  // Counted after the products above are added, so that whatever adding them queues is part of the
  // baseline and a later rise comes from the steps.
  const int64_t queued = test::sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'item'");
  // Books one line of stock through the commands. The id returned by the creation is what the
  // validation needs, so the two calls cannot be swapped.
  auto entry = [&](int64_t item_id, double quantity, int64_t warehouse) {
    Json input = {{"movementType", "entry"},
                  {"warehouseId", warehouse},
                  {"movementDate", "2026-05-01"},
                  {"lines", Json::array({{{"itemId", item_id}, {"quantity", quantity}, {"unitCost", 10}}})}};
    const Json id = app.ok("create_stock_entry", {{"input", input}});
    app.ok("validate_stock_movement", {{"id", id}});
  };
  // The text labels a failure and also steers the loop, which stops after the first step whose
  // text starts with "a product".
  struct Step {
    std::string what;
    std::function<void()> run;
  };
  // With entries adding to their row and warehouse 1 active, the figure of `other` should go 2.5,
  // 2.6, 2.5 with w2 set aside, still 2.5 after 4 more arrive there, then 6.6 once w2 is back.
  for (const Step& step : std::vector<Step>{
           {"an entry into a new stock row", [&] { entry(other, 2.5, 1); }},
           {"an entry into a second warehouse", [&] { entry(other, 0.1, w2); }},
           {"an entry into an existing row", [&] { entry(item, 0.2, 1); }},
           {"a warehouse set aside",
            [&] {
              // The expected sum filters on the warehouse's status, so this must lower the figures
              // of products stocked in w2 although no quantity is being edited.
              app.ok("set_warehouse_status", {{"id", w2}, {"status", "inactive"}});
            }},
           {"an entry into the inactive warehouse", [&] { entry(other, 4, w2); }},
           {"the warehouse back",
            [&] {
              app.ok("set_warehouse_status", {{"id", w2}, {"status", "active"}});
            }},
           {"a row changed by hand",
            [&] { test::exec_sql(app, "UPDATE stock_items SET quantity = quantity * 3 + 0.7"); }},
           {"a row moved to another product by hand",
            [&] {
              // Two products change at once: `other` loses the quantity and `item` gains it. w2 is
              // new and `item` has had no entry there, so the row meets no other for the same
              // pair.
              test::exec_sql(
                  app, fmt::format("UPDATE stock_items SET item_id = {} WHERE item_id = {} AND warehouse_id = {}", item,
                                   other, w2));
            }},
           {"a row moved to another warehouse by hand",
            [&] {
              // Relies on the step before, which took the row of `other` out of w2; otherwise this
              // product would have two rows in that warehouse.
              test::exec_sql(app, fmt::format("UPDATE stock_items SET warehouse_id = {} WHERE item_id = {} AND "
                                              "warehouse_id = 1",
                                              w2, other));
            }},
           {"a row written again as it stands", [&] { test::exec_sql(app, "UPDATE stock_items SET quantity = quantity"); }},
           {"rows removed by hand",
            [&] { test::exec_sql(app, fmt::format("DELETE FROM stock_items WHERE item_id = {}", other)); }},
           {"a product removed",
            [&] {
              // This product never received stock, so what is tested is that its kept row goes
              // with it; the second half of the disagreement query counts rows left behind.
              app.ok("delete_item", {{"id", spare}});
            }},
       }) {
    step.run();
    // The comparison is exact, with no tolerance. Quantities such as 0.1 and 0.2 have no exact
    // binary form, so a figure kept by adding and subtracting differences could drift from a fresh
    // sum and be counted here.
    EXPECT_EQ(test::sql_int(app, kDisagreements), 0) << step.what;
    // A stock change leaves the products' rows alone: nothing more is queued for them.
    if (step.what.starts_with("a product")) break;
    EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'item'"), queued) << step.what;
  }
  // A product without stock still needs a kept row holding zero: a missing one reads as NULL,
  // which the query counts as different from 0.
  test::add_item(app, "Joint de culasse");
  EXPECT_EQ(test::sql_int(app, kDisagreements), 0) << "a product added by hand";
}

// A stock row's write sums its product once: the file's update trigger is this release's (a file of
// an older release, whose trigger summed the product twice, gets it at its next start), and the
// figures stay right through it.
TEST(KeptStock, AnOlderFilesUpdateTriggerIsMadeAgainAtStart) {
  // Declared before both apps because they open the same directory one after the other.
  test::TempDir dir;
  // Unlike the figure the page uses, this trigger sums over all warehouses, active or not, and it
  // has no WHEN clause.
  constexpr std::string_view kOlderTrigger =
      "DROP TRIGGER item_stock_totals_stock_update; "
      "CREATE TRIGGER item_stock_totals_stock_update AFTER UPDATE OF quantity, item_id, warehouse_id ON stock_items "
      "BEGIN INSERT INTO item_stock_totals(item_id, quantity) SELECT NEW.item_id, (SELECT COALESCE(SUM(ss.quantity),0) "
      "FROM stock_items ss WHERE ss.item_id=NEW.item_id) WHERE EXISTS (SELECT 1 FROM items WHERE id=NEW.item_id) "
      "ON CONFLICT(item_id) DO UPDATE SET quantity=excluded.quantity; "
      "INSERT INTO item_stock_totals(item_id, quantity) SELECT OLD.item_id, (SELECT COALESCE(SUM(ss.quantity),0) "
      "FROM stock_items ss WHERE ss.item_id=OLD.item_id) WHERE EXISTS (SELECT 1 FROM items WHERE id=OLD.item_id) "
      "ON CONFLICT(item_id) DO UPDATE SET quantity=excluded.quantity; END";
  constexpr std::string_view kTrigger = "SELECT sql FROM sqlite_master WHERE name = 'item_stock_totals_stock_update'";
  std::string current;
  int64_t a = 0;
  int64_t b = 0;
  {
    // The inner block closes the first app before the second one starts on the file; the trigger
    // text and the two ids are declared outside to outlive it.
    test::TestApp app(dir.path());
    current = text_of(app, std::string(kTrigger));
    // The replacement trigger lacks this clause, so finding it here proves that the two texts
    // differ and that the equality after the restart means something.
    EXPECT_NE(current.find("WHEN OLD.quantity IS NOT NEW.quantity"), std::string::npos) << current;
    test::exec_sql(app, std::string(kOlderTrigger));
    a = test::add_item(app, "Courroie");
    b = test::add_item(app, "Galet");
    // An INSERT does not fire an AFTER UPDATE trigger, so this write does not itself run the
    // replaced one.
    test::exec_sql(app, fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, {}, 4)", a));
  }
  test::TestApp app(dir.path());
  EXPECT_EQ(text_of(app, std::string(kTrigger)), current);
  test::exec_sql(app, fmt::format("UPDATE stock_items SET quantity = 6.5 WHERE item_id = {}", a));
  EXPECT_EQ(test::sql_int(app, kDisagreements), 0);
  // The row changes product, so the trigger has to refresh both the product it left and the one it
  // joined.
  test::exec_sql(app, fmt::format("UPDATE stock_items SET item_id = {} WHERE item_id = {}", b, a));
  EXPECT_EQ(test::sql_int(app, kDisagreements), 0);
  // The first placeholder sits in the inner query, so the figure of b prints before the slash and
  // that of a after it. b takes over the 6.5 and a falls to zero, not to a missing row, which
  // would make the whole text NULL.
  EXPECT_EQ(text_of(app, fmt::format("SELECT quantity || '/' || (SELECT quantity FROM item_stock_totals "
                                              "WHERE item_id = {}) FROM item_stock_totals WHERE item_id = {}",
                                              a, b)),
            "6.5/0.0");
}

}  // namespace
}  // namespace orv
