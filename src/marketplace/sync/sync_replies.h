// Settling the pushed outbox entries from the server's accepted reply: acknowledged entries are
// marked sent with their acknowledgement written to the local records, conflicts are parked with
// a recorded conflict, and entries the reply does not mention go back to pending.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "marketplace/sync/sync_push.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// Called once per settled entry (for the run's progress).
using SettledEntry = void (*)(void* context, size_t settled, size_t total);

// A few entries per hold of the lock, each hold committed; the first error stops the loop and is
// returned unchanged, the entries settled before it staying settled. The entries whose payload failed in this run are left
// as they are; every other entry of the batch, one that failed at an earlier run included, is
// settled from the reply. A conflict's status and its conflict record are written together.
Result<void> apply_push_response(DbState& db, const std::vector<PendingSyncEntry>& batch, const Json& reply,
                                 const PushOperations& sent, SettledEntry on_settled = nullptr,
                                 void* context = nullptr);

// The acknowledgement when it names `sync_id` with an accepted status, else the refusal text.
Result<const Json*> check_push_ack(const Json* ack, std::string_view sync_id);
bool is_accepted_status(std::string_view status);

// Links a client pushed from here to the server's record `remote` as an acknowledgement does
// (its remote id and identity, or only a mapping for one archived or merged meanwhile). The
// caller has the outbox off.
Result<void> link_client_to_server_record(db::Connection& conn, int64_t local_id, const std::string& remote);

// Settles an accepted entry of any type but `item`, all or nothing (a savepoint: a transaction of
// its own when none is open) with the outbox off, so that a client's acknowledged identifier
// written back does not queue the client again. A client's deletion only drops its mapping.
Result<void> apply_push_ack(db::Connection& conn, std::string_view sync_id, const Json* ack,
                            std::string_view entity_type, int64_t local_id, std::string_view operation);

// Settles an accepted `item` entry: the server's identifier, version, time stamp, barcode and
// variants written all or nothing with the outbox off; a delete only drops the mapping.
// The push the server acknowledged as `sync_id` waits for its echo (sync_sent_ids.awaiting_echo),
// unless that echo has been pulled already.
Result<void> await_echo(db::Connection& conn, std::string_view sync_id);

// The acknowledged deletion `sync_id` of a client or product ends its link: the server's id it had
// is kept with the sent id (sync_sent_ids.deleted_remote_id) until the pull brings a deletion of
// that record (its echo, or another desktop's when the server had nothing left to delete, which it
// then does not log) or a page without operations.
Result<void> await_deletion_echo(db::Connection& conn, std::string_view sync_id, std::string_view entity_type,
                                 int64_t local_id);

Result<void> apply_item_ack(db::Connection& conn, std::string_view sync_id, int64_t local_id,
                            std::string_view operation, const Json* ack);

}  // namespace orv
