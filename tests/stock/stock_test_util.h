// Helpers of the stock tests: products and variants written with SQL (the catalogue commands are
// not needed to hold stock), movements recorded and validated through the commands, and reads of
// the stock rows the commands left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "parties/parties_test_util.h"

namespace orv::test {

// Fixture for tests that need an app with stock in it. Products, variants and ready-made stock
// rows go in by direct SQL, while warehouses and movements go through the app's commands, so the
// command code under test does the writing. A movement is built as JSON, stored as a draft and
// then validated, and the readers turn the resulting rows into short strings or numbers to
// compare. All helpers share one app, owned by the fresh_ member, which must stay declared before
// the reference taken from it.
class StockTest : public ::testing::Test {
 protected:
  FreshApp fresh_;
  TestApp& app = fresh_.app;
  static constexpr int64_t kMain = 1;  // the seeded warehouse

  // The texts are pasted into the SQL unescaped, so an apostrophe in one would break the
  // statement. An empty reference is stored as NULL. The id is read back as the highest one, which
  // holds while nothing else inserts items in between.
  int64_t item(std::string_view designation, std::string_view tracking = "none", std::string_view reference = "") {
    exec_sql(app, fmt::format("INSERT INTO items (designation, reference, tracking_mode) VALUES ('{}', {}, '{}')",
                              designation, reference.empty() ? "NULL" : fmt::format("'{}'", reference), tracking));
    return sql_int(app, "SELECT MAX(id) FROM items");
  }
  int64_t variant(int64_t item_id, std::string_view sku, bool active = true) {
    exec_sql(app, fmt::format("INSERT INTO item_variants (item_id, sku, active) VALUES ({}, '{}', {})", item_id, sku,
                              active ? 1 : 0));
    return sql_int(app, "SELECT MAX(id) FROM item_variants");
  }
  int64_t warehouse(std::string_view code) {
    return app.ok("create_warehouse", {{"input", {{"code", code}, {"name", code}, {"isDefault", false}}}})
        .get<int64_t>();
  }
  // Overwrites an existing row instead of adding to it, and touches no lot or serial rows.
  void set_stock(int64_t warehouse_id, int64_t item_id, double quantity, double average_cost = 0) {
    exec_sql(app, fmt::format("INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) "
                              "VALUES ({0}, {1}, {2}, {3}) ON CONFLICT (warehouse_id, item_id) DO UPDATE SET "
                              "quantity = {2}, average_cost = {3}",
                              warehouse_id, item_id, quantity, average_cost));
  }
  // The stock row as "quantity|average_cost", or "none".
  std::string stock(int64_t warehouse_id, int64_t item_id) {
    auto rows = sql_rows(app, fmt::format("SELECT quantity, average_cost FROM stock_items "
                                          "WHERE warehouse_id = {} AND item_id = {}",
                                          warehouse_id, item_id));
    return rows.empty() ? "none" : rows[0];
  }
  // A failed read fails the test and yields -12345, so a later comparison with a real quantity
  // fails too.
  double quantity(int64_t warehouse_id, int64_t item_id) {
    auto conn = app.state().db->lock();
    auto q = (*conn)->query_value<double>("SELECT quantity FROM stock_items WHERE warehouse_id = ?1 AND item_id = ?2",
                                          warehouse_id, item_id);
    EXPECT_TRUE(q) << q.error();
    return q.value_or(-12345);
  }

  static Json line(int64_t item_id, double quantity, double unit_cost = 0) {
    return {{"itemId", item_id}, {"quantity", quantity}, {"unitCost", unit_cost}};
  }
  static Json movement(std::string_view type, Json lines, int64_t warehouse_id = kMain) {
    return {{"movementType", type}, {"warehouseId", warehouse_id}, {"movementDate", "2024-05-01"}, {"lines", lines}};
  }
  int64_t draft(const Json& input) { return app.ok("create_stock_entry", {{"input", input}}).get<int64_t>(); }
  // Records and validates; answers the validation's error text, or "" when it passed.
  std::string apply(const Json& input, int64_t* id_out = nullptr) {
    const int64_t id = draft(input);
    // Handed out before validation, so a caller can still inspect a refused draft.
    if (id_out) *id_out = id;
    Json r = app.call("validate_stock_movement", {{"id", id}});
    return r.contains("error") ? r["error"].get<std::string>() : std::string();
  }
  int64_t queued(int64_t movement_id) {
    return sql_int(app, fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'stock_movement' "
                                    "AND local_id = {} AND operation = 'upsert'",
                                    movement_id));
  }
  // The table name becomes part of the SQL text, so pass literals only.
  int64_t count(std::string_view table) { return sql_int(app, fmt::format("SELECT COUNT(*) FROM {}", table)); }
};

}  // namespace orv::test
