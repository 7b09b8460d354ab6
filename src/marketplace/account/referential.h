// The marketplace's catalogue referential: one download stores each of its reference lists in the
// link store (`catalog_categories` … `catalog_warranties`), each as compact JSON with sorted keys,
// as soon as it is checked. The synchronisation pull writes the same keys.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct DbState;

// "en" → "en"; "ar" and "sa" → "sa" (the marketplace's code for Arabic); anything else, other
// case or length included, → "fr". Byte for byte, no trimming.
std::string_view catalog_lang_code(const std::optional<std::string>& lang);

struct CatalogList {
  std::string_view reply_field;
  std::string_view key;
};

// In the order a download processes them.
inline constexpr std::array<CatalogList, 12> kCatalogLists{{
    {"categories", "catalog_categories"},
    {"brands", "catalog_brands"},
    {"part_brands", "catalog_part_brands"},
    {"vehicle_makes", "catalog_vehicle_makes"},
    {"vehicle_models", "catalog_vehicle_models"},
    {"vehicle_engines", "catalog_vehicle_engines"},
    {"seller_vehicle_engine_suggestions", "catalog_seller_vehicle_engine_suggestions"},
    {"fuel_types", "catalog_fuel_types"},
    {"attributes", "catalog_attributes"},
    {"technical_units", "catalog_technical_units"},
    {"technical_specifications", "catalog_technical_specifications"},
    {"warranties", "catalog_warranties"},
}};

struct ReferentialSyncResult {
  Json counts = Json::object();
  bool success = true;
  Json updated_at;
  static constexpr std::string_view record_name = "ReferentialSyncResult";
  static constexpr auto fields() {
    return std::tuple{field("counts", &ReferentialSyncResult::counts),
                      field("success", &ReferentialSyncResult::success),
                      field("updated_at", &ReferentialSyncResult::updated_at)};
  }
};

// Holds sync_run_lock for the whole command. A list missing or not an array fails with
// "Réponse référentiel incomplète : {field}" (the engine suggestions are stored as "[]"
// instead), the lists before it staying replaced.
Result<ReferentialSyncResult> sync_catalog_referential(DbState& db, std::optional<std::string> lang);

}  // namespace orv
