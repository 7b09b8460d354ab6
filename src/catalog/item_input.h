// The product form as the front end sends it (`create_item`, `update_item`), and one entry of its
// price list. Decoding settles only the JSON shape; the rules on values are validate_item_input's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct ItemPriceInput {
  std::string label;
  double amount = 0;
  std::string currency_code;
  bool is_default = false;
};

// Object keys are read in ascending byte order (which decides which of two bad values is named),
// then the first missing one in the order label, amount, currencyCode, isDefault. The array form
// holds exactly four elements.
template <>
struct Codec<ItemPriceInput> {
  static Result<ItemPriceInput> decode(const Json& v);
};

// The main category as a save sends it. `sent` is false when the key was left out: an update then
// keeps the stored category. Sent as null, it names no category.
struct SentCategory {
  bool sent = false;
  std::optional<int64_t> id;
};

template <>
struct Codec<SentCategory> {
  static Result<SentCategory> decode(const Json& v) {
    return SentCategory{.sent = true, .id = TRY(Codec<std::optional<int64_t>>::decode(v))};
  }
  static Json encode(const SentCategory& v) { return Codec<std::optional<int64_t>>::encode(v.id); }
  static void write(std::string& out, const SentCategory& v) { Codec<std::optional<int64_t>>::write(out, v.id); }
};

struct ItemInput {
  std::optional<std::string> reference;
  std::string designation;
  std::optional<std::string> description;
  double unit_price_ht = 0;
  std::string unit;
  double tax_rate = 0;
  std::optional<int64_t> special_tax_id;
  std::vector<ItemPriceInput> prices;
  std::optional<int64_t> part_catalog_item_id;
  std::optional<int64_t> seller_part_name_id;  // not read: a save links the name of its own designation
  std::string tracking_mode = "none";
  double stock_minimum = 0;
  std::optional<double> stock_maximum;
  std::optional<std::string> stock_unit;
  std::optional<std::string> default_location;
  double purchase_cost = 0;
  std::optional<std::string> category_name;
  SentCategory category_id;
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
  double min_qty = 0;  // the form always sends it; validation refuses 0
  std::optional<std::string> barcode;
  std::optional<std::string> tags;
  double discount = 0;
  std::string discount_type = "flat";  // "flat" (an amount) or "percent"
  Json marketplace = nullptr;          // kept as sent; its `variants` array lists the variants

  static constexpr std::string_view record_name = "ItemInput";
  static constexpr auto fields() {
    return std::tuple{field("reference", &ItemInput::reference),
                      field("designation", &ItemInput::designation),
                      field("description", &ItemInput::description),
                      field("unitPriceHt", &ItemInput::unit_price_ht),
                      field("unit", &ItemInput::unit),
                      field("taxRate", &ItemInput::tax_rate),
                      field("specialTaxId", &ItemInput::special_tax_id),
                      field("prices", &ItemInput::prices),
                      field_default("partCatalogItemId", &ItemInput::part_catalog_item_id),
                      field_default("sellerPartNameId", &ItemInput::seller_part_name_id),
                      field_default("trackingMode", &ItemInput::tracking_mode),
                      field_default("stockMinimum", &ItemInput::stock_minimum),
                      field_default("stockMaximum", &ItemInput::stock_maximum),
                      field_default("stockUnit", &ItemInput::stock_unit),
                      field_default("defaultLocation", &ItemInput::default_location),
                      field_default("purchaseCost", &ItemInput::purchase_cost),
                      field_default("categoryName", &ItemInput::category_name),
                      field_default("categoryId", &ItemInput::category_id),
                      field_default("relatedCategoryIds", &ItemInput::related_category_ids),
                      field_default("brandName", &ItemInput::brand_name),
                      field_default("brandId", &ItemInput::brand_id),
                      field_default("partBrandId", &ItemInput::part_brand_id),
                      field_default("vehicleMakeId", &ItemInput::vehicle_make_id),
                      field_default("vehicleModel", &ItemInput::vehicle_model),
                      field_default("vehicleModelId", &ItemInput::vehicle_model_id),
                      field_default("vehicleEngineId", &ItemInput::vehicle_engine_id),
                      field_default("fuelTypeId", &ItemInput::fuel_type_id),
                      field_default("yearFrom", &ItemInput::year_from),
                      field_default("yearTo", &ItemInput::year_to),
                      field_default("vehicleFuel", &ItemInput::vehicle_fuel),
                      field_default("vehicleEngine", &ItemInput::vehicle_engine),
                      field_default("vehicleDisplacement", &ItemInput::vehicle_displacement),
                      field_default("weight", &ItemInput::weight),
                      field_default("minQty", &ItemInput::min_qty),
                      field_default("barcode", &ItemInput::barcode),
                      field_default("tags", &ItemInput::tags),
                      field_default("discount", &ItemInput::discount),
                      field_default("discountType", &ItemInput::discount_type),
                      field_default("marketplace", &ItemInput::marketplace)};
  }
};

// The first rule the input breaks, as a sentence without final full stop. Reads no table. A product
// needs its main category; `stored_category` is, for an update, the one the product has now:
// an update that leaves a product without category as it is, is not refused for it.
Result<void> validate_item_input(const ItemInput& input,
                                 std::optional<std::optional<int64_t>> stored_category = std::nullopt);

}  // namespace orv
