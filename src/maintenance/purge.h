// Deleting the whole client file while every document, delivery note and point-of-sale sale stays,
// moved onto one hidden history client. Behind a safety copy, logged as 'purge-all-clients-1.0.7'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// Starts as zeros and is filled in two stages: purge_clients_tx sets the path and the counts of
// its own statements, then purge_all_clients sets the last three members after the commit.
struct ClientPurgeReport {
  std::string backup_path;
  // Clients with is_system=0 found just before the deletion; the history client is never among
  // them.
  int64_t clients_deleted = 0;
  // Documents moved by this run, not all those kept: one already on the history client is left
  // out. The two counts below follow the same rule.
  int64_t documents_preserved = 0;
  int64_t delivery_notes_preserved = 0;
  int64_t pos_sales_preserved = 0;
  int64_t client_mappings_deleted = 0;
  int64_t client_queue_entries_deleted = 0;
  int64_t client_conflicts_deleted = 0;
  int64_t marketplace_orders_anonymized = 0;
  int64_t sync_diagnostics_cleared = 0;
  // Counted again after the commit; 0 means that no ordinary client is left.
  int64_t visible_clients_after = 0;
  // Still "pending" in a report taken straight from purge_clients_tx; purge_all_clients replaces
  // it with SQLite's answer, "ok" for a sound file.
  std::string quick_check = "pending";
  int64_t foreign_key_violations = 0;

  static constexpr std::string_view record_name = "ClientPurgeReport";
  // Pairs each member with its camelCase name; a member added above needs its own entry here to be
  // listed.
  static constexpr auto fields() {
    using R = ClientPurgeReport;
    return std::tuple{field("backupPath", &R::backup_path),
                      field("clientsDeleted", &R::clients_deleted),
                      field("documentsPreserved", &R::documents_preserved),
                      field("deliveryNotesPreserved", &R::delivery_notes_preserved),
                      field("posSalesPreserved", &R::pos_sales_preserved),
                      field("clientMappingsDeleted", &R::client_mappings_deleted),
                      field("clientQueueEntriesDeleted", &R::client_queue_entries_deleted),
                      field("clientConflictsDeleted", &R::client_conflicts_deleted),
                      field("marketplaceOrdersAnonymized", &R::marketplace_orders_anonymized),
                      field("syncDiagnosticsCleared", &R::sync_diagnostics_cleared),
                      field("visibleClientsAfter", &R::visible_clients_after),
                      field("quickCheck", &R::quick_check),
                      field("foreignKeyViolations", &R::foreign_key_violations)};
  }
};

// The body, inside the caller's immediate transaction.
Result<ClientPurgeReport> purge_clients_tx(db::Connection& conn, const std::string& backup_path);

// Command ("clients.purge").
Result<ClientPurgeReport> purge_all_clients(DbState& db);

}  // namespace orv
