/*
 * Reads and writes the key/value rows of app_settings through cached statements, with the key
 * bound as ?1. Reads fold a missing row and a stored NULL into one empty optional, so callers
 * cannot tell them apart. The inserts settle an existing key in their conflict clause, with no
 * read beforehand.
 */
#include "schema/app_settings.h"

#include "db/cached_sql.h"

namespace orv::db {

Result<std::optional<std::string>> read_setting(Connection& conn, std::string_view key) {
  // The outer optional is empty for no row, the inner one for a NULL value.
  auto value = TRY(optional_value_cached<std::optional<std::string>>(conn, "SELECT value FROM app_settings WHERE key = ?1", key));
  if (!value) return std::optional<std::string>{};
  return std::move(*value);
}

std::optional<std::string> setting_if_readable(Connection& conn, std::string_view key) {
  auto value = read_setting(conn, key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<std::optional<int64_t>> read_integer_setting(Connection& conn, std::string_view key) {
  auto value = TRY(optional_value_cached<std::optional<int64_t>>(
      conn, "SELECT CAST(value AS INTEGER) FROM app_settings WHERE key = ?1", key));
  if (!value) return std::optional<int64_t>{};
  return *value;
}

Result<void> write_setting(Connection& conn, std::string_view key, const std::optional<std::string>& value) {
  // IS NOT treats NULL as a value: with <>, replacing NULL by text would compare to NULL and be
  // skipped.
  TRY(run_cached(conn,
                 "INSERT INTO app_settings(key, value) VALUES(?1, ?2) ON CONFLICT(key) DO UPDATE SET "
                 "value = excluded.value WHERE value IS NOT excluded.value",
                 key, value));
  return {};
}

Result<void> add_setting(Connection& conn, std::string_view key, std::string_view value) {
  TRY(run_cached(conn, "INSERT OR IGNORE INTO app_settings(key, value) VALUES(?1, ?2)", key, value));
  return {};
}

Result<void> append_to_setting_list(Connection& conn, std::string_view key, std::string_view item) {
  // '$[#]' is the slot after the last element: ["a"] plus b gives ["a","b"]. json_valid is tested
  // first because json_type raises an error on malformed text; a NULL value falls to ELSE.
  TRY(run_cached(conn,
                 "INSERT INTO app_settings(key, value) VALUES(?1, json_array(?2)) ON CONFLICT(key) DO UPDATE SET "
                 "value = json_insert(CASE WHEN json_valid(value) AND json_type(value) = 'array' THEN value "
                 "ELSE '[]' END, '$[#]', ?2)",
                 key, item));
  return {};
}

Result<void> remove_setting(Connection& conn, std::string_view key) {
  TRY(run_cached(conn, "DELETE FROM app_settings WHERE key = ?1", key));
  return {};
}

}  // namespace orv::db
