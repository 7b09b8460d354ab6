// The rows a statement walked in full scans of a table or an index, from SQLite's own counter:
// a read that an index serves walks none, one that scans a table of N rows walks N.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <utility>

#include "db/db_state.h"

namespace orv::test {

struct FullScans {
  int64_t most = 0;        // the most rows one statement walked
  std::string statement;   // that statement
};

namespace detail {
inline int note_full_scans(unsigned, void* out, void* p, void*) {
  auto* st = static_cast<sqlite3_stmt*>(p);
  auto* scans = static_cast<FullScans*>(out);
  const int64_t rows = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_FULLSCAN_STEP, 0);
  if (rows > scans->most) {
    scans->most = rows;
    const char* sql = sqlite3_sql(st);
    scans->statement = sql ? sql : "";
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
