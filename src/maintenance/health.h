// The data-health report, and what the client repair and the client purge share: the small query
// helpers, the safety copy, the healthy-database precondition and the protected run (run log,
// immediate transaction with the outbox silenced, commit) that both go through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <tuple>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

struct DataHealthReport {
  int64_t schema_version = 0;
  std::string quick_check;
  int64_t foreign_key_violations = 0;
  int64_t clients_total = 0;
  int64_t clients_active = 0;
  int64_t clients_archived = 0;
  int64_t clients_with_identity = 0;
  int64_t remote_identity_conflicts = 0;
  int64_t restorable_merged_clients = 0;
  int64_t orphan_client_mappings = 0;
  int64_t documents_with_archived_client = 0;
  int64_t inconsistent_documents = 0;
  int64_t sync_pending = 0;
  int64_t sync_failed = 0;
  int64_t sync_conflicts = 0;
  int64_t sync_sent = 0;
  int64_t client_auto_merges_total = 0;
  int64_t client_auto_merges_last_30_days = 0;
  // Tables whose identity counter lies beyond 2^53: at 2^63 - 1 no row can be added any more.
  int64_t identity_counters_over_limit = 0;
  // The tables whose definition is not the program's own (foreign keys, defaults, UNIQUE or CHECK
  // constraints changed outside the program), by name.
  std::vector<std::string> altered_tables;
  // Values stored under another kind than their column's (a price as text), each named by table,
  // row and column: the list that reads one of them does not open. At most 20.
  std::vector<std::string> values_of_another_kind;
  // The search indexes out of step with their tables (rows written while their triggers were
  // away), by name: the searches miss those rows.
  std::vector<std::string> search_indexes_out_of_step;
  bool repair_recommended = false;
  std::optional<std::string> last_repair_status;
  std::optional<std::string> last_repair_at;

  static constexpr std::string_view record_name = "DataHealthReport";
  static constexpr auto fields() {
    using R = DataHealthReport;
    return std::tuple{field("schemaVersion", &R::schema_version),
                      field("quickCheck", &R::quick_check),
                      field("foreignKeyViolations", &R::foreign_key_violations),
                      field("clientsTotal", &R::clients_total),
                      field("clientsActive", &R::clients_active),
                      field("clientsArchived", &R::clients_archived),
                      field("clientsWithIdentity", &R::clients_with_identity),
                      field("remoteIdentityConflicts", &R::remote_identity_conflicts),
                      field("restorableMergedClients", &R::restorable_merged_clients),
                      field("orphanClientMappings", &R::orphan_client_mappings),
                      field("documentsWithArchivedClient", &R::documents_with_archived_client),
                      field("inconsistentDocuments", &R::inconsistent_documents),
                      field("syncPending", &R::sync_pending),
                      field("syncFailed", &R::sync_failed),
                      field("syncConflicts", &R::sync_conflicts),
                      field("syncSent", &R::sync_sent),
                      field("clientAutoMergesTotal", &R::client_auto_merges_total),
                      field("clientAutoMergesLast30Days", &R::client_auto_merges_last_30_days),
                      field("identityCountersOverLimit", &R::identity_counters_over_limit),
                      field("alteredTables", &R::altered_tables),
                      field_default("valuesOfAnotherKind", &R::values_of_another_kind),
                      field_default("searchIndexesOutOfStep", &R::search_indexes_out_of_step),
                      field("repairRecommended", &R::repair_recommended),
                      field("lastRepairStatus", &R::last_repair_status),
                      field("lastRepairAt", &R::last_repair_at)};
  }
};

inline constexpr std::string_view kClientRepairCode = "client-sync-merge-1.0.6";
// The refusal of a repair on a file that fails the healthy check.
inline constexpr std::string_view kUnhealthyBeforeRepair =
    "La base doit être saine avant une réparation. Lancez d'abord le diagnostic.";
inline constexpr std::string_view kClientPurgeCode = "purge-all-clients-1.0.7";

// The counts the report and the repair share: archived or merged clients (system ones included)
// that still have a client mapping, and non-system clients archived or merged.
inline constexpr std::string_view kCountRestorableClients =
    "SELECT COUNT(*) FROM clients c WHERE (c.archived_at IS NOT NULL OR c.merged_into_id IS NOT NULL) "
    "AND EXISTS (SELECT 1 FROM remote_mappings m WHERE m.entity_type='client' AND m.local_id=c.id)";
inline constexpr std::string_view kCountArchivedClients =
    "SELECT COUNT(*) FROM clients WHERE is_system=0 AND (archived_at IS NOT NULL OR merged_into_id IS NOT NULL)";

// Helpers on the caller's connection, under the caller's lock.
Result<int64_t> query_count(db::Connection& conn, std::string_view sql);  // "Diagnostic SQLite : {}"
Result<std::string> quick_check(db::Connection& conn);                    // "Contrôle d'intégrité : {}"
Result<int64_t> count_foreign_key_violations(db::Connection& conn);       // "Contrôle des clés étrangères : {}"

// A count that could not be read on a file whose quick check found damage: the report and the
// repair preview still answer, with this in place of the figure.
inline constexpr int64_t kUnreadableCount = -1;
// `count`, or kUnreadableCount when it failed on a damaged file; a failure on a sound file stays.
Result<int64_t> unless_damaged(bool damaged, Result<int64_t> count);

struct RepairRun {
  std::string status;
  std::string at;  // COALESCE(completed_at, started_at)
};
// The newest run of `code`, or nothing when there is none.
Result<std::optional<RepairRun>> last_repair_run(db::Connection& conn, std::string_view code);

// "orvanta-before-client-repair-%Y%m%d-%H%M%S.db" by "VACUUM INTO" beside the live file, with "-2",
// "-3"… before ".db" when a copy of the same second is already there; creates no folder.
Result<std::string> create_safety_backup(db::Connection& conn, const std::filesystem::path& live_db);

// The last diagnosis and when it was made (UTC, "YYYY-MM-DDTHH:MM:SSZ"), kept in the file so that
// the settings screen shows it after a restart without running it again.
struct DataHealthCheck {
  std::string checked_at;
  DataHealthReport report;

  static constexpr std::string_view record_name = "DataHealthCheck";
  static constexpr auto fields() {
    return std::tuple{field("checkedAt", &DataHealthCheck::checked_at), field("report", &DataHealthCheck::report)};
  }
};
// The app_settings key that holds it, as the compact JSON of a DataHealthCheck.
inline constexpr std::string_view kLastHealthCheckKey = "data_health_last_check";

// Command ("data_health.view"): reads the whole file, still reports a file whose quick check
// fails, and keeps its result with its time under kLastHealthCheckKey (its only write; a file that
// cannot take it, damaged or read-only, still gets its report).
Result<DataHealthReport> run_data_health_check(DbState& db);
// Command ("data_health.view"): the last kept diagnosis, or null when none was ever made. A kept
// value that is not one: "Dernier diagnostic illisible : {}".
Result<std::optional<DataHealthCheck>> get_last_data_health_check(DbState& db);

// The protected road of a rewrite of many rows. In order: the healthy check (`unhealthy_text`
// otherwise), the safety copy, the run row 'running', "BEGIN IMMEDIATE", the body, the commit. A
// failure of the body or of the commit rolls back, switches the outbox back on and marks the run
// 'failed' with the text (failures of that bookkeeping ignored), so no failure leaves the shared
// connection inside a transaction. A run that failed after its copy, once rolled back, removes
// that copy (the base holds the same) and clears the run's backup_path; a copy whose rollback did
// not land stays.
struct ProtectedRunTexts {
  std::string_view repair_code;
  std::string_view unhealthy;  // whole text
  std::string_view log_step;   // "{} : {}" with the database's text
  std::string_view begin_step;
  std::string_view commit_step;
};
struct CommittedRun {
  int64_t run_id = 0;
  std::string backup_path;
};
Result<CommittedRun> run_protected(db::Connection& conn, const std::filesystem::path& live_db,
                                   const ProtectedRunTexts& texts,
                                   const std::function<Result<void>(const std::string& backup_path)>& body);

// Marks the run 'completed' with its main count and its report's compact JSON.
Result<void> complete_run(db::Connection& conn, int64_t run_id, int64_t affected_rows, const std::string& report_json,
                          std::string_view step);

}  // namespace orv
