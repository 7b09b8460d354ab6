// Where the synchronisation stands, for the sync panel: the server's status of this device with
// the local figures written over it, and the outbox entries that still need attention.
//
// Neither command passes the permission gate nor takes the synchronisation lock, so both can be
// read while a run is between two of its steps. The database lock is held only for the local
// reads, never across the status request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/json.h"
#include "core/result.h"

namespace orv {

struct DbState;

// Keys are snake_case, as the panel reads them.
struct LocalSyncStatus {
  int64_t local_pending = 0;
  int64_t local_failed = 0;
  int64_t local_conflicts = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> last_success_at;
  std::optional<std::string> last_push_response;  // stored reply texts, not parsed
  std::optional<std::string> last_pull_response;

  static constexpr std::string_view record_name = "LocalSyncStatus";
  static constexpr auto fields() {
    return std::tuple{field("local_pending", &LocalSyncStatus::local_pending),
                      field("local_failed", &LocalSyncStatus::local_failed),
                      field("local_conflicts", &LocalSyncStatus::local_conflicts),
                      field("last_error", &LocalSyncStatus::last_error),
                      field("last_success_at", &LocalSyncStatus::last_success_at),
                      field("last_push_response", &LocalSyncStatus::last_push_response),
                      field("last_pull_response", &LocalSyncStatus::last_pull_response)};
  }
};

struct SyncQueueEntry {
  int64_t id = 0;
  std::string entity_type;
  int64_t local_id = 0;
  std::string operation;
  std::string status;
  std::string updated_at;
  std::optional<std::string> last_error;
  int64_t attempts = 0;
  std::optional<std::string> last_attempt_at;
  std::optional<std::string> next_attempt_at;

  static constexpr std::string_view record_name = "SyncQueueEntry";
  static constexpr auto fields() {
    return std::tuple{field("id", &SyncQueueEntry::id),
                      field("entity_type", &SyncQueueEntry::entity_type),
                      field("local_id", &SyncQueueEntry::local_id),
                      field("operation", &SyncQueueEntry::operation),
                      field("status", &SyncQueueEntry::status),
                      field("updated_at", &SyncQueueEntry::updated_at),
                      field("last_error", &SyncQueueEntry::last_error),
                      field("attempts", &SyncQueueEntry::attempts),
                      field("last_attempt_at", &SyncQueueEntry::last_attempt_at),
                      field("next_attempt_at", &SyncQueueEntry::next_attempt_at)};
  }
};

// The outbox and conflict figures, the last error and the stored replies, under one short hold
// of the database lock.
Result<LocalSyncStatus> local_sync_status(DbState& db);

// Command: one GET of the server's status (no retry), the reply stored whatever its status;
// on success the reply with the local figures written into it (a reply that is not an object is
// returned as it came). "Statut synchronisation HTTP {} : {}" when refused. No offline form.
Result<Json> get_sync_status(DbState& db);

// Command: the pending, failed and conflict entries, failed first, then conflict, then pending,
// each group newest first; at most 200.
Result<std::vector<SyncQueueEntry>> list_sync_queue(DbState& db);

}  // namespace orv
