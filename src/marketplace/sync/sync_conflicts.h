// Conflicts between a local record and the marketplace server's version of it (`sync_conflicts`).
//
// At most one 'open' row per (entity type, local id), kept by the writers: a later conflict of the
// same record refreshes the server side of the open row and keeps the local side of its first
// recording; once resolved, the next conflict opens a new row and the resolved one stays.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

// The caller holds the database lock (and its own transaction when it wants one). Both sides are
// JSON texts as the caller wrote them. Errors are the database's display text, bare.
Result<void> record_sync_conflict(db::Connection& conn, std::string_view entity_type, int64_t local_id,
                                  std::string_view local_json, std::string_view server_json);

}  // namespace orv
