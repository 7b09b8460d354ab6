// The local copy of the marketplace's standard parts catalogue, filled only from a
// synchronisation pull reply (its `part_catalog_v2` object). The import only adds and updates:
// nothing in the application deletes or deactivates catalogue rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orv::db {
class Connection;
}

namespace orv {

// Writes the categories, parts, translations and aliases of `catalog` in one transaction, rolled
// back whole on any failure; answers the number of `items` elements. Checks no permission: the
// synchronisation run calls it under the database lock.
Result<uint64_t> import_part_catalog(db::Connection& conn, const Json& catalog);

// The value of the first key that holds a JSON string, unchanged.
std::optional<std::string> json_str_by_keys(const Json& value, std::string_view first, std::string_view second);

}  // namespace orv
