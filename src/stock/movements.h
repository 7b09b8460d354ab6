// Stock movements: a header (reference, type, warehouse, date, status, notes) and its lines. The
// commands here record drafts and read movements back; a draft changes no stock until it is
// validated (movement_validation.h). Delivery notes, the point of sale and inventory counts write
// their movements themselves, already validated, and they are read here like any other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/paging.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// One line, as sent and as returned; also the line of a stock transfer.
struct StockMovementLineInput {
  int64_t item_id = 0;
  std::optional<int64_t> variant_id;
  std::optional<std::string> sku;  // the SKU the caller saw; compared with the variant's at validation
  double quantity = 0;             // always positive: the movement type gives the direction
  std::optional<std::string> lot_number;
  std::optional<std::string> serial_number;
  double unit_cost = 0;

  static constexpr std::string_view record_name = "StockMovementLineInput";
  static constexpr auto fields() {
    return std::tuple{field("itemId", &StockMovementLineInput::item_id),
                      field("variantId", &StockMovementLineInput::variant_id),
                      field("sku", &StockMovementLineInput::sku),
                      field("quantity", &StockMovementLineInput::quantity),
                      field("lotNumber", &StockMovementLineInput::lot_number),
                      field("serialNumber", &StockMovementLineInput::serial_number),
                      field_default("unitCost", &StockMovementLineInput::unit_cost)};
  }
};

struct StockMovementInput {
  std::optional<std::string> reference;  // blank or absent: "STK-" and a random UUID
  std::string movement_type;             // free text, stored as sent
  int64_t warehouse_id = 0;
  std::string movement_date;  // stored as sent
  std::optional<std::string> notes;
  std::vector<StockMovementLineInput> lines;

  static constexpr std::string_view record_name = "StockMovementInput";
  static constexpr auto fields() {
    return std::tuple{field("reference", &StockMovementInput::reference),
                      field("movementType", &StockMovementInput::movement_type),
                      field("warehouseId", &StockMovementInput::warehouse_id),
                      field("movementDate", &StockMovementInput::movement_date),
                      field("notes", &StockMovementInput::notes),
                      field("lines", &StockMovementInput::lines)};
  }
};

struct StockMovement {
  int64_t id = 0;
  std::string reference;
  std::string movement_type;
  int64_t warehouse_id = 0;
  std::string movement_date;
  std::string status;  // "draft" or "validated"
  std::optional<std::string> notes;
  std::vector<StockMovementLineInput> lines;  // by line id

  static constexpr std::string_view record_name = "StockMovement";
  static constexpr auto fields() {
    return std::tuple{field("id", &StockMovement::id),
                      field("reference", &StockMovement::reference),
                      field("movementType", &StockMovement::movement_type),
                      field("warehouseId", &StockMovement::warehouse_id),
                      field("movementDate", &StockMovement::movement_date),
                      field("status", &StockMovement::status),
                      field("notes", &StockMovement::notes),
                      field("lines", &StockMovement::lines)};
  }
};

// Records a draft and answers its id. Every line is checked (quantity, unit cost, item, variant of
// that item and active) before anything is written. Opens no transaction: a caller that needs the
// header and the lines to stand or fall together wraps it in one.
Result<int64_t> insert_stock_movement(db::Connection& conn, const StockMovementInput& input);
// One movement with its lines; an unknown id answers the database's no-row text.
Result<StockMovement> load_stock_movement(db::Connection& conn, int64_t id);

// Both record a draft of the input's own type; the command name does not set it.
Result<int64_t> create_stock_entry(DbState& db, StockMovementInput input);
Result<int64_t> create_stock_exit(DbState& db, StockMovementInput input);
Result<StockMovement> get_stock_movement(DbState& db, int64_t id);
// Every movement, newest date first (then highest id), written as JSON text: a year of counter
// sales is tens of thousands of movements, loaded at every visit of the movements tab.
Result<JsonText> list_stock_movements(DbState& db);
// A page of the same movements in the same order (the date index, read backwards, gives it without
// a sort), each with its lines, and the number of all movements.
Result<RowPage<StockMovement>> list_stock_movements_paginated(DbState& db, std::optional<int64_t> limit,
                                                              std::optional<int64_t> offset);

}  // namespace orv
