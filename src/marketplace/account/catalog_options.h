// The choices of the product form, read from the stored reference lists (referential.h) and the
// local parts catalogue's categories. Read-only: nothing is sent or written, no permission code
// is checked, and every read takes the database lock for itself (one result may mix lists of two
// downloads). Stored text that is not JSON, or a value of the wrong type, is never an error: it
// reads as an empty list.
//
// Entries come back as parsed from the stored text and written again with their keys in byte
// order (the answers are written straight from the parsed lists, see sorted_json.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct DbState;

using SortedJson = Json;

// The stored list under `key` (empty when absent, not JSON or not an array).
Result<SortedJson> read_catalog_list(DbState& db, std::string_view key);
// The stored value whatever its type ([] when absent or not JSON).
Result<SortedJson> read_catalog_value(DbState& db, std::string_view key);

// The entry's label in the language code: a non-blank translation, else `name`, else `title`.
std::optional<std::string> localized_label(std::string_view code, const SortedJson& entry);

// Active rows of part_catalog_categories by remote_id: {id, name, parent_id, slug}.
Result<SortedJson> load_catalog_categories(DbState& db, std::string_view code);

void localize_attributes(SortedJson& entries, std::string_view code);
void localize_technical_specifications(SortedJson& entries, std::string_view code);
void localize_warranties(SortedJson& entries, std::string_view code);

struct VehicleCatalogQuery {
  std::optional<int64_t> vehicle_make_id;
  std::optional<int64_t> vehicle_model_id;
  std::optional<std::string> lang;  // accepted, not used
  static constexpr std::string_view record_name = "VehicleCatalogQuery";
  static constexpr auto fields() {
    return std::tuple{field("vehicleMakeId", &VehicleCatalogQuery::vehicle_make_id),
                      field("vehicleModelId", &VehicleCatalogQuery::vehicle_model_id),
                      field("lang", &VehicleCatalogQuery::lang)};
  }
};

struct CategoryCatalogQuery {
  std::vector<int64_t> category_ids;
  std::optional<std::string> lang;
  static constexpr std::string_view record_name = "CategoryCatalogQuery";
  static constexpr auto fields() {
    return std::tuple{field("categoryIds", &CategoryCatalogQuery::category_ids),
                      field("lang", &CategoryCatalogQuery::lang)};
  }
};

// Commands.
Result<JsonText> get_catalog_options(DbState& db, std::optional<std::string> lang);
Result<JsonText> get_catalog_summary(DbState& db, std::optional<std::string> lang);
Result<JsonText> get_vehicle_catalog_options(DbState& db, VehicleCatalogQuery query);
Result<JsonText> get_category_catalog_options(DbState& db, CategoryCatalogQuery query);
Result<JsonText> get_available_warranties(DbState& db, std::optional<std::string> lang);

}  // namespace orv
