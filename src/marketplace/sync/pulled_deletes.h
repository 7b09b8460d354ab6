// A record the server deleted, removed here as the local delete commands would remove it. The
// caller holds the connection, its transaction and the outbox switch off, so nothing of it is
// queued back to the server.
#pragma once

#include <cstdint>

#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

// Deletes the client with its waiting entries and its mapping; a client the delete command would
// refuse (a web client, one that documents or sales still name) is archived instead, as a
// server-deleted record is. A system client, or one already gone or archived, is left as it is.
Result<void> apply_pulled_client_delete(db::Connection& conn, int64_t client_id);

// Deletes the product and its mapping; the delete command's refusal ("Suppression produit : {}")
// is the failure, nothing written.
Result<void> apply_pulled_item_delete(db::Connection& conn, int64_t item_id);

}  // namespace orv
