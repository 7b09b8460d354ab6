// The open sync conflicts as the conflict screen lists them, and their resolution by the user:
// keep the local version, take the server's, or merge both.
//
// Both commands hold the database lock for their whole work and pass the gate
// "sync.resolve_conflict"; neither takes the synchronisation lock, so a resolution runs between
// two steps of a run, never inside one.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct DbState;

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

}  // namespace orv
