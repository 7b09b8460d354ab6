// Helpers of the product tests: products made with SQL, and the list answers looked up by id.
#pragma once

#include <string>
#include <string_view>

#include "parties/parties_test_util.h"
#include "support/catalog_shop.h"

namespace orv::test {

using CatalogTest = PartiesTest;

// The details of SQLite's plan for `sql`, one step after another ("…; "); a statement that
// cannot be prepared is the test's failure and an empty plan.
inline std::string query_plan(db::Connection& conn, const std::string& sql) {
  auto st = conn.prepare("EXPLAIN QUERY PLAN " + sql);
  EXPECT_TRUE(st) << st.error();
  std::string plan;
  if (!st) return plan;
  while (st->step().value_or(false)) plan += st->row().get<std::string>(3).value_or("") + "; ";
  return plan;
}

// Inserts a product with the given designation and any further "column = value" pairs written as
// SQL ("reference, barcode" / "'R1', '123'"); answers its id.
inline int64_t add_item(TestApp& app, std::string_view designation, std::string_view columns = {},
                        std::string_view values = {}) {
  exec_sql(app, fmt::format("INSERT INTO items (designation{}{}) VALUES ('{}'{}{})", columns.empty() ? "" : ", ",
                            columns, designation, values.empty() ? "" : ", ", values));
  return sql_int(app, "SELECT MAX(id) FROM items");
}

inline Json page_query(Json fields) {
  Json q = {{"page", 1}, {"pageSize", 100}, {"scope", "all"}};
  for (auto it = fields.begin(); it != fields.end(); ++it) q[it.key()] = it.value();
  return Json{{"query", q}};
}

// The ids of a list of products, in order.
inline std::vector<int64_t> ids_of(const Json& items) {
  std::vector<int64_t> ids;
  for (const Json& it : items) ids.push_back(it["id"].get<int64_t>());
  return ids;
}

// The generated shop of `products` products, then `extra_sql` on it.
inline void fill_shop(TestApp& app, int products, std::string_view extra_sql = {}) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto filled = fill_catalog_shop(**conn, products);
  ASSERT_TRUE(filled) << filled.error();
  if (!extra_sql.empty()) {
    auto extra = (*conn)->exec(extra_sql);
    ASSERT_TRUE(extra) << extra.error();
  }
}

}  // namespace orv::test
