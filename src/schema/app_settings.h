// The `app_settings` table: one text value (or NULL) per key, the settings of this file that are
// no table of their own. Each key is named beside the code it belongs to (numbering_series.h,
// restore_identities.h, health.h, …); the reads and writes of every key go through here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// The value under `key`: nothing for no row and for a NULL value. A query that fails is an error.
Result<std::optional<std::string>> read_setting(Connection& conn, std::string_view key);

// The same, with a query that fails taken as no value either: for settings that fall back to
// their default whatever keeps them from being read.
std::optional<std::string> setting_if_readable(Connection& conn, std::string_view key);

// The value under `key` read as SQLite's CAST reads an integer (its leading digits, 0 for none);
// nothing for no row and for a NULL value.
Result<std::optional<int64_t>> read_integer_setting(Connection& conn, std::string_view key);

// Keeps `value` under `key`, in place of what was there. A key that already holds that value is
// not written again.
Result<void> write_setting(Connection& conn, std::string_view key, const std::optional<std::string>& value);

// Keeps `value` under `key` only when the key has no row yet.
Result<void> add_setting(Connection& conn, std::string_view key, std::string_view value);

// Adds the text `item` at the end of the JSON array of texts kept under `key` (a missing key, or a
// value that is no JSON array, starts a new array).
Result<void> append_to_setting_list(Connection& conn, std::string_view key, std::string_view item);

Result<void> remove_setting(Connection& conn, std::string_view key);

}  // namespace orv::db
