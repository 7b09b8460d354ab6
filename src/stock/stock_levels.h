// What is on hand per warehouse and product, and the stock settings the settings screen keeps.
// The settings are stored and read back only: no stock operation consults them.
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

struct StockLevel {
  int64_t warehouse_id = 0;
  int64_t item_id = 0;
  std::string designation;
  std::optional<std::string> reference;
  double quantity = 0;
  double minimum_quantity = 0;  // the stock row's, not the product's
  std::optional<double> maximum_quantity;
  double average_cost = 0;
  std::string tracking_mode;  // "none", "lot" or "serial"

  static constexpr std::string_view record_name = "StockLevel";
  static constexpr auto fields() {
    return std::tuple{field("warehouseId", &StockLevel::warehouse_id),
                      field("itemId", &StockLevel::item_id),
                      field("designation", &StockLevel::designation),
                      field("reference", &StockLevel::reference),
                      field("quantity", &StockLevel::quantity),
                      field("minimumQuantity", &StockLevel::minimum_quantity),
                      field("maximumQuantity", &StockLevel::maximum_quantity),
                      field("averageCost", &StockLevel::average_cost),
                      field("trackingMode", &StockLevel::tracking_mode)};
  }
};

struct StockSettings {
  bool allow_negative_stock = false;
  std::optional<int64_t> default_warehouse_id;  // not checked against the warehouses
  std::string costing_method;                   // "average", "fifo" or "standard"
  bool low_stock_alerts = true;

  static constexpr std::string_view record_name = "StockSettings";
  static constexpr auto fields() {
    return std::tuple{field("allowNegativeStock", &StockSettings::allow_negative_stock),
                      field("defaultWarehouseId", &StockSettings::default_warehouse_id),
                      field("costingMethod", &StockSettings::costing_method),
                      field("lowStockAlerts", &StockSettings::low_stock_alerts)};
  }
};

// Every stock row of a product (variant stock is not here), by designation in byte order, as
// JSON text: a shop holds hundreds of thousands of rows. The search is a LIKE pattern inside
// '%…%' on the designation or the reference, A-Z case folded, used as sent (% and _ are
// wildcards, "" matches all). Absent arguments set no condition.
// The one statement behind get_stock (?1 the warehouse, ?2 the search, NULL for no condition).
extern const std::string_view kStockLevelsSql;
// The page as one statement sorting every row of the filter (?3 the limit, ?4 the offset): the
// reference the page's walks are held to.
extern const std::string_view kStockPageSql;

Result<JsonText> get_stock(DbState& db, std::optional<int64_t> warehouse_id, std::optional<std::string> search);

// The overview's indicators over every row of the filter: the number of rows, the sum of the
// quantities, Σ quantity × average cost and the rows at or below their minimum. A screen reads them
// once per filter (and again after a stock write), not at every page.
struct StockSummary {
  int64_t total = 0;
  double units = 0;
  double value = 0;
  int64_t alerts = 0;

  static constexpr std::string_view record_name = "StockSummary";
  static constexpr auto fields() {
    return std::tuple{field("total", &StockSummary::total), field("units", &StockSummary::units),
                      field("value", &StockSummary::value), field("alerts", &StockSummary::alerts)};
  }
};

Result<StockSummary> get_stock_summary(DbState& db, std::optional<int64_t> warehouse_id,
                                       std::optional<std::string> search);

// A row's place in the page order (designation in byte order, then product, then warehouse): a
// page read from it starts right after it, or ends right before it.
struct StockPosition {
  std::string designation;
  int64_t item_id = 0;
  int64_t warehouse_id = 0;

  static constexpr std::string_view record_name = "StockPosition";
  static constexpr auto fields() {
    return std::tuple{field("designation", &StockPosition::designation), field("itemId", &StockPosition::item_id),
                      field("warehouseId", &StockPosition::warehouse_id)};
  }
};

// A page of the same rows in the same order, read in one of these ways:
//   - by offset (the rows [offset, offset + limit)), with the indicators unless `indicators` is
//     false; the walk to a deep offset costs the rows before it;
//   - `after` a row's place: the `limit` rows that follow it;
//   - `before` a row's place: the `limit` rows that precede it;
//   - `fromEnd`: the last `limit` rows.
// The moves by place (after, before, fromEnd) read only the page's rows at any depth; they carry no indicators unless
// `indicators` is true (the screen reads get_stock_summary once per filter), and give back the
// offset they were sent for the screen's count of rows shown. Absent indicators are null.
struct StockPage {
  std::vector<StockLevel> rows;
  std::optional<int64_t> total;
  std::optional<double> units;
  std::optional<double> value;
  std::optional<int64_t> alerts;
  int64_t limit = kDefaultPageLimit;
  int64_t offset = 0;

  static constexpr std::string_view record_name = "StockPage";
  static constexpr auto fields() {
    return std::tuple{field("rows", &StockPage::rows),     field("total", &StockPage::total),
                      field("units", &StockPage::units),   field("value", &StockPage::value),
                      field("alerts", &StockPage::alerts), field("limit", &StockPage::limit),
                      field("offset", &StockPage::offset)};
  }
};

Result<StockPage> get_stock_page(DbState& db, std::optional<int64_t> warehouse_id, std::optional<std::string> search,
                                 std::optional<int64_t> limit, std::optional<int64_t> offset,
                                 std::optional<StockPosition> after = {}, std::optional<StockPosition> before = {},
                                 std::optional<bool> from_end = {}, std::optional<bool> indicators = {});
Result<StockSettings> get_stock_settings(DbState& db);
Result<void> update_stock_settings(DbState& db, StockSettings settings);

}  // namespace orv
