// Suggestions for a part name as the user types it: standard parts of the local catalogue whose
// name or alias in the chosen language holds the text, then the shop's own seller part names.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace orv::db {
class Connection;
}

namespace orv {

struct DbState;

// A query whose normal form is under 2 bytes answers [] without touching the database.
// `language`: exactly "en", "ar" or "sa" (Arabic), anything else French.
Result<Json> search_part_catalog(DbState& db, std::string query, std::optional<std::string> language,
                                 std::optional<std::string> category_name);

// Up to 15 standard parts then up to 10 seller names for an already normalised key.
Result<Json> query_part_catalog(db::Connection& conn, const std::string& key, const std::string& language,
                                const std::optional<std::string>& category_name);

}  // namespace orv
