// A client's or product's deletion kept over what the server holds: the queue's side of it,
// shared by the conflict's "local" answer and by the seller's return to this computer.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace orv {

// Whether a change of the record waits in the queue (pending or failed).
Result<bool> change_waits(db::Connection& conn, std::string_view entity_type, int64_t local_id);

// The deletion of a record deleted here is kept over the server's version of a conflict: its
// waiting versions are dropped and, while the record is still linked to the server's (`linked`),
// a deletion goes that the server has not taken yet.
Result<void> keep_deletion_over_server_version(db::Connection& conn, std::string_view entity_type, int64_t local_id,
                                               bool linked);

}  // namespace orv
