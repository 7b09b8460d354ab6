// A product's named prices (retail, wholesale, …) besides its unit price. Every start gives each
// product lacking one a price labelled "par défaut"; several prices of one product may be marked
// default, and nothing keeps them to one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv::db {
class Connection;
class Row;
}  // namespace orv::db

namespace orv {

struct ItemPriceInput;

struct ItemPrice {
  int64_t id = 0;
  int64_t item_id = 0;
  std::string label;
  double amount = 0;
  std::string currency_code;
  bool is_default = false;

  static constexpr std::string_view record_name = "ItemPrice";
  static constexpr auto fields() {
    return std::tuple{field("id", &ItemPrice::id),
                      field("itemId", &ItemPrice::item_id),
                      field("label", &ItemPrice::label),
                      field("amount", &ItemPrice::amount),
                      field("currencyCode", &ItemPrice::currency_code),
                      field("isDefault", &ItemPrice::is_default)};
  }
};

// The columns id, item_id, label, amount, currency_code, is_default in that order.
inline constexpr std::string_view kItemPriceColumns = "id, item_id, label, amount, currency_code, is_default";

Result<ItemPrice> map_item_price_row(const db::Row& r);

// The default prices first, each group in row-id order (the order of the list last saved).
// "Lecture des prix : {}" on any failure.
Result<std::vector<ItemPrice>> load_item_prices(db::Connection& conn, int64_t item_id);

// Replaces the product's prices with `prices` in list order: labels trimmed ("par défaut" when
// blank), amounts at least 0, currency codes trimmed and upper-cased, the first price always
// default. An empty list gives the single price "par défaut" at the product's unit price, in DZD.
// Runs on the caller's connection and transaction.
Result<void> save_item_prices(db::Connection& conn, int64_t item_id, const std::vector<ItemPriceInput>& prices);

}  // namespace orv
