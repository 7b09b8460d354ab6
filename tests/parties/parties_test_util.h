// Helpers of the company, client and supplier tests: SQL straight on the program's connection
// (to prepare rows no command writes yet, and to look at what the commands left behind), and a
// restricted marketplace sub-account session.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv::test {

// The data folder of a database built once per test program by a real first start; building the
// whole schema takes most of a second, a later start on a copy a fraction of it.
inline const std::filesystem::path& template_data_dir() {
  static const std::unique_ptr<TempDir> dir = [] {
    auto d = std::make_unique<TempDir>();
    { TestApp first(d->path()); }
    return d;
  }();
  return dir->path();
}

inline const std::filesystem::path& copy_of_template(const std::filesystem::path& into) {
  for (const auto& entry : std::filesystem::directory_iterator(template_data_dir())) {
    std::filesystem::copy(entry.path(), into / entry.path().filename(),
                          std::filesystem::copy_options::recursive);
  }
  return into;
}

// The program started on its own copy of a freshly built database.
struct FreshApp {
  TempDir dir;
  TestApp app{copy_of_template(dir.path())};
};

class PartiesTest : public ::testing::Test {
 protected:
  FreshApp fresh_;
  TestApp& app = fresh_.app;
};

inline void exec_sql(TestApp& app, std::string_view sql) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto r = (*conn)->exec(sql);
  ASSERT_TRUE(r) << r.error() << " in " << sql;
}

inline int64_t sql_int(TestApp& app, std::string_view sql) {
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return -1;
  auto n = (*conn)->query_value<int64_t>(sql);
  EXPECT_TRUE(n) << n.error() << " in " << sql;
  return n.value_or(-1);
}

// The first column of every row of a query with its parameters, as ids.
template <class... A>
std::vector<int64_t> sql_ids(TestApp& app, std::string_view sql, const A&... values) {
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto ids = (*conn)->query_all(sql, [](const db::Row& r) { return r.get<int64_t>(0); }, values...);
  EXPECT_TRUE(ids) << ids.error() << " in " << sql;
  return ids ? *ids : std::vector<int64_t>{};
}

inline std::string sql_text(TestApp& app, std::string_view sql) {
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto s = (*conn)->query_value<std::optional<std::string>>(sql);
  EXPECT_TRUE(s) << s.error() << " in " << sql;
  return s && *s ? **s : std::string("<null>");
}

// One text per row: the row's columns joined by "|", NULL written <null>.
inline std::vector<std::string> sql_rows(TestApp& app, std::string_view sql) {
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto rows = (*conn)->query_all(sql, [](const db::Row& r) -> Result<std::string> {
    std::string line;
    for (int i = 0; i < r.column_count(); ++i) {
      if (i > 0) line += '|';
      if (r.is_null(i)) {
        line += "<null>";
      } else if (auto t = r.get<std::string>(i)) {
        line += *t;
      } else if (auto n = r.get<int64_t>(i)) {
        line += std::to_string(*n);
      } else {
        line += fmt::format("{}", TRY(r.get<double>(i)));
      }
    }
    return line;
  });
  EXPECT_TRUE(rows) << rows.error() << " in " << sql;
  return rows ? *rows : std::vector<std::string>{};
}

// Signs in a marketplace sub-account holding exactly `permissions_json` (a JSON array text).
inline void sign_in_subaccount(TestApp& app, std::string_view permissions_json) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto r = (*conn)->run(
      "INSERT INTO sync_state(key, value) VALUES ('subaccount_id', '42'), ('subaccount_permissions', ?1) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      permissions_json);
  ASSERT_TRUE(r) << r.error();
}

inline std::string denied(std::string_view code) {
  return fmt::format("Accès refusé : permission requise « {} ».", code);
}

}  // namespace orv::test
