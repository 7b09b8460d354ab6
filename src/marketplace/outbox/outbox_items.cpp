// The product payload: the product as the marketplace sees it, with its stored marketplace data
// and the publication flags this shop decides.
#include <limits>

#include "catalog/json_columns.h"
#include "marketplace/outbox/outbox_columns.h"

namespace orv {
namespace {

using outbox::Column;
using outbox::Kind;

constexpr std::string_view kItemSql =
    "SELECT reference,designation,description,unit_price_ht,unit,tax_rate,purchase_cost,category_name,category_id,"
    "related_category_ids,brand_name,brand_id,part_brand_id,vehicle_make_id,vehicle_model,vehicle_model_id,"
    "vehicle_engine_id,fuel_type_id,year_from,year_to,vehicle_fuel,vehicle_engine,vehicle_displacement,weight,min_qty,"
    "barcode,tags,discount,discount_type,part_catalog_item_id,seller_part_name_id,marketplace_json,published FROM "
    "items WHERE id=?1";

constexpr int kRelatedCategoriesIndex = 9;
constexpr int kMarketplaceIndex = 31;
constexpr int kPublishedIndex = 32;

// Columns 0 to 8, then (after related_category_ids) 10 to 30.
constexpr Column kColumnsBefore[] = {{"reference", Kind::optional_text},
                                     {"designation", Kind::text},
                                     {"description", Kind::optional_text},
                                     {"unitPriceHt", Kind::number},
                                     {"unit", Kind::text},
                                     {"taxRate", Kind::number},
                                     {"purchaseCost", Kind::number},
                                     {"categoryName", Kind::optional_text},
                                     {"categoryId", Kind::optional_integer}};
static_assert(std::size(kColumnsBefore) == kRelatedCategoriesIndex);

constexpr Column kColumnsAfter[] = {{"brandName", Kind::optional_text},
                                    {"brandId", Kind::optional_integer},
                                    {"partBrandId", Kind::optional_integer},
                                    {"vehicleMakeId", Kind::optional_integer},
                                    {"vehicleModel", Kind::optional_text},
                                    {"vehicleModelId", Kind::optional_integer},
                                    {"vehicleEngineId", Kind::optional_integer},
                                    {"fuelTypeId", Kind::optional_integer},
                                    {"yearFrom", Kind::optional_integer},
                                    {"yearTo", Kind::optional_integer},
                                    {"vehicleFuel", Kind::optional_text},
                                    {"vehicleEngine", Kind::optional_text},
                                    {"vehicleDisplacement", Kind::optional_text},
                                    {"weight", Kind::number},
                                    {"minQty", Kind::number},
                                    {"barcode", Kind::optional_text},
                                    {"tags", Kind::optional_text},
                                    {"discount", Kind::number},
                                    {"discountType", Kind::text},
                                    {"partCatalogItemId", Kind::optional_integer},
                                    {"sellerPartNameId", Kind::optional_integer}};
static_assert(kRelatedCategoriesIndex + 1 + std::size(kColumnsAfter) == kMarketplaceIndex);

// The stored ids when the text is exactly an array of integers within i64 (stored order,
// duplicates kept); anything else (a fraction, an exponent, a string, nesting, trailing text) is
// no list at all.
PayloadJson related_category_ids(std::string_view text) {
  const Json parsed = read_sorted_json(text, nullptr);
  PayloadJson ids = PayloadJson::array();
  if (!parsed.is_array()) return ids;
  for (const Json& v : parsed) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      ids.push_back(v.get<int64_t>());
    } else if (v.is_number_unsigned() && v.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max())) {
      ids.push_back(static_cast<int64_t>(v.get<uint64_t>()));
    } else {
      return PayloadJson::array();
    }
  }
  return ids;
}

}  // namespace

// The read order decides which failure is reported when several columns are wrong: the
// publication state first, then the columns in statement order.
Result<PayloadJson> build_item_payload(const db::Row& row) {
  PayloadJson marketplace = read_sorted_json(default_json_object(row, kMarketplaceIndex), Json::object());
  if (!marketplace.is_object()) marketplace = PayloadJson::object();

  const bool published = TRY(row.get<int64_t>(kPublishedIndex)) != 0;
  bool approved = false;
  if (auto pub = marketplace.find("publication"); pub != marketplace.end() && pub->is_object()) {
    if (auto a = pub->find("approved"); a != pub->end() && a->is_boolean()) approved = a->get<bool>();
  }
  const bool draft = TRY(row.get<int64_t>(kPublishedIndex)) == 0;
  // Archiving stays a local matter: the marketplace only hears whether the product is published.
  marketplace["publication"] = {
      {"approved", approved}, {"archived", false}, {"draft", draft}, {"published", published}};

  PayloadJson out = PayloadJson::object();
  TRY(outbox::read_columns(row, kColumnsBefore, out));
  out["relatedCategoryIds"] = related_category_ids(default_json_array(row, kRelatedCategoriesIndex));
  TRY(outbox::read_columns(row, kColumnsAfter, out, kRelatedCategoriesIndex + 1));
  out["marketplace"] = std::move(marketplace);
  return out;
}

namespace outbox {

Result<PayloadJson> item_entry(db::Connection& conn, int64_t id) {
  return conn.query_one(kItemSql, build_item_payload, id);
}

}  // namespace outbox
}  // namespace orv
