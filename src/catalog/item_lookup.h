// The reads of one product and of a few: the product form and the print open one product by id;
// the forms that choose a product (stock movements, delivery notes) and the form's name
// suggestions ask for the first matches of a typed text instead of the whole catalogue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/items.h"
#include "core/codec.h"

namespace orv {

struct DbState;

// What a chooser shows and what the forms copy from the chosen product.
struct ItemChoice {
  int64_t id = 0;
  std::optional<std::string> reference;
  std::string designation;
  std::optional<int64_t> category_id;
  std::optional<std::string> category_name;
  std::string tracking_mode;
  double purchase_cost = 0;
  double unit_price_ht = 0;
  std::string unit;

  static constexpr std::string_view record_name = "ItemChoice";
  static constexpr auto fields() {
    return std::tuple{field("id", &ItemChoice::id),
                      field("reference", &ItemChoice::reference),
                      field("designation", &ItemChoice::designation),
                      field("categoryId", &ItemChoice::category_id),
                      field("categoryName", &ItemChoice::category_name),
                      field("trackingMode", &ItemChoice::tracking_mode),
                      field("purchaseCost", &ItemChoice::purchase_cost),
                      field("unitPriceHt", &ItemChoice::unit_price_ht),
                      field("unit", &ItemChoice::unit)};
  }
};

inline constexpr int64_t kItemChoiceDefaultLimit = 20;
inline constexpr int64_t kItemChoiceMaxLimit = 100;

// One product by id with its prices, live or not, as list_items gives it; "Produit introuvable."
// when there is none.
Result<Item> get_item(DbState& db, int64_t id);

// The first live products, in list_items' order (designation, ASCII case ignored, then id), whose
// designation or reference contains the trimmed search under Unicode case folding; an absent or
// blank search matches every product. A category keeps its products only. The limit is brought
// into 1..100 (20 when absent).
Result<std::vector<ItemChoice>> search_items(DbState& db, std::optional<std::string> search,
                                             std::optional<int64_t> category_id, std::optional<int64_t> limit);

}  // namespace orv
