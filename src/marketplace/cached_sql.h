// Statements that the pull's appliers run once per received element, taken from the
// connection's statement cache so that a page of a thousand elements is not parsed a thousand
// times over. Same contract as Connection::run / insert / query_optional.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/connection.h"

namespace orv::pulled {

template <class... A>
Result<int64_t> run_cached(db::Connection& conn, std::string_view sql, const A&... values) {
  auto st = TRY(conn.cached(sql));
  TRY(st->bind(values...));
  while (TRY(st->step())) {
  }
  return conn.changes();
}

template <class... A>
Result<int64_t> insert_cached(db::Connection& conn, std::string_view sql, const A&... values) {
  TRY(run_cached(conn, sql, values...));
  return conn.last_insert_rowid();
}

// The first column of the first row, or nothing when the query gives no row.
template <class T, class... A>
Result<std::optional<T>> value_cached(db::Connection& conn, std::string_view sql, const A&... values) {
  auto st = TRY(conn.cached(sql));
  TRY(st->bind(values...));
  if (!TRY(st->step())) return std::optional<T>{};
  return std::optional<T>(TRY(st->row().get<T>(0)));
}

}  // namespace orv::pulled

namespace orv::pulled {

// Runs `apply` in one transaction that is committed whatever it answers, when the caller has
// none open: the appliers that keep every statement written before a failure then commit a whole
// list at once instead of once per statement, with the same rows left behind either way. Inside
// a caller's transaction it just runs. A failure of `apply` is answered before one of the commit.
template <class F>
Result<void> commit_whatever_happens(db::Connection& conn, F&& apply) {
  if (conn.in_transaction()) return apply();
  auto tx = TRY(db::Transaction::begin(conn));
  Result<void> applied = apply();
  // A failure that made SQLite undo the transaction itself leaves nothing to commit.
  Result<void> committed = conn.in_transaction() ? tx.commit() : Result<void>{};
  if (!applied) return applied;
  return committed;
}

}  // namespace orv::pulled
