// Direct SQL on a test app's database, for rows the maintenance commands read or leave behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv::test {

inline void run_sql(TestApp& app, const std::string& script) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto done = (*conn)->exec(script);
  ASSERT_TRUE(done) << done.error() << "\n" << script;
}

// The first column of every row, as text (integers in decimal).
inline std::vector<std::string> sql_texts(TestApp& app, const std::string& sql) {
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto rows = (*conn)->query_all(sql, [](const db::Row& r) -> Result<std::string> {
    if (auto n = r.get<int64_t>(0)) return std::to_string(*n);
    return r.get<std::string>(0);
  });
  EXPECT_TRUE(rows) << rows.error() << "\n" << sql;
  return rows.value_or(std::vector<std::string>{});
}

// The first column of the first row, as text; "(no row)" when there is none.
inline std::string first_text(TestApp& app, const std::string& sql) {
  auto rows = sql_texts(app, sql);
  return rows.empty() ? std::string("(no row)") : rows.front();
}

}  // namespace orv::test
