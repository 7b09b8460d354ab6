// The currencies the application knows. Other records name a currency by its code only, as plain
// text; sales documents read its symbol from here. There is no deletion and no change of the
// default currency.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;

struct Currency {
  std::string code;
  std::string name;
  std::string symbol;
  bool is_default = false;

  static constexpr std::string_view record_name = "Currency";
  static constexpr auto fields() {
    return std::tuple{field("code", &Currency::code), field("name", &Currency::name),
                      field("symbol", &Currency::symbol), field("isDefault", &Currency::is_default)};
  }
};

// The default currency first, then the others by name.
Result<std::vector<Currency>> list_currencies(DbState& db);

// Adds a currency or renames an existing code. The code is trimmed and upper-cased, so " eur "
// reaches the seeded EUR row.
Result<void> create_currency(DbState& db, std::string code, std::string name, std::string symbol);

// The database half of create_currency; `code` comes already normalised. An existing code keeps
// its default flag.
Result<void> upsert_currency(DbState& db, std::string_view code, std::string_view name, std::string_view symbol);

}  // namespace orv
