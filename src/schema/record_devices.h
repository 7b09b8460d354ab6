// The device each document, expense, stock movement and till sale is known by on the server. The
// server keeps those records under the device that pushed them and their local id, and a restore
// gives the file a new device identity: the records made before it stay the earlier device's, so
// that a later change of one (or an entry that waited in the backup) reaches the record the server
// holds instead of becoming a second one.
#pragma once

#include <string_view>

#include "core/result.h"

namespace orv::db {

class Connection;

// Before `conn`'s file takes a new device identity: every record of those tables it holds so far
// is `device`'s (the device it has been pushing as). Nothing is written for an empty device: such
// a file never pushed anything.
Result<void> keep_record_devices(Connection& conn, std::string_view device);

// The device an outbox entry aliased `q` is pushed as, or NULL for the file's own device.
inline constexpr std::string_view kEntryDeviceSql =
    "(SELECT r.device_id FROM sync_record_devices r WHERE r.table_name=CASE q.entity_type WHEN 'invoice' THEN "
    "'documents' WHEN 'quote' THEN 'documents' WHEN 'expense' THEN 'expenses' WHEN 'stock_movement' THEN "
    "'stock_movements' WHEN 'pos_sale' THEN 'pos_sales' END AND r.last_id>=q.local_id ORDER BY r.last_id LIMIT 1)";

}  // namespace orv::db
