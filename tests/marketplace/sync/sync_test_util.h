// The fixture of the synchronisation tests: a signed-in program against the test double, with
// an empty outbox, and readers of the queue and conflict tables.
#pragma once

#include <string>
#include <vector>

#include "marketplace/marketplace_test_util.h"

namespace orv::test {

inline constexpr const char* kPush = "/api/v2/seller/desktop/sync/push";
inline constexpr const char* kPull = "/api/v2/seller/desktop/sync/pull";
inline constexpr const char* kAck = "/api/v2/seller/desktop/sync/acknowledge";

// Rows of a query as "a|b|c" texts (NULL as "NULL", numbers as their text).
inline std::vector<std::string> queue_sql_rows(TestApp& app, std::string_view sql) {
  auto conn = app.state().db->lock();
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto st = (*conn)->prepare(sql);
  EXPECT_TRUE(st) << st.error();
  if (!st) return {};
  std::vector<std::string> out;
  while (true) {
    auto more = st->step();
    EXPECT_TRUE(more) << more.error();
    if (!more || !*more) break;
    const db::Row row = st->row();
    std::string s;
    for (int i = 0; i < row.column_count(); ++i) {
      if (i) s += "|";
      if (row.is_null(i)) {
        s += "NULL";
      } else if (auto t = row.get<std::string>(i)) {
        s += *t;
      } else if (auto n = row.get<int64_t>(i)) {
        s += std::to_string(*n);
      } else if (auto d = row.get<double>(i)) {
        s += std::to_string(*d);
      }
    }
    out.push_back(std::move(s));
  }
  return out;
}

class SyncFixture : public ::testing::Test {
 protected:
  MarketplaceDouble market;
  TestApp app;

  void SetUp() override {
    set_link_key(app, "miravex_access_token", "tok-sync");
    exec_sql(app, "DELETE FROM sync_queue");
  }

  // entity_type|local_id|operation|status|last_error|attempts, by id.
  std::vector<std::string> queue() {
    return queue_sql_rows(
        app, "SELECT entity_type, local_id, operation, status, last_error, attempts FROM sync_queue ORDER BY id");
  }
  std::vector<std::string> conflicts() {
    return queue_sql_rows(app,
                    "SELECT entity_type, local_id, local_json, server_json, status FROM sync_conflicts ORDER BY id");
  }

  int64_t supplier(const std::string& name) { return ok_id("create_supplier", {{"input", {{"companyName", name}}}}); }
  int64_t client(const std::string& name) { return ok_id("create_client", {{"input", {{"contactName", name}}}}); }
  int64_t ok_id(std::string_view command, const Json& args) {
    Json r = app.ok(command, args);
    if (r.is_number_integer()) return r.get<int64_t>();
    if (r.is_object() && r.contains("id")) return r["id"].get<int64_t>();
    ADD_FAILURE() << "no id in " << dump_json(r);
    return 0;
  }

  // The JSON bodies of the pushes the double received.
  std::vector<Json> pushes() {
    std::vector<Json> out;
    for (const auto& r : market.requests())
      if (r.path == kPush) out.push_back(r.json());
    return out;
  }
};

}  // namespace orv::test
