// Transfers between two warehouses: a draft first, then a validation that takes the quantities
// out of the source and puts them into the destination (per-product stock rows only: no movement
// is written, and lots, variant stock and existing average costs are left alone). A serial goes
// with its line to the destination.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "stock/movements.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

struct StockTransferInput {
  std::optional<std::string> reference;  // blank or absent: "TRF-" and a random UUID
  int64_t source_warehouse_id = 0;
  int64_t destination_warehouse_id = 0;
  std::string transfer_date;  // stored as sent
  std::optional<std::string> notes;
  std::vector<StockMovementLineInput> lines;  // variantId and sku are dropped

  static constexpr std::string_view record_name = "StockTransferInput";
  static constexpr auto fields() {
    return std::tuple{field("reference", &StockTransferInput::reference),
                      field("sourceWarehouseId", &StockTransferInput::source_warehouse_id),
                      field("destinationWarehouseId", &StockTransferInput::destination_warehouse_id),
                      field("transferDate", &StockTransferInput::transfer_date),
                      field("notes", &StockTransferInput::notes),
                      field("lines", &StockTransferInput::lines)};
  }
};

struct StockTransfer {
  int64_t id = 0;
  std::string reference;
  int64_t source_warehouse_id = 0;
  int64_t destination_warehouse_id = 0;
  std::string transfer_date;
  std::string status;  // "draft" or "validated"
  std::optional<std::string> notes;
  std::vector<StockMovementLineInput> lines;  // variantId and sku always null

  static constexpr std::string_view record_name = "StockTransfer";
  static constexpr auto fields() {
    return std::tuple{field("id", &StockTransfer::id),
                      field("reference", &StockTransfer::reference),
                      field("sourceWarehouseId", &StockTransfer::source_warehouse_id),
                      field("destinationWarehouseId", &StockTransfer::destination_warehouse_id),
                      field("transferDate", &StockTransfer::transfer_date),
                      field("status", &StockTransfer::status),
                      field("notes", &StockTransfer::notes),
                      field("lines", &StockTransfer::lines)};
  }
};

// One transfer with its lines by id; an unknown id answers the database's no-row text.
Result<StockTransfer> load_stock_transfer(db::Connection& conn, int64_t id);
// The same for the list, whose lines come in the order the database gives them.
Result<StockTransfer> load_listed_stock_transfer(db::Connection& conn, int64_t id);

// Two different warehouses and positive quantities are asked before anything else; the header
// and the lines are written together or not at all.
Result<int64_t> create_stock_transfer(DbState& db, StockTransferInput input);
Result<StockTransfer> get_stock_transfer(DbState& db, int64_t id);
// Newest date first, then highest id.
Result<std::vector<StockTransfer>> list_stock_transfers(DbState& db);
// Every line must be covered by the source stock before the transfer, less what earlier lines of
// the same product take (0.0001 of slack), and a line of a serial-tracked product must carry a
// serial available in the source; then all of it, serials included, is moved in one transaction.
Result<void> validate_stock_transfer(DbState& db, int64_t id);

}  // namespace orv
