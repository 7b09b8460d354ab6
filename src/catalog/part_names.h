// Seller part names: the shop's own names of its parts, kept once per normal form, counted at
// every product save and linked to a part of the standard parts catalogue when a save names an
// active one. normalize_part_name is the one normal form of part names: the catalogue import,
// the seller names and the part-name search all compare through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv::db {
class Connection;
}

namespace orv {

struct ItemInput;

// White space trimmed at both ends, full Unicode lower case (root locale, Final_Sigma applied),
// then each '-' and '_' made a space. No second trim and no collapsing of spaces.
std::string normalize_part_name(std::string_view name);

// Records the product's designation as a seller name (one more use) and writes the product's
// links: its own seller name, and the input's catalogue part when that part is active. Runs on
// the caller's connection and transaction.
Result<void> link_item_part_name(db::Connection& conn, int64_t item_id, const ItemInput& input);

}  // namespace orv
