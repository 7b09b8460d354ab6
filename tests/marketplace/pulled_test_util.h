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

class PulledTest : public ::testing::Test {
 protected:
  FreshApp fresh_;
  TestApp& app = fresh_.app;

  // Runs `apply` on the locked connection and answers its result.
  template <class F>
  auto on_conn(F&& apply) -> decltype(apply(std::declval<db::Connection&>())) {
    auto conn = app.state().db->lock();
    if (!conn) return fail(conn.error());
    return apply(**conn);
  }

  void sql(std::string_view s) { exec_sql(app, s); }
  int64_t count(std::string_view s) { return sql_int(app, s); }
  std::vector<std::string> rows(std::string_view s) { return sql_rows(app, s); }
  std::string text(std::string_view s) { return sql_text(app, s); }

  // The outbox rows of one entity type as "local_id|operation|status", oldest first.
  std::vector<std::string> queue_of(std::string_view entity_type) {
    return rows(fmt::format("SELECT local_id, operation, status FROM sync_queue WHERE entity_type='{}' ORDER BY id",
                            entity_type));
  }
};

}  // namespace orv::test
