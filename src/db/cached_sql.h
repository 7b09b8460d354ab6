// Statements run at every call of a command (or once per element of a long list), taken from the
// connection's statement cache so that their SQL is parsed once per connection rather than once
// per use. Same contract as Connection::run / insert / query_value / query_optional.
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
Result<std::optional<T>> value_cached(Connection& conn, std::string_view sql, const A&... values) {
  auto st = TRY(conn.cached(sql));
  TRY(st->bind(values...));
  if (!TRY(st->step())) return std::optional<T>{};
  return std::optional<T>(TRY(st->row().get<T>(0)));
}

// The first column of the one row the query gives ("Query returned no rows" when none).
template <class T, class... A>
Result<T> one_value_cached(Connection& conn, std::string_view sql, const A&... values) {
  auto v = TRY(value_cached<T>(conn, sql, values...));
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
