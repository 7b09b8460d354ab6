// What a start reads of a shop's big tables: every statement of a start on a healthy file (the
// schema work, the start-up repairs) is watched through SQLite's own counter of the rows a
// statement walked in full scans, on every connection the program opens.
#include <sqlite3.h>

#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "evolution_support.h"

namespace orv::evo {
namespace {

struct WalkedRows {
  std::mutex mu;
  int64_t most = 0;
  std::string statement;
};

WalkedRows& walked() {
  static WalkedRows w;
  return w;
}

int on_statement_end(unsigned, void*, void* p, void*) {
  auto* st = static_cast<sqlite3_stmt*>(p);
  const int64_t rows = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
  WalkedRows& w = walked();
  std::lock_guard lock(w.mu);
  if (rows > w.most) {
    w.most = rows;
    const char* sql = sqlite3_sql(st);
    w.statement = sql ? sql : "";
  }
  return 0;
}

int watch_connection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, on_statement_end, nullptr);
  return SQLITE_OK;
}

// A start of the program on a shop of 3,000 clients and 3,000 products, one of them the program's
// own walk-in client, walks no table in full: a scan of either would step through thousands of rows
// where the schema's own tables hold a few hundred.
TEST(StartupReads, AStartOnAHealthyShopWalksNoBigTable) {
  test::TempDir dir;
  ASSERT_TRUE(start_program(dir.path()).ready);
  constexpr int kRows = 3000;
  {
    auto conn = raw(dir.path());
    exec(conn, fmt::format("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                           "INSERT INTO clients(contact_name) SELECT 'Client ' || i FROM n; "
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
                           "INSERT INTO items(designation, reference) SELECT 'Produit ' || i, 'REF-' || i FROM n; "
                           "INSERT INTO clients(contact_name, is_system, external_key, remote_source) VALUES "
                           "('Client comptoir', 1, 'system-counter-client', 'system'); COMMIT;",
                           kRows));
    ASSERT_GE(number(conn, "SELECT COUNT(*) FROM clients WHERE is_system = 1"), 1);
    ASSERT_LT(number(conn, "SELECT COUNT(*) FROM sqlite_master"), kRows / 4);
  }
  // The first start after the writes may complete what they left; the one measured is the next.
  ASSERT_TRUE(start_program(dir.path()).ready);
  {
    std::lock_guard lock(walked().mu);
    walked().most = 0;
    walked().statement.clear();
  }
  ASSERT_EQ(sqlite3_auto_extension(reinterpret_cast<void (*)()>(watch_connection)), SQLITE_OK);
  const StartResult started = start_program(dir.path());
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(watch_connection));
  ASSERT_TRUE(started.ready) << started.error;
  std::lock_guard lock(walked().mu);
  EXPECT_LT(walked().most, kRows / 4) << walked().statement;
}

// A shop's file of the release before the indexes of the day's sales and of the vehicle models
// (made by that release: the same file without them) gets them at its next start, its rows kept,
// and the reads they serve answer.
TEST(StartupReads, AFileWithoutTheReadIndexesGetsThemAtItsStart) {
  test::TempDir dir;
  ASSERT_TRUE(start_program(dir.path()).ready);
  constexpr std::string_view kAdded =
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN ('idx_pos_sales_created_at', "
      "'idx_items_vehicle_model', 'idx_items_search_columns')";
  {
    auto conn = raw(dir.path());
    exec(conn, "DROP INDEX idx_pos_sales_created_at; DROP INDEX idx_items_vehicle_model; "
               "DROP INDEX idx_items_search_columns;"
               "INSERT INTO items(designation, vehicle_model) VALUES ('Rotule', 'Clio 2')");
    ASSERT_EQ(number(conn, kAdded), 0);
  }
  const StartResult started = start_program(dir.path());
  ASSERT_TRUE(started.ready) << started.error;
  EXPECT_TRUE(is_clean_start_log(started.log)) << started.log;
  {
    auto conn = raw(dir.path());
    EXPECT_EQ(number(conn, kAdded), 3);
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM items WHERE vehicle_model = 'Clio 2'"), 1);
  }
  test::TestApp app(dir.path());
  EXPECT_EQ(app.ok("list_pos_sales", {{"from", "2026-01-04 23:00:00"}, {"to", "2026-01-05 23:00:00"}}), Json::array());
  const Json page = app.ok("list_items_paginated",
                           {{"query", {{"page", 1}, {"pageSize", 10}, {"search", "clio"}, {"scope", "all"}}}});
  EXPECT_EQ(page["total"], 1);
}

}  // namespace
}  // namespace orv::evo
