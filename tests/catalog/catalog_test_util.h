// Helpers of the product tests: products made with SQL, and the list answers looked up by id.
#pragma once

#include <string>
#include <string_view>

#include "parties/parties_test_util.h"

namespace orv::test {

using CatalogTest = PartiesTest;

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

}  // namespace orv::test
