// Warehouses: the places that hold stock. They are never deleted, only set inactive; the default
// flag and the status are read by delivery notes, invoices, product lists and the point of sale.
// Stock movements read the status only for what leaves a warehouse; counts check that it exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
class Row;
}  // namespace db

struct WarehouseInput {
  std::string code;  // trimmed; unique among warehouses ignoring the case of A-Z
  std::string name;  // trimmed
  // Stored exactly as sent: an empty text stays empty, absent is NULL.
  std::optional<std::string> address;
  std::optional<std::string> manager;
  std::optional<std::string> phone;
  bool is_default = false;  // true makes this warehouse the only default one

  static constexpr std::string_view record_name = "WarehouseInput";
  static constexpr auto fields() {
    return std::tuple{field("code", &WarehouseInput::code),       field("name", &WarehouseInput::name),
                      field("address", &WarehouseInput::address), field("manager", &WarehouseInput::manager),
                      field("phone", &WarehouseInput::phone),     field("isDefault", &WarehouseInput::is_default)};
  }
};

struct Warehouse {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::optional<std::string> address;
  std::optional<std::string> manager;
  std::optional<std::string> phone;
  bool is_default = false;
  std::string status;  // "active" or "inactive"

  static constexpr std::string_view record_name = "Warehouse";
  static constexpr auto fields() {
    return std::tuple{field("id", &Warehouse::id),
                      field("code", &Warehouse::code),
                      field("name", &Warehouse::name),
                      field("address", &Warehouse::address),
                      field("manager", &Warehouse::manager),
                      field("phone", &Warehouse::phone),
                      field("isDefault", &Warehouse::is_default),
                      field("status", &Warehouse::status)};
  }
};

// The columns every warehouse list selects, in the order map_warehouse_row reads them.
#define ORV_WAREHOUSE_COLUMNS "id, code, name, address, manager, phone, is_default, status"

// A row of ORV_WAREHOUSE_COLUMNS as a Warehouse (any non-zero is_default is the default).
Result<Warehouse> map_warehouse_row(const db::Row& r);

// "Entrepôt introuvable." for an id without a row.
Result<void> check_warehouse_exists(db::Connection& conn, int64_t id);
// "L'entrepôt sélectionné est introuvable ou inactif." unless the warehouse exists and is active.
Result<void> check_warehouse_active(db::Connection& conn, int64_t id);

// Default first, then by name in byte order; inactive ones only when asked.
Result<std::vector<Warehouse>> list_warehouses(DbState& db, bool include_inactive);
Result<int64_t> create_warehouse(DbState& db, WarehouseInput input);
// Never changes the status; isDefault false only clears this warehouse's flag.
Result<void> update_warehouse(DbState& db, int64_t id, WarehouseInput input);
// "active" or "inactive" exactly; a warehouse with an open till cannot be set inactive.
Result<void> set_warehouse_status(DbState& db, int64_t id, std::string status);

}  // namespace orv
