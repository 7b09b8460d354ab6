// Small helpers shared by the access tests: direct SQL on the app's database (to prepare rows the
// commands cannot make, such as a marketplace sub-account session) and counts.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv::test {

inline void run_sql(TestApp& app, std::string_view script) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto done = (*conn)->exec(script);
  ASSERT_TRUE(done) << done.error() << "\n" << script;
}

template <class T = int64_t, class... A>
T query(TestApp& app, std::string_view sql, const A&... values) {
  auto conn = app.state().db->lock();
  if (!conn) {
    ADD_FAILURE() << conn.error();
    return T{};
  }
  auto v = (*conn)->query_value<T>(sql, values...);
  if (!v) {
    ADD_FAILURE() << v.error() << "\n" << sql;
    return T{};
  }
  return *v;
}

// What the marketplace sub-account login leaves in sync_state.
inline void sign_in_subaccount(TestApp& app, std::string_view role, std::string_view permissions_json) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto set = [&](std::string_view key, std::string_view value) {
    auto r = (*conn)->run("INSERT INTO sync_state(key,value) VALUES(?1,?2) "
                          "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                          key, value);
    ASSERT_TRUE(r) << r.error();
  };
  set("subaccount_id", "42");
  set("subaccount_role", role);
  set("subaccount_permissions", permissions_json);
  // A sign-in opens the gate that an earlier session's end left shut.
  auto reopened = (*conn)->run("DELETE FROM sync_state WHERE key='subaccount_session_ended'");
  ASSERT_TRUE(reopened) << reopened.error();
}

inline int64_t audit_rows(TestApp& app, std::string_view action) {
  return query(app, "SELECT COUNT(*) FROM audit_events WHERE action=?1", action);
}

}  // namespace orv::test
