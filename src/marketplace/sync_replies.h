// Settling the pushed outbox entries from the server's accepted reply: acknowledged entries are
// marked sent with their acknowledgement written to the local records, conflicts are parked with
// a recorded conflict, and entries the reply does not mention go back to pending.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "marketplace/sync_push.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// Called once per settled entry (for the run's progress).
using SettledEntry = void (*)(void* context, size_t settled, size_t total);

// One lock for the whole reply; the first error stops the loop and is returned unchanged. The
// entries whose payload failed in this run are left as they are.
Result<void> apply_push_response(DbState& db, const std::vector<PendingSyncEntry>& batch, const Json& reply,
                                 const PushOperations& sent, SettledEntry on_settled = nullptr,
                                 void* context = nullptr);

// The acknowledgement when it names `sync_id` with an accepted status, else the refusal text.
Result<const Json*> check_push_ack(const Json* ack, std::string_view sync_id);
bool is_accepted_status(std::string_view status);

// Settles an accepted entry of any type but `item`, in its own transaction with the outbox off
// (a client's acknowledged identifier written back must not queue the client again).
Result<void> apply_push_ack(db::Connection& conn, std::string_view sync_id, const Json* ack,
                            std::string_view entity_type, int64_t local_id);

// Settles an accepted `item` entry: the server's identifier, version, time stamp, barcode and
// variants written in one transaction with the outbox off; a delete only drops the mapping.
Result<void> apply_item_ack(db::Connection& conn, std::string_view sync_id, int64_t local_id,
                            std::string_view operation, const Json* ack);

}  // namespace orv
