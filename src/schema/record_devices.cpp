#include "schema/record_devices.h"

#include <fmt/format.h>

#include "db/connection.h"
#include "schema/restore_identities.h"

namespace orv::db {

Result<void> keep_record_devices(Connection& conn, std::string_view device) {
  if (device.empty()) return {};
  // Their ids only grow (AUTOINCREMENT, and a restore carries every counter forward), so the
  // records up to the largest id so far are one range; later ones are the new device's.
  for (std::string_view table : {"documents", "expenses", "stock_movements", "pos_sales"}) {
    if (!TRY(has_table(conn, table))) continue;
    const int64_t largest = TRY(conn.query_value<int64_t>(fmt::format("SELECT COALESCE(MAX(id),0) FROM {}", table)));
    const int64_t kept = TRY(conn.query_value<int64_t>(
        "SELECT COALESCE(MAX(last_id),0) FROM sync_record_devices WHERE table_name=?1", table));
    if (largest <= kept) continue;
    TRY(conn.run("INSERT INTO sync_record_devices(table_name, last_id, device_id) VALUES(?1, ?2, ?3)", table, largest,
                 device));
  }
  return {};
}

}  // namespace orv::db
