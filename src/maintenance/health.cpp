#include "maintenance/health.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/json.h"
#include "schema/app_settings.h"
#include "schema/column_kinds.h"
#include "db/data_folder.h"
#include "db/db_state.h"
#include "schema/restore_identities.h"
#include "schema/table_definitions.h"
#include "db/read_connection.h"
#include "maintenance/backup.h"
#include "maintenance/search_repair.h"
#include "maintenance/work_progress.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

// Grouped by document over a left join: a document without lines has a NULL sum and never counts.
constexpr std::string_view kInconsistentDocuments = R"sql(
SELECT COUNT(*) FROM (
  SELECT d.id FROM documents d LEFT JOIN document_lines l ON l.document_id = d.id
  GROUP BY d.id
  HAVING COUNT(l.id) > 0
     AND (abs(d.subtotal_ht - SUM(l.line_total_ht)) > 0.01
          OR abs(d.total_ttc - (SUM(l.line_total_ttc) + d.shipping_total - d.discount_total)) > 0.01))
)sql";

void switch_outbox_back_on(db::Connection& conn) {
  (void)conn.run("UPDATE sync_runtime SET value='0',updated_at=datetime('now') WHERE key='suppress_outbox'");
}

void mark_run_failed(db::Connection& conn, int64_t run_id, const std::string& error) {
  (void)conn.run(
      "UPDATE data_repair_runs SET status='failed',completed_at=datetime('now'),error_message=?1 WHERE id=?2", error,
      run_id);
}

// After a run that changed nothing: the safety copy holds what the base holds, and only takes room
// (the copy of a large shop weighs as much as its base). Kept when the rollback did not land, as
// the base may then differ from it.
void remove_needless_copy(db::Connection& conn, int64_t run_id, bool rolled_back, const std::string& copy) {
  if (!rolled_back || conn.in_transaction()) return;
  std::error_code ec;
  if (!fs::remove(copy, ec) || ec) return;
  if (run_id != 0) (void)conn.run("UPDATE data_repair_runs SET backup_path=NULL WHERE id=?1", run_id);
}

// The report kept with the time it was made, in place of the one before. A file that cannot take
// the write (damaged, read-only, locked by another program) keeps the one before: the report is
// what was asked, and it is answered all the same.
void keep_last_check(db::Connection& conn, const DataHealthReport& report) {
  std::string json;
  try {
    json = encode(DataHealthCheck{.checked_at = utc_time_text(clock_now()), .report = report}).dump();
  } catch (const std::exception&) {
    return;
  }
  (void)db::write_setting(conn, kLastHealthCheckKey, json);
}

}  // namespace

Result<int64_t> unless_damaged(bool damaged, Result<int64_t> count) {
  if (!count && damaged) return kUnreadableCount;
  return count;
}

Result<int64_t> query_count(db::Connection& conn, std::string_view sql) {
  return TRY_PREFIX("Diagnostic SQLite", conn.query_value<int64_t>(sql));
}

Result<std::string> quick_check(db::Connection& conn) {
  return TRY_PREFIX("Contrôle d'intégrité", conn.query_value<std::string>("PRAGMA quick_check"));
}

Result<int64_t> count_foreign_key_violations(db::Connection& conn) {
  constexpr std::string_view step = "Contrôle des clés étrangères";
  auto st = TRY_PREFIX(step, conn.prepare("PRAGMA foreign_key_check"));
  return TRY_PREFIX(step, db::count_result_rows(st));
}

Result<std::optional<RepairRun>> last_repair_run(db::Connection& conn, std::string_view code) {
  return conn.query_optional(
      "SELECT status, COALESCE(completed_at, started_at) FROM data_repair_runs WHERE repair_code=?1 "
      "ORDER BY id DESC LIMIT 1",
      [](const db::Row& r) -> Result<RepairRun> {
        return RepairRun{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1))};
      },
      code);
}

Result<std::string> create_safety_backup(db::Connection& conn, const fs::path& live_db) {
  const fs::path folder = live_db.parent_path();
  if (folder.empty()) return fail("Dossier de la base introuvable.");
  db::PrivateFileMode private_files;
  const std::string path = unused_stamped_path(folder, "orvanta-before-client-repair").string();
  TRY_PREFIX("Sauvegarde de sécurité impossible", vacuum_into(conn, path));
  return path;
}

namespace {

// The values of another kind than their column's, named; none read on a damaged file that
// refuses the scan.
Result<std::vector<std::string>> values_of_another_kind(db::Connection& c, bool damaged) {
  constexpr size_t kShown = 20;
  auto found = db::values_of_another_kind(c, kShown);
  if (!found && damaged) return std::vector<std::string>{};
  if (!found) return fail_fmt("Contrôle du type des valeurs : {}", found.error());
  std::vector<std::string> named;
  for (const db::MisplacedValue& v : *found) named.push_back(db::misplaced_value_text(v));
  return named;
}

// The search indexes out of step with their tables, and the products page's kept copies and
// counts; none read on a damaged file that refuses it.
Result<std::vector<std::string>> search_indexes_out_of_step(db::Connection& c, bool damaged) {
  auto found = search_data_out_of_step(c);
  if (!found && damaged) return std::vector<std::string>{};
  if (!found) return fail_fmt("Contrôle des index de recherche : {}", found.error());
  return std::move(*found);
}

}  // namespace

Result<DataHealthReport> run_data_health_check(DbState& db) {
  // The checks read on a read connection of their own, in one read transaction (one committed
  // state throughout), beside the writer; only the report's record takes the writer's lock. When
  // no such connection can be opened they read on the writer's, under its lock, as one call.
  std::optional<DbState::Guard> held;
  std::optional<db::Connection> own;
  {
    auto conn = TRY(db.lock());
    TRY(require_permission(*conn, "data_health.view"));
    if (auto opened = db::open_read_connection(db.path); opened && opened->exec("BEGIN").has_value()) {
      own.emplace(std::move(*opened));
    } else {
      held.emplace(std::move(conn));
    }
  }
  WorkProgress progress("health_check");
  constexpr int64_t kSteps = 4;
  DataHealthReport r;
  db::Connection& c = own ? *own : **held;
  progress.step("Contrôle d'intégrité", 0, kSteps);
  r.schema_version = TRY_PREFIX("Lecture de la version du schéma", c.query_value<int64_t>("PRAGMA user_version"));
  // The integrity check comes first: a damaged file is what the report is for, and a count that
  // reads a damaged page must not take the whole report with it. Such a count is -1.
  r.quick_check = TRY(quick_check(c));
  const bool damaged = r.quick_check != "ok";
  auto count = [&](std::string_view sql) -> Result<int64_t> { return unless_damaged(damaged, query_count(c, sql)); };
  progress.step("Comptages", 1, kSteps);
  r.clients_total = TRY(count("SELECT COUNT(*) FROM clients WHERE is_system=0"));
  r.clients_active =
      TRY(count("SELECT COUNT(*) FROM clients WHERE is_system=0 AND archived_at IS NULL AND merged_into_id IS NULL"));
  r.clients_archived = TRY(count(kCountArchivedClients));
  r.restorable_merged_clients = TRY(count(kCountRestorableClients));
  auto last = last_repair_run(c, kClientRepairCode);
  if (!last && !damaged) return fail_fmt("Lecture de l'historique des réparations : {}", last.error());
  if (last && *last) {
    r.last_repair_status = (*last)->status;
    r.last_repair_at = (*last)->at;
  }
  progress.step("Contrôle des clés étrangères", 2, kSteps);
  r.foreign_key_violations = TRY(unless_damaged(damaged, count_foreign_key_violations(c)));
  progress.step("Comptages", 3, kSteps);
  r.clients_with_identity = TRY(
      count("SELECT COUNT(*) FROM clients WHERE is_system=0 AND identity_key IS NOT NULL AND trim(identity_key)<>''"));
  r.remote_identity_conflicts = TRY(count(
      "SELECT COUNT(*) FROM (SELECT remote_source, remote_id FROM clients "
      "WHERE remote_source IS NOT NULL AND trim(remote_source)<>'' AND remote_id IS NOT NULL AND trim(remote_id)<>'' "
      "GROUP BY remote_source, remote_id HAVING COUNT(*) > 1)"));
  r.orphan_client_mappings =
      TRY(count("SELECT COUNT(*) FROM remote_mappings m WHERE m.entity_type='client' "
                "AND NOT EXISTS (SELECT 1 FROM clients c WHERE c.id=m.local_id)"));
  r.documents_with_archived_client =
      TRY(count("SELECT COUNT(*) FROM documents d JOIN clients c ON c.id=d.client_id "
                "WHERE c.archived_at IS NOT NULL OR c.merged_into_id IS NOT NULL"));
  r.inconsistent_documents = TRY(count(kInconsistentDocuments));
  r.sync_pending = TRY(count("SELECT COUNT(*) FROM sync_queue WHERE status='pending'"));
  r.sync_failed = TRY(count("SELECT COUNT(*) FROM sync_queue WHERE status='failed'"));
  r.sync_conflicts = TRY(count("SELECT COUNT(*) FROM sync_queue WHERE status='conflict'"));
  r.sync_sent = TRY(count("SELECT COUNT(*) FROM sync_queue WHERE status='sent'"));
  r.client_auto_merges_total =
      TRY(count("SELECT COUNT(*) FROM audit_events WHERE module='clients' AND action='auto_merge_local_to_web' "
                "AND result='success'"));
  r.client_auto_merges_last_30_days =
      TRY(count("SELECT COUNT(*) FROM audit_events WHERE module='clients' AND action='auto_merge_local_to_web' "
                "AND result='success' AND datetime(occurred_at) >= datetime('now','-30 days')"));
  r.identity_counters_over_limit =
      TRY(count(fmt::format("SELECT COUNT(*) FROM sqlite_sequence WHERE seq > {}", db::kLargestCounter)));
  // Read from the schema alone, so a damaged file still gets its answer when its pages allow it.
  auto altered = db::tables_differing_from_own(c);
  if (!altered && !damaged) return fail_fmt("Contrôle de la définition des tables : {}", altered.error());
  if (altered) r.altered_tables = std::move(*altered);
  r.values_of_another_kind = TRY(values_of_another_kind(c, damaged));
  r.search_indexes_out_of_step = TRY(search_indexes_out_of_step(c, damaged));
  r.repair_recommended =
      r.restorable_merged_clients > 9 || (r.clients_total >= 20 && r.clients_archived * 100 / r.clients_total >= 50);
  progress.step("Enregistrement du diagnostic", kSteps, kSteps);
  if (!own) {
    keep_last_check(c, r);
    return r;
  }
  // The writes made meanwhile wait in the log behind this read's snapshot, which the copy beside the
  // writer could not pass (some 100 MiB of log behind one check on the 300k shop): copied back here,
  // beside the writer, before the answer, so that neither a sale's commit nor the next check's read
  // is left with them.
  (void)own->exec("COMMIT");
  (void)sqlite3_wal_checkpoint_v2(own->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  own.reset();
  auto conn = TRY(db.lock());
  keep_last_check(*conn, r);
  return r;
}

Result<std::optional<DataHealthCheck>> get_last_data_health_check(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "data_health.view"));
  auto kept = TRY_PREFIX("Lecture du dernier diagnostic", db::read_setting(*conn, kLastHealthCheckKey));
  if (!kept) return std::optional<DataHealthCheck>();
  auto parsed = parse_json(*kept);
  if (!parsed) return fail_fmt("Dernier diagnostic illisible : {}", parsed.error());
  auto check = decode<DataHealthCheck>(*parsed);
  if (!check) return fail_fmt("Dernier diagnostic illisible : {}", check.error());
  return std::optional<DataHealthCheck>(std::move(*check));
}

Result<CommittedRun> run_protected(db::Connection& conn, const fs::path& live_db, const ProtectedRunTexts& texts,
                                   const std::function<Result<void>(const std::string& backup_path)>& body) {
  // A damaged file may fail the foreign-key check itself: the refusal is then the same.
  if (TRY(quick_check(conn)) != "ok") return fail(std::string(texts.unhealthy));
  if (TRY(count_foreign_key_violations(conn)) != 0) return fail(std::string(texts.unhealthy));
  CommittedRun run;
  run.backup_path = TRY(create_safety_backup(conn, live_db));
  auto logged = conn.insert("INSERT INTO data_repair_runs(repair_code,status,backup_path) VALUES(?1,'running',?2)",
                            texts.repair_code, run.backup_path);
  if (!logged) {
    remove_needless_copy(conn, 0, true, run.backup_path);
    return fail_fmt("{} : {}", texts.log_step, logged.error());
  }
  run.run_id = *logged;
  auto tx = db::Transaction::begin(conn, db::Transaction::Mode::immediate);
  if (!tx) {
    // Nothing was applied: the run did not happen rather than running for ever.
    std::string error = fmt::format("{} : {}", texts.begin_step, tx.error());
    mark_run_failed(conn, run.run_id, error);
    remove_needless_copy(conn, run.run_id, true, run.backup_path);
    return fail(std::move(error));
  }
  if (auto done = body(run.backup_path); !done) {
    const bool rolled_back = tx->rollback().has_value();
    switch_outbox_back_on(conn);
    mark_run_failed(conn, run.run_id, done.error());
    remove_needless_copy(conn, run.run_id, rolled_back, run.backup_path);
    return fail(done.error());
  }
  if (auto committed = tx->commit(); !committed) {
    // A failed COMMIT leaves the transaction open on the one connection of the process: every
    // later command would write into it and every backup would fail. Roll it back now.
    const bool rolled_back = tx->rollback().has_value();
    std::string error = fmt::format("{} : {}", texts.commit_step, committed.error());
    switch_outbox_back_on(conn);
    mark_run_failed(conn, run.run_id, error);
    remove_needless_copy(conn, run.run_id, rolled_back, run.backup_path);
    return fail(std::move(error));
  }
  return run;
}

Result<void> complete_run(db::Connection& conn, int64_t run_id, int64_t affected_rows, const std::string& report_json,
                          std::string_view step) {
  TRY_PREFIX(step, conn.run("UPDATE data_repair_runs SET status='completed',completed_at=datetime('now'),"
                            "affected_rows=?1,report_json=?2 WHERE id=?3",
                            affected_rows, report_json, run_id));
  return {};
}

}  // namespace orv
