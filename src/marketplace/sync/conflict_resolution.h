// The open sync conflicts as the conflict screen lists them, and their resolution by the user:
// keep the local version, take the server's, or merge both.
//
// Both commands hold the database lock for their whole work and pass the gate
// "sync.resolve_conflict"; neither takes the synchronisation lock, so a resolution runs between
// two steps of a run, never inside one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/json.h"
#include "core/result.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

struct SyncConflict {
  int64_t id = 0;
  std::string entity_type;
  int64_t local_id = 0;
  std::string local;   // the stored JSON text, not parsed
  std::string server;  // the same
  std::string status;
  std::string created_at;

  static constexpr std::string_view record_name = "SyncConflict";
  static constexpr auto fields() {
    return std::tuple{field("id", &SyncConflict::id),
                      field("entityType", &SyncConflict::entity_type),
                      field("localId", &SyncConflict::local_id),
                      field("local", &SyncConflict::local),
                      field("server", &SyncConflict::server),
                      field("status", &SyncConflict::status),
                      field("createdAt", &SyncConflict::created_at)};
  }
};

// Command: every open conflict, newest first.
Result<std::vector<SyncConflict>> list_sync_conflicts(DbState& db);

// Command: closes one open conflict as "local" (the local version is queued again), "server"
// (the server's version replaces the local record) or "merged" (the server's identity or product
// with the local business fields, then queued). All or nothing: one immediate transaction, and
// after any failure the conflict is still open and the outbox switched back on.
Result<void> resolve_sync_conflict(DbState& db, int64_t id, std::string resolution);

// ---- the steps of a resolution, on the caller's locked connection and inside its transaction

// The server's record inside a stored server version: the first of `server`, `server_payload`,
// `current`, `payload`, `product`, `item` holding an object, else the version itself.
Json extract_conflict_payload(const Json& server_version);

// Rewrites the client from the server's version (every field, NULLs included), or for a merge
// only its marketplace identity; either way the client is revived. System clients are never
// touched.
Result<void> resolve_client_conflict(db::Connection& conn, int64_t client_id, const Json& server_version, bool merged);

// The product object the remote-product writer takes: the server's fields, overlaid with the
// local business fields for a merge, its server id, and a usable name.
Result<Json> resolve_item_conflict(db::Connection& conn, int64_t item_id, const Json& server_version,
                                   const Json* local_version);

// The server version and time stamp a conflict recorded: `remote_version` (an integer or a
// decimal text) and `updated_at`, else `remote_updated_at`, of its server record, else of the
// recorded object itself. Either may be unknown.
struct ServerBase {
  std::optional<int64_t> version;
  std::optional<std::string> updated_at;
};
ServerBase recorded_server_base(const Json& server_version);

// The item's open conflict (at most one is kept open per item).
struct OpenItemConflict {
  int64_t id = 0;
  std::string server_json;
};
Result<std::optional<OpenItemConflict>> open_item_conflict(db::Connection& conn, int64_t item_id);

// A recorded deletion (the pulled operation "delete" kept as the conflict's server side).
bool is_recorded_deletion(const Json& server_version);

// Before a push: an open item conflict stays for the user, except one gone stale, whose item has
// since received a newer server version than the recorded one while nothing of it waits: it is
// closed "server" without applying anything and its 'conflict' entries are marked sent. Looks at
// up to `limit` open item conflicts after the id `after`; answers the last one looked at, nullopt
// once none is left.
Result<std::optional<int64_t>> close_stale_item_conflicts(db::Connection& conn, int64_t after, int64_t limit);
// Then: the entries, among the queue's ids in (after, last], left in 'conflict' without an open
// conflict are marked sent.
Result<void> settle_entries_without_conflict(db::Connection& conn, int64_t after, int64_t last);

// Own push echoed: the item's server version is this desktop's own, so an open conflict whose
// recorded server version is not newer is no conflict; it is closed "local" and the item's local
// version queued again on that base.
Result<void> settle_conflict_with_own_version(db::Connection& conn, int64_t item_id, int64_t own_version);

// Takes the version and time stamp as the item's base, never going back to an older version.
Result<void> take_item_base(db::Connection& conn, int64_t item_id, const ServerBase& base);

// Replaces the record's waiting entries by one new 'pending' upsert with a hyphenated UUID as its
// sync id, so the local version is pushed at the next run.
Result<void> requeue_local_version(db::Connection& conn, std::string_view entity_type, int64_t local_id);

}  // namespace orv
