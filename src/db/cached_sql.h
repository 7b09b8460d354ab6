// Statements run at every call of a command (or once per element of a long list), taken from the
// connection's statement cache so that their SQL is parsed once per connection rather than once
// per use. Each is the cached twin of a Connection call, with its contract:
//   run_cached               Connection::run
//   insert_cached            Connection::insert
//   one_value_cached         Connection::query_value     fails with "Query returned no rows"
//   one_cached               Connection::query_one       fails with "Query returned no rows"
//   optional_cached          Connection::query_optional  nothing when no row comes
//   optional_value_cached    (the first column, without a mapper) nothing when no row comes
// A name with "one" fails when no row comes; a name with "optional" answers nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "db/connection.h"

namespace orv::db {

template <class... A>
Result<int64_t> run_cached(Connection& conn, std::string_view sql, const A&... values) {
  auto st = TRY(conn.cached(sql));
  TRY(st->bind(values...));
  while (TRY(st->step())) {
  }
  return conn.changes();
}

template <class... A>
Result<int64_t> insert_cached(Connection& conn, std::string_view sql, const A&... values) {
  TRY(run_cached(conn, sql, values...));
  return conn.last_insert_rowid();
}

// The first column of the first row, or nothing when the query gives no row.
template <class T, class... A>
Result<std::optional<T>> optional_value_cached(Connection& conn, std::string_view sql, const A&... values) {
  auto st = TRY(conn.cached(sql));
  TRY(st->bind(values...));
  if (!TRY(st->step())) return std::optional<T>{};
  return std::optional<T>(TRY(st->row().get<T>(0)));
}

// The first column of the one row the query gives ("Query returned no rows" when none).
template <class T, class... A>
Result<T> one_value_cached(Connection& conn, std::string_view sql, const A&... values) {
  auto v = TRY(optional_value_cached<T>(conn, sql, values...));
  if (!v) return fail(std::string(kNoRows));
  return std::move(*v);
}

// The first row, mapped, or nothing when the query gives no row.
template <class F, class... A>
Result<std::optional<mapped_t<F>>> optional_cached(Connection& conn, std::string_view sql, F&& map,
                                                   const A&... values) {
  auto st = TRY(conn.cached(sql));
  TRY(st->bind(values...));
  if (!TRY(st->step())) return std::optional<mapped_t<F>>{};
  return std::optional<mapped_t<F>>(TRY(Result<mapped_t<F>>(map(st->row()))));
}

// The first row, mapped ("Query returned no rows" when none).
template <class F, class... A>
Result<mapped_t<F>> one_cached(Connection& conn, std::string_view sql, F&& map, const A&... values) {
  auto row = TRY(optional_cached(conn, sql, std::forward<F>(map), values...));
  if (!row) return fail(std::string(kNoRows));
  return std::move(*row);
}

}  // namespace orv::db
