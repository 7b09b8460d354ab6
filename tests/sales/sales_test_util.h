// Helpers of the sales tests: a shop on its own copy of a fresh database, with a client, products
// and stock written by SQL (their own commands are other modules'), and the JSON of the forms.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "db/db_state.h"
#include "parties/parties_test_util.h"

namespace orv::test {

// The text of a refusal; a call that was expected to be refused and succeeded reads as such, and
// fails the one check that compares it, instead of ending the test program.
template <class T>
std::string refusal(const Result<T>& r) {
  return r ? std::string("(accepted, no refusal)") : r.error();
}

// The database straight, for the helpers that run on a caller's transaction.
template <class F>
void with_conn(TestApp& app, F&& f) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  f(**conn);
}

class SalesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Most tests sell with VAT; the IFU rule has tests of its own.
    exec_sql(app, "UPDATE company SET fiscal_regime = 'real' WHERE id = 1");
    client = add_client("Nadia Benali");
  }

  int64_t add_client(std::string_view name) {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    auto id = (*conn)->insert("INSERT INTO clients (contact_name, phone, address) VALUES (?1, '0550 12 34 56', 'Oran')",
                              name);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }

  int64_t add_product(std::string_view designation, double price = 100, double rate = 19, std::string_view unit = "u") {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    auto id = (*conn)->insert(
        "INSERT INTO items (designation, unit_price_ht, tax_rate, unit, purchase_cost) VALUES (?1, ?2, ?3, ?4, 40)",
        designation, price, rate, unit);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }

  // The seeded default warehouse.
  int64_t main_warehouse() { return sql_int(app, "SELECT id FROM warehouses WHERE code = 'MAIN'"); }

  int64_t add_warehouse(std::string_view code, bool is_default = false, std::string_view status = "active") {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    auto id = (*conn)->insert("INSERT INTO warehouses (code, name, is_default, status) VALUES (?1, ?1, ?2, ?3)", code,
                              is_default ? 1 : 0, status);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(-1);
  }

  void set_stock(int64_t warehouse, int64_t item, double quantity) {
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn);
    auto r = (*conn)->run(
        "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (?1, ?2, ?3)"
        " ON CONFLICT(warehouse_id, item_id) DO UPDATE SET quantity = excluded.quantity",
        warehouse, item, quantity);
    ASSERT_TRUE(r) << r.error();
  }

  double stock(int64_t warehouse, int64_t item) {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    auto q = (*conn)->query_value<double>("SELECT quantity FROM stock_items WHERE warehouse_id = ?1 AND item_id = ?2",
                                          warehouse, item);
    EXPECT_TRUE(q) << q.error();
    return q.value_or(-999);
  }

  static Json line(std::string_view designation, double quantity, double price, double rate,
                   std::optional<int64_t> item = std::nullopt) {
    Json l = {{"position", -1},  {"designation", designation}, {"quantity", quantity}, {"unitPriceHt", price},
              {"taxRate", rate}, {"lineTotalHt", 0},           {"lineTotalTtc", 0}};
    if (item) l["itemId"] = *item;
    return l;
  }

  Json input(std::string_view doc_type, std::string_view status, Json lines) const {
    return {{"docType", doc_type}, {"clientId", client}, {"currencyCode", "DZD"}, {"issueDate", "2026-03-05"},
            {"dueDate", nullptr},  {"status", status},   {"notes", nullptr},      {"lines", std::move(lines)}};
  }

  int64_t create(const Json& in) {
    Json id = app.ok("create_document", {{"input", in}});
    return id.is_number_integer() ? id.get<int64_t>() : -1;
  }

  int64_t count(std::string_view sql) { return sql_int(app, sql); }

  FreshApp fresh_;
  TestApp& app = fresh_.app;
  int64_t client = 0;
};

}  // namespace orv::test
