// Helpers of the maintenance tests: direct SQL on a test app's database, the program on a copy of a
// freshly built database (shared with the parties tests), and looks at the files the commands leave
// behind.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "db/connection.h"
#include "db/db_state.h"
#include "parties/parties_test_util.h"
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

inline std::string first_text(TestApp& app, const std::string& sql) {
  auto rows = sql_texts(app, sql);
  return rows.empty() ? std::string("(no row)") : rows.front();
}

// The names of a folder's entries, sorted.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The client names a database file holds, by id, read on a connection of the test's own.
inline std::vector<std::string> clients_in(const std::filesystem::path& file) {
  auto conn = db::Connection::open_existing(file);
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto rows = conn->query_all("SELECT contact_name FROM clients ORDER BY id",
                              [](const db::Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(rows) << rows.error();
  return rows.value_or(std::vector<std::string>{});
}

}  // namespace orv::test
