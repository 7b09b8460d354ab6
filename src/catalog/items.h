// Products and services of the shop: the `Item` record in which a product leaves the core, the
// full list and the paginated list of the product screens. Lists show live products only
// (neither archived nor deleted), each with its price list; stock counts 'active' warehouses
// only and leaves the variants' stock out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "catalog/item_prices.h"
#include "core/codec.h"
#include "parties/tax_rates.h"

namespace orv::db {
class Row;
class Statement;
}  // namespace orv::db

namespace orv {

struct DbState;

struct Item {
  int64_t id = 0;
  std::optional<std::string> reference;
  std::string designation;
  std::optional<std::string> description;
  double unit_price_ht = 0;
  std::string unit;
  double tax_rate = 0;
  std::optional<int64_t> special_tax_id;
  std::optional<std::string> special_tax_label;
  std::optional<double> special_tax_rate;
  std::optional<std::string> special_tax_type;
  std::vector<TaxBracket> special_tax_brackets;
  std::vector<ItemPrice> prices;
  std::string created_at;
  std::string tracking_mode;
  double stock_minimum = 0;
  std::optional<double> stock_maximum;
  std::optional<std::string> stock_unit;
  std::optional<std::string> default_location;
  double purchase_cost = 0;
  std::optional<std::string> category_name;
  std::optional<int64_t> category_id;
  std::vector<int64_t> related_category_ids;
  std::optional<std::string> brand_name;
  std::optional<int64_t> brand_id;
  std::optional<int64_t> part_brand_id;
  std::optional<int64_t> vehicle_make_id;
  std::optional<std::string> vehicle_model;
  std::optional<int64_t> vehicle_model_id;
  std::optional<int64_t> vehicle_engine_id;
  std::optional<int64_t> fuel_type_id;
  std::optional<int64_t> year_from;
  std::optional<int64_t> year_to;
  std::optional<std::string> vehicle_fuel;
  std::optional<std::string> vehicle_engine;
  std::optional<std::string> vehicle_displacement;
  double weight = 0;
  double min_qty = 0;
  std::optional<std::string> barcode;
  std::optional<std::string> tags;
  double discount = 0;
  std::string discount_type;
  std::optional<double> remote_public_stock;
  std::optional<int64_t> part_catalog_item_id;
  std::optional<int64_t> seller_part_name_id;
  double local_stock = 0;
  Json marketplace = Json::object();  // whatever the column holds, keys sorted

  static constexpr std::string_view record_name = "Item";
  static constexpr auto fields() {
    return std::tuple{field("id", &Item::id),
                      field("reference", &Item::reference),
                      field("designation", &Item::designation),
                      field("description", &Item::description),
                      field("unitPriceHt", &Item::unit_price_ht),
                      field("unit", &Item::unit),
                      field("taxRate", &Item::tax_rate),
                      field("specialTaxId", &Item::special_tax_id),
                      field("specialTaxLabel", &Item::special_tax_label),
                      field("specialTaxRate", &Item::special_tax_rate),
                      field("specialTaxType", &Item::special_tax_type),
                      field("specialTaxBrackets", &Item::special_tax_brackets),
                      field("prices", &Item::prices),
                      field("createdAt", &Item::created_at),
                      field("trackingMode", &Item::tracking_mode),
                      field("stockMinimum", &Item::stock_minimum),
                      field("stockMaximum", &Item::stock_maximum),
                      field("stockUnit", &Item::stock_unit),
                      field("defaultLocation", &Item::default_location),
                      field("purchaseCost", &Item::purchase_cost),
                      field("categoryName", &Item::category_name),
                      field("categoryId", &Item::category_id),
                      field("relatedCategoryIds", &Item::related_category_ids),
                      field("brandName", &Item::brand_name),
                      field("brandId", &Item::brand_id),
                      field("partBrandId", &Item::part_brand_id),
                      field("vehicleMakeId", &Item::vehicle_make_id),
                      field("vehicleModel", &Item::vehicle_model),
                      field("vehicleModelId", &Item::vehicle_model_id),
                      field("vehicleEngineId", &Item::vehicle_engine_id),
                      field("fuelTypeId", &Item::fuel_type_id),
                      field("yearFrom", &Item::year_from),
                      field("yearTo", &Item::year_to),
                      field("vehicleFuel", &Item::vehicle_fuel),
                      field("vehicleEngine", &Item::vehicle_engine),
                      field("vehicleDisplacement", &Item::vehicle_displacement),
                      field("weight", &Item::weight),
                      field("minQty", &Item::min_qty),
                      field("barcode", &Item::barcode),
                      field("tags", &Item::tags),
                      field("discount", &Item::discount),
                      field("discountType", &Item::discount_type),
                      field("remotePublicStock", &Item::remote_public_stock),
                      field("partCatalogItemId", &Item::part_catalog_item_id),
                      field("sellerPartNameId", &Item::seller_part_name_id),
                      field("localStock", &Item::local_stock),
                      field("marketplace", &Item::marketplace)};
  }
};

// The 46 columns every product statement reads, from `items i` joined with `tax_rates tr`;
// map_item_row reads them by position.
extern const std::string_view kItemSelectList;

// One row of kItemSelectList as an Item with no prices, or the first column that cannot be read
// (in column order). The three JSON columns never fail: unreadable ones give [] or {}.
Result<Item> map_item_row(const db::Row& r);

struct ItemPageQuery {
  int64_t page = 0;
  int64_t page_size = 0;
  std::optional<std::string> search;
  std::optional<int64_t> category_id;
  std::optional<int64_t> part_brand_id;
  std::optional<int64_t> vehicle_make_id;
  std::optional<std::string> publication_status;  // "published", "unpublished"
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_direction;
  std::string scope = "marketplace";  // "all", "local", anything else: on the marketplace

  static constexpr std::string_view record_name = "ItemPageQuery";
  static constexpr auto fields() {
    return std::tuple{field("page", &ItemPageQuery::page),
                      field("pageSize", &ItemPageQuery::page_size),
                      field("search", &ItemPageQuery::search),
                      field("categoryId", &ItemPageQuery::category_id),
                      field("partBrandId", &ItemPageQuery::part_brand_id),
                      field("vehicleMakeId", &ItemPageQuery::vehicle_make_id),
                      field("publicationStatus", &ItemPageQuery::publication_status),
                      field("sortBy", &ItemPageQuery::sort_by),
                      field("sortDirection", &ItemPageQuery::sort_direction),
                      field_default("scope", &ItemPageQuery::scope)};
  }
};

struct ItemPage {
  std::vector<Item> items;
  int64_t page = 0;
  int64_t page_size = 0;
  int64_t total = 0;
  int64_t total_pages = 0;

  static constexpr std::string_view record_name = "ItemPage";
  static constexpr auto fields() {
    return std::tuple{field("items", &ItemPage::items), field("page", &ItemPage::page),
                      field("pageSize", &ItemPage::page_size), field("total", &ItemPage::total),
                      field("totalPages", &ItemPage::total_pages)};
  }
};

// Every live product by designation (ASCII case ignored), written as it is read: the list can
// hold a hundred thousand products.
Result<JsonText> list_items(DbState& db);

// One page of the live products that pass the query's scope, search and filters. Out-of-range
// paging is normalised, never refused: page at least 1 (never brought down to the last page),
// page size 10, 25, 50 or 100 (else 25).
Result<ItemPage> list_items_paginated(DbState& db, ItemPageQuery query);

// Binds `params` to ?1, ?2, … and reads the one integer the counting statement gives.
Result<int64_t> count_items_where(db::Statement& st, std::span<const std::string> params);

}  // namespace orv
