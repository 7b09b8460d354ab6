// The client sync repair: brings back archived or merged clients that still stand for a
// marketplace customer, restores their identity columns, re-links marketplace documents to the
// right client and rebuilds marketplace invoices from their stored orders. Behind a safety copy,
// logged as 'client-sync-merge-1.0.6'; a preview only counts.
#pragma once

#include <cstdint>
#include <optional>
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

struct ClientRepairReport {
  bool preview = false;
  std::optional<std::string> backup_path;
  int64_t restorable_clients = 0;
  int64_t restored_clients = 0;
  int64_t identity_keys_assigned = 0;
  int64_t documents_reassigned = 0;
  int64_t financial_documents_repaired = 0;
  int64_t ambiguous_documents = 0;
  int64_t remaining_archived_clients = 0;
  std::string quick_check = "pending";
  int64_t foreign_key_violations = 0;

  static constexpr std::string_view record_name = "ClientRepairReport";
  static constexpr auto fields() {
    using R = ClientRepairReport;
    return std::tuple{field("preview", &R::preview),
                      field("backupPath", &R::backup_path),
                      field("restorableClients", &R::restorable_clients),
                      field("restoredClients", &R::restored_clients),
                      field("identityKeysAssigned", &R::identity_keys_assigned),
                      field("documentsReassigned", &R::documents_reassigned),
                      field("financialDocumentsRepaired", &R::financial_documents_repaired),
                      field("ambiguousDocuments", &R::ambiguous_documents),
                      field("remainingArchivedClients", &R::remaining_archived_clients),
                      field("quickCheck", &R::quick_check),
                      field("foreignKeyViolations", &R::foreign_key_violations)};
  }
};

// The body, inside the caller's immediate transaction.
Result<ClientRepairReport> repair_client_links_tx(db::Connection& conn, const std::string& backup_path,
                                                  int64_t restorable);

// Command: "data_health.view" to preview, "data_health.repair" to repair.
Result<ClientRepairReport> repair_client_sync_incident(DbState& db, bool preview);

}  // namespace orv
