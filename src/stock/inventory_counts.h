// Inventory counts: what was found on the shelves of one warehouse on one date. Creation freezes
// the stock on hand of each counted product as its theoretical quantity; validation books every
// difference as a validated adjustment movement and moves the stock by that difference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;

// One counted line, as sent and as returned (the theoretical quantity is never returned).
struct InventoryCountLineInput {
  int64_t item_id = 0;
  double counted_quantity = 0;
  std::optional<std::string> lot_number;     // stored only
  std::optional<std::string> serial_number;  // stored only
  std::optional<std::string> reason;         // the notes of the adjustment movement

  static constexpr std::string_view record_name = "InventoryCountLineInput";
  static constexpr auto fields() {
    return std::tuple{field("itemId", &InventoryCountLineInput::item_id),
                      field("countedQuantity", &InventoryCountLineInput::counted_quantity),
                      field("lotNumber", &InventoryCountLineInput::lot_number),
                      field("serialNumber", &InventoryCountLineInput::serial_number),
                      field("reason", &InventoryCountLineInput::reason)};
  }
};

struct InventoryCountInput {
  std::optional<std::string> reference;  // blank or absent: "INV-" and a random UUID
  int64_t warehouse_id = 0;              // not checked
  std::string count_date;                // stored as sent; the date of the adjustments
  std::optional<std::string> notes;
  std::vector<InventoryCountLineInput> lines;  // may be empty

  static constexpr std::string_view record_name = "InventoryCountInput";
  static constexpr auto fields() {
    return std::tuple{field("reference", &InventoryCountInput::reference),
                      field("warehouseId", &InventoryCountInput::warehouse_id),
                      field("countDate", &InventoryCountInput::count_date), field("notes", &InventoryCountInput::notes),
                      field("lines", &InventoryCountInput::lines)};
  }
};

struct InventoryCount {
  int64_t id = 0;
  std::string reference;
  int64_t warehouse_id = 0;
  std::string count_date;
  std::string status;  // "draft" or "validated"
  std::optional<std::string> notes;
  std::vector<InventoryCountLineInput> lines;  // by line id

  static constexpr std::string_view record_name = "InventoryCount";
  static constexpr auto fields() {
    return std::tuple{field("id", &InventoryCount::id),
                      field("reference", &InventoryCount::reference),
                      field("warehouseId", &InventoryCount::warehouse_id),
                      field("countDate", &InventoryCount::count_date),
                      field("status", &InventoryCount::status),
                      field("notes", &InventoryCount::notes),
                      field("lines", &InventoryCount::lines)};
  }
};

// Counted quantities must be finite and not below zero; the count and its lines are written
// together or not at all.
Result<int64_t> create_inventory_count(DbState& db, InventoryCountInput input);
Result<InventoryCount> get_inventory_count(DbState& db, int64_t id);
// Newest count date first, then highest id.
Result<std::vector<InventoryCount>> list_inventory_counts(DbState& db);
// For each line whose counted quantity differs from the theoretical one by more than 0.0001: a
// validated movement "INV-{count}-{item}" of the difference and the stock moved by it. The stock
// at validation is not read: what moved since the count was made stays in effect.
Result<void> validate_inventory_count(DbState& db, int64_t id);

}  // namespace orv
