// The rows a statement walked in full scans of a table or an index, from SQLite's own counters
// (read and reset at each end of a run, so that a statement kept prepared counts each run apart):
// a read that an index serves walks none, one that scans a table of N rows walks N.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "db/db_state.h"

namespace orv::test {

struct FullScans {
  int64_t most = 0;        // the most rows one statement walked
  std::string statement;   // that statement
  int64_t most_steps = 0;  // the most virtual machine steps of one statement: a walk of an index's
  std::string busiest;     // range too, which is no full scan; and that statement
};

namespace detail {
inline int note_full_scans(unsigned, void* out, void* p, void*) {
  auto* st = static_cast<sqlite3_stmt*>(p);
  auto* scans = static_cast<FullScans*>(out);
  const int64_t rows = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1);
  const char* sql = sqlite3_sql(st);
  if (rows > scans->most) {
    scans->most = rows;
    scans->statement = sql ? sql : "";
  }
  const int64_t steps = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_VM_STEP, 1);
  // FTS5's own statements on its tables ('main'.'…') are look-ups of its index, counted apart.
  const bool fts_own = sql != nullptr && std::string_view(sql).find("'main'.'") != std::string_view::npos;
  if (!fts_own && steps > scans->most_steps) {
    scans->most_steps = steps;
    scans->busiest = sql ? sql : "";
  }
  return 0;
}
}  // namespace detail

// What the statements `body` runs on the database's connection walked in full scans.
template <class F>
FullScans full_scans_of(DbState& db, F&& body) {
  sqlite3* handle = nullptr;
  {
    auto conn = db.lock();
    if (conn) handle = (*conn)->handle();
  }
  FullScans scans;
  if (!handle) {
    scans.most = -1;
    scans.statement = "no connection";
    return scans;
  }
  sqlite3_trace_v2(handle, SQLITE_TRACE_PROFILE, detail::note_full_scans, &scans);
  std::forward<F>(body)();
  sqlite3_trace_v2(handle, 0, nullptr, nullptr);
  return scans;
}

}  // namespace orv::test
