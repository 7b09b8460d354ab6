// Applying a draft movement to the stock, and undoing a validated one by recording its opposite.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

struct DbState;
struct StockMovementLineInput;

// True exactly for "exit", "delivery", "transfer_out", "return_supplier", "inventory_negative"
// and "adjustment_negative" (byte for byte); every other type brings stock in.
bool is_outbound_movement(std::string_view movement_type);

// A serial number is one piece: its line moves exactly 1 (within 0.0001).
Result<void> check_serial_quantity(const StockMovementLineInput& line);

// A line takes from a lot at most what that lot holds in the warehouse (0 for a lot never entered
// there), with the same slack as the stock test.
Result<void> check_lot_covers(const std::string& lot_number, double available, double quantity);

// Applies every line of a draft (stock row of the variant or of the item, serial numbers, lots)
// and marks it validated, all in one transaction: either the whole movement is applied or nothing.
// An outbound line may not take more than is on hand (0.0001 of slack), whatever the stock
// settings say, nor more than its lot holds; later lines see what earlier lines did. Nothing leaves
// an inactive warehouse.
Result<void> validate_stock_movement(DbState& db, int64_t id);

// Records a draft "REV-{reference}" of today with the same warehouse and lines going the other
// way, and answers its id. The reversed movement stays validated; since references are unique a
// movement is reversed once.
Result<int64_t> reverse_stock_movement(DbState& db, int64_t id);

}  // namespace orv
