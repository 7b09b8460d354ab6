// The open sync conflicts as the conflict screen lists them, and their resolution by the user:
// keep the local version, take the server's, or merge both.
//
// Both commands hold the database lock for their whole work and pass the gate
// "sync.resolve_conflict"; neither takes the synchronisation lock, so a resolution runs between
// two steps of a run, never inside one.
#pragma once

#include <cstdint>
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

// Before a push: each open item conflict whose item has no newer change waiting is closed
// "server", the recorded server version applied to the item with its 'conflict' entries marked
// sent, each item all or nothing. A conflict whose server side is no usable product stays open
// with its entry. Entries left in 'conflict' without an open conflict are marked sent.
Result<void> settle_item_conflicts_with_server(db::Connection& conn);

// Replaces the record's waiting entries by one new 'pending' upsert with a hyphenated UUID as its
// sync id, so the local version is pushed at the next run.
Result<void> requeue_local_version(db::Connection& conn, std::string_view entity_type, int64_t local_id);

}  // namespace orv
