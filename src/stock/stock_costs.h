// The cost goods leave and arrive at: every exit (an invoice, a delivery note, a till sale, a
// count's loss) is valued at the average cost of the stock row it takes from, as that row holds it
// at the moment of the exit; an arrival by transfer counts as an entry at the source row's cost.
#pragma once

#include <cstdint>
#include <optional>

#include "core/result.h"

namespace orv::db {
class Connection;
}

namespace orv {

// The `average_cost` of the product's (or the variant's) row in the warehouse; 0 without a row.
Result<double> stock_row_cost(db::Connection& conn, int64_t warehouse_id, int64_t item_id,
                              std::optional<int64_t> variant_id = std::nullopt);

}  // namespace orv
