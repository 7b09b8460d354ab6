// Helpers of the tests of what a pull brings: the program on its own copy of a fresh database,
// SQL straight on its connection, and the appliers called on the locked connection as the pull
// calls them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/result.h"
#include "db/db_state.h"
#include "parties/parties_test_util.h"

namespace orv::test {

// The program on its own copy of a fresh database, with readers and writers of its tables.
struct PulledDb {
  FreshApp fresh_;
  TestApp& app = fresh_.app;

  // Runs `apply` on the locked connection and answers its result.
  template <class F>
  auto on_conn(F&& apply) -> decltype(apply(std::declval<db::Connection&>())) {
    auto conn = app.state().db->lock();
    if (!conn) return fail(conn.error());
    return apply(**conn);
  }

  // Members rather than the folder's free helpers: the sync tests' own `queue_sql_rows`, linked into
  // the same program, writes NULL and numbers differently.
  void sql(std::string_view s) {
    auto r = on_conn([&](db::Connection& c) { return c.exec(s); });
    ASSERT_TRUE(r) << r.error() << " in " << s;
  }
  int64_t count(std::string_view s) { return sql_int(app, s); }
  std::string text(std::string_view s) { return sql_text(app, s); }
  // One text per row: the columns joined by "|", NULL written <null>, numbers as fmt writes them.
  std::vector<std::string> rows(std::string_view s) {
    auto r = on_conn([&](db::Connection& c) {
      return c.query_all(s, [](const db::Row& row) -> Result<std::string> {
        std::string line;
        for (int i = 0; i < row.column_count(); ++i) {
          if (i > 0) line += '|';
          if (row.is_null(i)) {
            line += "<null>";
          } else if (auto t = row.get<std::string>(i)) {
            line += *t;
          } else if (auto n = row.get<int64_t>(i)) {
            line += std::to_string(*n);
          } else {
            line += fmt::format("{}", TRY(row.get<double>(i)));
          }
        }
        return line;
      });
    });
    EXPECT_TRUE(r) << r.error() << " in " << s;
    return r.value_or(std::vector<std::string>{});
  }

  // The outbox rows of one entity type as "local_id|operation|status", oldest first.
  std::vector<std::string> queue_of(std::string_view entity_type) {
    return rows(fmt::format("SELECT local_id, operation, status FROM sync_queue WHERE entity_type='{}' ORDER BY id",
                            entity_type));
  }
};

class PulledTest : public ::testing::Test, protected PulledDb {};

}  // namespace orv::test
