// VAT and special tax rates. A rate is "simple" (a percentage) or "quantity" (a percentage with
// quantity tiers). Rates are created, listed and deleted, never edited; the core validates and
// stores the tiers but computes nothing with them (the pricing screens do). Products point to a
// rate for their special tax and read the tiers with read_tax_brackets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;

struct TaxBracket {
  double min_quantity = 0;
  std::optional<double> max_quantity;  // none: the tier has no upper end
  double value = 0;

  static constexpr std::string_view record_name = "TaxBracket";
  static constexpr auto fields() {
    return std::tuple{field("minQuantity", &TaxBracket::min_quantity),
                      field("maxQuantity", &TaxBracket::max_quantity), field("value", &TaxBracket::value)};
  }
};

struct TaxRate {
  int64_t id = 0;
  double rate = 0;
  std::string label;
  std::string tax_type;
  std::vector<TaxBracket> brackets;
  bool is_default = false;

  static constexpr std::string_view record_name = "TaxRate";
  static constexpr auto fields() {
    return std::tuple{field("id", &TaxRate::id),           field("rate", &TaxRate::rate),
                      field("label", &TaxRate::label),     field("taxType", &TaxRate::tax_type),
                      field("brackets", &TaxRate::brackets), field("isDefault", &TaxRate::is_default)};
  }
};

// The stored form of the tiers: a compact JSON array of objects keyed minQuantity, maxQuantity
// (null when open-ended), value. Fails on a number JSON cannot carry (infinity).
Result<std::string> write_tax_brackets(const std::vector<TaxBracket>& brackets);
// Reads the stored form (objects or three-element arrays); anything unreadable gives no tiers,
// so one damaged row never hides the others.
std::vector<TaxBracket> read_tax_brackets(std::string_view json_text);

// Ascending rate.
Result<std::vector<TaxRate>> list_tax_rates(DbState& db);
// Validates before the database is touched; answers the new id.
Result<int64_t> create_tax_rate(DbState& db, double rate, std::string label, std::string tax_type,
                                std::vector<TaxBracket> brackets);
Result<int64_t> insert_tax_rate(DbState& db, double rate, std::string_view label, std::string_view tax_type,
                                std::string_view brackets_json);
// System rates (is_default) are refused.
Result<void> delete_tax_rate(DbState& db, int64_t id);

}  // namespace orv
