// The data-health report and the client purge, on small fixture files written directly.
#include <fstream>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/db_state.h"
#include "files_test_util.h"
#include "maintenance/work_progress.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using test::denied;
using test::exec_sql;
using test::names_in;
using test::sql_int;
using test::sql_text;

// Tests put rows in place with direct SQL, run the command through `report()` and compare the
// answer. The purge tests derive from this class, so they start from the same app and can ask for
// a report as well.
class Health : public test::PartiesTest {
 protected:
  Json report() { return app.ok("run_data_health_check"); }
  // n clients named C1..Cn, the first `archived` of them archived.
  void add_clients(int n, int archived) {
    // `s` counts from 1 to n, and the CASE without ELSE leaves `archived_at` NULL past `archived`.
    // So (20, 10) gives C1 to C10 archived and C11 to C20 active. The first row of `s` is
    // unconditional, so n = 0 would still insert one client. Ids are left to the database, so
    // calls can be added up.
    exec_sql(app, fmt::format("WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM s WHERE x<{0}) "
                              "INSERT INTO clients(contact_name, archived_at) "
                              "SELECT 'C' || x, CASE WHEN x <= {1} THEN '2026-01-01 00:00:00' END FROM s",
                              n, archived));
  }
};

// Writes made while the check reads wait in the log behind its snapshot; the check copies them back
// into the database file before it answers, beside the writer.
TEST_F(Health, TheWritesMadeWhileItReadsAreCopiedBackBeforeItAnswers) {
  DbState& db = *app.state().db;
  // Compares the bytes on disk with the size the connection sees. In WAL mode `page_count`
  // includes pages that are still in the log, so the file stays smaller than pages * page size
  // until they are copied back. A failed query gives -1, and no such product can equal the size of
  // a real database file.
  auto file_and_pages = [&] {
    auto conn = db.lock();
    EXPECT_TRUE(conn) << conn.error();
    const int64_t pages = conn ? (*conn)->query_value<int64_t>("PRAGMA page_count").value_or(-1) : -1;
    const int64_t page = conn ? (*conn)->query_value<int64_t>("PRAGMA page_size").value_or(-1) : -1;
    return std::pair{static_cast<int64_t>(fs::file_size(db.path)), pages * page};
  };
  bool wrote = false;
  // The observer runs in the middle of the check, which is what places the 2000 inserts behind its
  // snapshot.
  set_work_progress_observer([&](const WorkStep& s) {
    // The step is recognised by its exact label. If that label changes, nothing is written and the
    // assertion on `wrote` fails, so the test cannot pass without having exercised the case.
    if (wrote || s.step != "Contrôle des clés étrangères") return;
    // Set before the insert, so that a later step with the same label does not write a second
    // time.
    wrote = true;
    add_clients(2000, 0);
  });
  const Json r = report();
  // The lambda holds references to locals of this test, so it is taken out before the first
  // ASSERT, which could return early and leave it installed.
  set_work_progress_observer({});
  ASSERT_TRUE(wrote);
  EXPECT_EQ(r["quickCheck"], "ok");
  const auto [file, pages] = file_and_pages();
  EXPECT_EQ(file, pages) << "the pages written during the check are still only in the log";
}

TEST_F(Health, ANewDatabaseReportsNothingWrongInKeyOrder) {
  // The whole text is compared, so the order of the keys, the empty lists and the two explicit
  // nulls are part of the contract. A new key or a new schema version has to be carried over here.
  EXPECT_EQ(dump_json(report()),
            R"({"schemaVersion":109,"quickCheck":"ok","foreignKeyViolations":0,"clientsTotal":0,"clientsActive":0,)"
            R"("clientsArchived":0,"clientsWithIdentity":0,"remoteIdentityConflicts":0,"restorableMergedClients":0,)"
            R"("orphanClientMappings":0,"documentsWithArchivedClient":0,"inconsistentDocuments":0,"syncPending":0,)"
            R"("syncFailed":0,"syncConflicts":0,"syncSent":0,"clientAutoMergesTotal":0,)"
            R"("clientAutoMergesLast30Days":0,"identityCountersOverLimit":0,"alteredTables":[],)"
            R"("valuesOfAnotherKind":[],"searchIndexesOutOfStep":[],"repairRecommended":false,)"
            R"("lastRepairStatus":null,"lastRepairAt":null})");
  test::sign_in_subaccount(app, R"(["clients.view"])");
  EXPECT_EQ(app.error("run_data_health_check"), denied("data_health.view"));
}

// A table whose identity counter lies beyond 2^53 (at 2^63 - 1 no row can be added: "database or
// disk is full") is reported; one at 2^53 is not yet.
TEST_F(Health, IdentityCountersBeyondWhatCanBeCountedAreReported) {
  // SQLite creates a table's row in `sqlite_sequence` at its first insert. Without these two rows
  // the UPDATEs below would match nothing.
  exec_sql(app, "INSERT INTO clients(contact_name) VALUES ('Un'); INSERT INTO suppliers(company_name) VALUES ('F')");
  exec_sql(app, "UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='clients'");
  EXPECT_EQ(report()["identityCountersOverLimit"], 1);
  // This is 2^53 + 1, the first value over the limit. The answer is 2 because the counter of
  // `clients` is still at its maximum from the step before.
  exec_sql(app, "UPDATE sqlite_sequence SET seq=9007199254740993 WHERE name='suppliers'");
  EXPECT_EQ(report()["identityCountersOverLimit"], 2);
  // Exactly 2^53 for both tables: the comparison is strict, so neither counts.
  exec_sql(app, "UPDATE sqlite_sequence SET seq=9007199254740992 WHERE name IN ('clients','suppliers')");
  EXPECT_EQ(report()["identityCountersOverLimit"], 0);
}

// The rows are chosen to fall on one side or the other of a counting rule: blank against real
// keys, system against ordinary clients, merged against archived, and amounts just inside or
// outside the tolerance. Changing one row can move several of the counts below.
TEST_F(Health, CountingRules) {
  // Written with the outbox off, so that the queue holds exactly the rows below.
  exec_sql(app, R"sql(
UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox';
INSERT INTO clients (id, contact_name, is_system, identity_key, remote_source, remote_id, archived_at, merged_into_id)
VALUES (10, 'Actif', 0, 'marketplace:1', 'marketplace', '1', NULL, NULL),
       (11, 'Archivé', 0, '  ', 'marketplace', '1', '2026-01-01', NULL),
       (12, 'Fusionné', 0, NULL, ' ', '2', NULL, 10),
       (13, 'Système', 1, 'system:x', 'marketplace', '1', '2026-01-01', NULL),
       (14, 'Doublon', 0, NULL, 'web', '7', NULL, NULL),
       (15, 'Doublon bis', 0, NULL, 'web', '7', NULL, NULL);
INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES
  ('client', 11, 'marketplace:11'), ('client', 13, 'marketplace:13'), ('client', 999, 'marketplace:999'),
  ('item', 998, 'x');
INSERT INTO documents (id, doc_type, number, client_id, issue_date, subtotal_ht, total_ttc, shipping_total, discount_total)
VALUES (1, 'invoice', 'F-1', 11, '2026-01-01', 100, 119, 0, 0),
       (2, 'invoice', 'F-2', 10, '2026-01-01', 100, 125, 10, 4.005),
       (3, 'invoice', 'F-3', 10, '2026-01-01', 100.02, 119, 0, 0),
       (4, 'invoice', 'F-4', 10, '2026-01-01', 500, 500, 0, 0);
INSERT INTO document_lines (document_id, designation, line_total_ht, line_total_ttc) VALUES
  (1, 'a', 60, 70), (1, 'b', 40, 49), (2, 'a', 100, 119), (3, 'a', 100, 119);
INSERT INTO sync_queue (entity_type, local_id, operation, updated_at, sync_id, status) VALUES
  ('item', 1, 'upsert', '2026', 's1', 'pending'), ('item', 2, 'upsert', '2026', 's2', 'pending'),
  ('item', 3, 'upsert', '2026', 's3', 'failed'), ('item', 4, 'upsert', '2026', 's4', 'conflict'),
  ('item', 5, 'upsert', '2026', 's5', 'sent');
INSERT INTO audit_events (action, module, result, occurred_at) VALUES
  ('auto_merge_local_to_web', 'clients', 'success', datetime('now', '-2 days')),
  ('auto_merge_local_to_web', 'clients', 'success', '2020-01-01T00:00:00'),
  ('auto_merge_local_to_web', 'clients', 'failure', datetime('now')),
  ('auto_merge_local_to_web', 'items', 'success', datetime('now'));
UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox';
)sql");
  Json r = report();
  // Six clients are inserted, but the system client 13 is left out of the total.
  EXPECT_EQ(r["clientsTotal"], 5);
  // Clients 10, 14 and 15. Client 12 has no archive date, yet being merged into 10 is enough to
  // make it inactive.
  EXPECT_EQ(r["clientsActive"], 3);
  // Clients 11 and 12, the merged one counting as archived, so that active and archived add up to
  // the total of 5.
  EXPECT_EQ(r["clientsArchived"], 2);
  EXPECT_EQ(r["clientsWithIdentity"], 1);      // a blank key does not count, nor a system client
  EXPECT_EQ(r["remoteIdentityConflicts"], 2);  // marketplace:1 (three rows, system included) and web:7
  EXPECT_EQ(r["restorableMergedClients"], 2);  // 11 and the system client 13
  // The mapping to client 999, which does not exist. The one to item 998 is dangling too, but is
  // not a client mapping.
  EXPECT_EQ(r["orphanClientMappings"], 1);
  EXPECT_EQ(r["documentsWithArchivedClient"], 1);
  // For F-2 the lines give 119, plus 10 of shipping, less 4.005 of discount: 124.995 against 125,
  // a gap of 0.005. For F-3 the subtotal is 100.02 against 100 on the lines, a gap of 0.02.
  EXPECT_EQ(r["inconsistentDocuments"], 1);  // F-3; F-2 within 0.01 with shipping and discount; F-4 has no line
  EXPECT_EQ(r["syncPending"], 2);
  EXPECT_EQ(r["syncFailed"], 1);
  EXPECT_EQ(r["syncConflicts"], 1);
  EXPECT_EQ(r["syncSent"], 1);
  // The failed merge and the one logged under `items` are left out; the action name alone is not
  // enough.
  EXPECT_EQ(r["clientAutoMergesTotal"], 2);
  // The recent event is dated relative to now, so the test does not age. The 2020 one is written
  // with a T between date and time, the other with a space, and both forms have to be read.
  EXPECT_EQ(r["clientAutoMergesLast30Days"], 1);
  EXPECT_EQ(r["repairRecommended"], false);
}

TEST_F(Health, RecommendationOnBothSidesOfEachThreshold) {
  struct Case {
    int clients, archived;
    bool want;
  };
  // The first case sits exactly on the rule: 20 clients with half of them archived. With 21
  // clients, 10 archived is under half; with 19, even a fully archived table is too small. None of
  // these clients has a mapping, so the restorable count plays no part.
  for (const Case& c : {Case{20, 10, true}, Case{21, 10, false}, Case{19, 19, false}}) {
    SCOPED_TRACE(fmt::format("{} / {}", c.clients, c.archived));
    exec_sql(app, "DELETE FROM clients");
    add_clients(c.clients, c.archived);
    EXPECT_EQ(report()["repairRecommended"], c.want);
  }
  // Nine clients in all stay under the 20 needed by the other rule, so the answers from here on
  // depend on the restorable count alone.
  exec_sql(app, "DELETE FROM clients");
  add_clients(9, 9);
  exec_sql(
      app,
      "INSERT INTO remote_mappings (entity_type, local_id, remote_id) SELECT 'client', id, 'm:' || id FROM clients");
  EXPECT_EQ(report()["repairRecommended"], false);  // 9 restorable
  add_clients(1, 1);
  // The statement runs over all the clients again. OR IGNORE skips the nine mappings already there
  // and adds the tenth.
  exec_sql(app,
           "INSERT OR IGNORE INTO remote_mappings (entity_type, local_id, remote_id) "
           "SELECT 'client', id, 'm:' || id FROM clients");
  EXPECT_EQ(report()["restorableMergedClients"], 10);
  EXPECT_EQ(report()["repairRecommended"], true);
}

TEST_F(Health, LastRepairReadsOnlyClientRepairRuns) {
  exec_sql(app,
           "INSERT INTO data_repair_runs (repair_code, status, started_at, completed_at) VALUES "
           "('client-sync-merge-1.0.6', 'completed', '2026-01-01 10:00:00', '2026-01-01 10:05:00'),"
           "('client-sync-merge-1.0.6', 'failed', '2026-02-01 10:00:00', NULL),"
           "('purge-all-clients-1.0.7', 'completed', '2026-03-01 10:00:00', '2026-03-01 10:01:00')");
  // The purge run is the most recent of the three, but its code is not a repair code. The failed
  // repair has no completion time, so the time reported for it is its start.
  Json r = report();
  EXPECT_EQ(r["lastRepairStatus"], "failed");
  EXPECT_EQ(r["lastRepairAt"], "2026-02-01 10:00:00");
}

TEST_F(Health, ABrokenReferenceIsStillReported) {
  exec_sql(app,
           "PRAGMA foreign_keys=OFF; INSERT INTO documents (doc_type, number, client_id, issue_date) "
           "VALUES ('invoice', 'F-9', 4242, '2026-01-01'); PRAGMA foreign_keys=ON;");
  EXPECT_EQ(report()["foreignKeyViolations"], 1);
  // And the purge refuses such a file before any copy or run row.
  EXPECT_EQ(app.error("purge_all_clients"), "La base doit être saine avant la suppression globale des clients.");
  // A refusal by the health test leaves no trace, unlike a failure inside the purge, which leaves
  // a run marked as failed.
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM data_repair_runs"), 0);
  for (const auto& name : names_in(app.data_dir())) EXPECT_FALSE(name.starts_with("orvanta-before-client-repair-"));
}

// The last report is kept with its time: after a restart it is read back as it was, without the
// check running again (the clients added since are not counted), and the next check replaces it.
TEST(HealthKept, TheLastReportAndItsTimeOutliveARestart) {
  // Declared outside both blocks: the second app opens the same directory after the first one is
  // destroyed, which is what makes it a restart.
  test::TempDir dir;
  Json first;
  {
    // Declared before the app, so the fixed time is in force from its start to its destruction.
    test::ClockAt clock(2026, 3, 15);
    test::TestApp app(dir.path());
    // Before a first check the answer is null, not an error.
    EXPECT_TRUE(app.ok("get_last_data_health_check").is_null());
    exec_sql(app, "INSERT INTO clients(contact_name) VALUES ('Un'), ('Deux')");
    first = app.ok("run_data_health_check");
    EXPECT_EQ(first["clientsTotal"], 2);
  }
  {
    test::TestApp app(dir.path());
    exec_sql(app, "INSERT INTO clients(contact_name) VALUES ('Trois')");
    const Json kept = app.ok("get_last_data_health_check");
    // Noon in Algiers is 11:00 UTC.
    EXPECT_EQ(kept["checkedAt"], "2026-03-15T11:00:00Z");
    // Compared as text, so the key order has to survive storage as well as the values.
    EXPECT_EQ(dump_json(kept["report"]), dump_json(first));
    test::ClockAt clock(2026, 3, 16);
    EXPECT_EQ(app.ok("run_data_health_check")["clientsTotal"], 3);
    const Json next = app.ok("get_last_data_health_check");
    EXPECT_EQ(next["checkedAt"], "2026-03-16T11:00:00Z");
    EXPECT_EQ(next["report"]["clientsTotal"], 3);
    // The kept report lives under a single settings key and is overwritten, not added to.
    EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM app_settings WHERE key='data_health_last_check'"), 1);
    test::sign_in_subaccount(app, R"(["clients.view"])");
    EXPECT_EQ(app.error("get_last_data_health_check"), denied("data_health.view"));
  }
}

// A file that refuses the write still gets its report, and keeps the one before; a kept value that
// is no report is said to be unreadable rather than shown as none.
TEST_F(Health, AReportThatCannotBeKeptIsAnsweredAllTheSame) {
  // This first check has to come before the trigger: it creates the settings row, so that the next
  // save is an UPDATE, the statement the trigger refuses.
  const Json before = report();
  exec_sql(app,
           "CREATE TRIGGER refuse_kept_check BEFORE UPDATE ON app_settings WHEN NEW.key='data_health_last_check' "
           "BEGIN SELECT RAISE(ABORT, 'refusé'); END");
  exec_sql(app, "INSERT INTO clients(contact_name) VALUES ('Nouveau')");
  EXPECT_EQ(report()["clientsTotal"], before["clientsTotal"].get<int64_t>() + 1);
  EXPECT_EQ(dump_json(app.ok("get_last_data_health_check")["report"]), dump_json(before));
  // The trigger goes first, or it would refuse this UPDATE too. The new value is valid JSON, but
  // its time is a number and it has no report.
  exec_sql(app, "DROP TRIGGER refuse_kept_check; UPDATE app_settings SET value='{\"checkedAt\":1}' "
                "WHERE key='data_health_last_check'");
  EXPECT_THAT(app.error("get_last_data_health_check"), testing::StartsWith("Dernier diagnostic illisible : "));
}

class Purge : public Health {
 protected:
  void SetUp() override {
    // Most tables get a row tied to a client next to one that must survive the purge, such as the
    // item mapping, the item conflict or the `other` state key. The outbox is left on here, so
    // inserting the clients also fills the sync queue.
    exec_sql(app, R"sql(
INSERT INTO clients (id, contact_name) VALUES (20, 'Ali'), (21, 'Karim');
INSERT INTO clients (id, contact_name, is_system, external_key) VALUES (22, 'Autre système', 1, 'system-other');
INSERT INTO documents (id, doc_type, number, client_id, issue_date) VALUES
  (1, 'invoice', 'F-1', 20, '2026-01-01'), (2, 'quote', 'D-1', 21, '2026-01-01');
INSERT INTO delivery_notes (id, number, client_id, issue_date) VALUES (1, 'BL-1', 20, '2026-01-01');
INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('client', 20, 'marketplace:5'), ('item', 1, '9');
INSERT INTO client_remote_identities (client_id, identity_key, source, remote_id) VALUES (20, 'marketplace:5', 'marketplace', '5');
INSERT INTO sync_conflicts (entity_type, local_id, local_json, server_json) VALUES ('client', 20, '{}', '{}'), ('item', 1, '{}', '{}');
INSERT INTO marketplace_orders (remote_id, customer_remote_id, customer_json) VALUES ('o1', '5', '{"name":"Ali"}'), ('o2', NULL, '{}');
INSERT INTO sync_state (key, value) VALUES ('last_sync_pull_response', '{}'), ('last_sync_push_response', '{}'), ('other', 'x');
)sql");
  }
};

TEST_F(Purge, KeepsTheRecordsOnTheHistoryClientAndRemovesTheRest) {
  const int64_t queued_before = sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type<>'client'");
  const int64_t client_entries = sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='client'");
  // With an empty queue, the later check that client entries are gone would prove nothing.
  ASSERT_GT(client_entries, 0);
  Json r = app.ok("purge_all_clients");
  const std::string backup = r["backupPath"].get<std::string>();
  EXPECT_TRUE(std::regex_match(fs::path(backup).filename().string(),
                               std::regex(R"(orvanta-before-client-repair-\d{8}-\d{6}\.db)")));
  EXPECT_EQ(fs::path(backup).parent_path(), app.data_dir());
  // The copy still holds the clients, so it was taken before the deletion.
  EXPECT_THAT(test::clients_in(backup), testing::IsSupersetOf({"Ali", "Karim"}));
  Json want = Json::parse(R"({"clientsDeleted":2,"documentsPreserved":2,"deliveryNotesPreserved":1,
    "posSalesPreserved":0,"clientMappingsDeleted":1,"clientQueueEntriesDeleted":2,"clientConflictsDeleted":1,
    "marketplaceOrdersAnonymized":1,"syncDiagnosticsCleared":2,"visibleClientsAfter":0,"quickCheck":"ok",
    "foreignKeyViolations":0})");
  // How many entries the inserts queued depends on the triggers, so the count read before the
  // purge is used. Assigning to an existing key keeps its place, which the comparison as text
  // needs.
  want["clientQueueEntriesDeleted"] = client_entries;
  Json got = r;
  got.erase("backupPath");
  EXPECT_EQ(dump_json(got), dump_json(want));

  // One client is left: the other system client, 22, is removed too, though `clientsDeleted`
  // counts just the two ordinary ones. In SQL a NULL makes the whole concatenation NULL, so this
  // also shows that the four columns are filled.
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT contact_name || '|' || is_system || '|' || external_key || '|' || remote_source "
                           "FROM clients"),
            std::vector<std::string>{"Historique client supprimé|1|system-deleted-client-history|system"});
  const int64_t history = sql_int(app, "SELECT id FROM clients");
  EXPECT_EQ(sql_int(app, fmt::format("SELECT COUNT(*) FROM documents WHERE client_id={}", history)), 2);
  EXPECT_EQ(sql_int(app, fmt::format("SELECT COUNT(*) FROM delivery_notes WHERE client_id={}", history)), 1);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM remote_mappings"), 1);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM client_remote_identities"), 0);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM sync_conflicts"), 1);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='client'"), 0);
  // Moving the documents and the delivery note to the history client changes their rows, but must
  // queue nothing for sync.
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type<>'client'"), queued_before);
  EXPECT_EQ(sql_text(app, "SELECT customer_json FROM marketplace_orders WHERE remote_id='o1'"), "{}");
  EXPECT_EQ(sql_text(app, "SELECT customer_remote_id FROM marketplace_orders WHERE remote_id='o1'"), "<null>");
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM sync_state WHERE key LIKE 'last_sync_%'"), 0);
  // The flag must be back at 0; left at 1, later changes would no longer reach the queue.
  EXPECT_EQ(sql_text(app, "SELECT value FROM sync_runtime WHERE key='suppress_outbox'"), "0");
  EXPECT_EQ(sql_text(app, "SELECT reference FROM audit_events WHERE action='purge_all' AND module='clients'"),
            "2 clients supprimés");
  EXPECT_EQ(test::sql_rows(app,
                           "SELECT repair_code || '|' || status || '|' || affected_rows || '|' || backup_path "
                           "FROM data_repair_runs"),
            std::vector<std::string>{"purge-all-clients-1.0.7|completed|2|" + backup});
  // The stored report is the answer as given, `backupPath` included.
  EXPECT_EQ(sql_text(app, "SELECT report_json FROM data_repair_runs"), dump_json(r));
  // A purge never shows as the last client repair.
  EXPECT_EQ(report()["lastRepairStatus"], nullptr);

  // A second purge reuses the history client and counts only what came since.
  sleep(1);
  exec_sql(app, "INSERT INTO clients (contact_name) VALUES ('Nouveau')");
  // The names of the copies go down to the second, so the pause above gives this purge's copy a
  // name of its own.
  Json again = app.ok("purge_all_clients");
  EXPECT_EQ(again["clientsDeleted"], 1);
  // The documents already belong to the history client, so none has to be moved this time.
  EXPECT_EQ(again["documentsPreserved"], 0);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM clients"), 1);
  EXPECT_EQ(sql_int(app, "SELECT id FROM clients"), history);
}

TEST_F(Purge, TheGateComesFirst) {
  test::sign_in_subaccount(app, R"(["clients.view"])");
  EXPECT_EQ(app.error("purge_all_clients"), denied("clients.purge"));
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM data_repair_runs"), 0);
}

TEST_F(Purge, AFailureInsideTheBodyIsRolledBack) {
  // The deletion of the clients is made to fail, so the work the purge does in the same
  // transaction has to be undone with it.
  exec_sql(app,
           "CREATE TRIGGER refuse_client_delete BEFORE DELETE ON clients "
           "BEGIN SELECT RAISE(ABORT, 'suppression refusée'); END;");
  EXPECT_EQ(app.error("purge_all_clients"), "Suppression des fiches clients : suppression refusée");
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM clients WHERE is_system=0"), 2);
  // The history client is created inside the transaction, so it disappears with the rollback.
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM clients WHERE external_key='system-deleted-client-history'"), 0);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM documents WHERE client_id=20"), 1);
  EXPECT_EQ(sql_text(app, "SELECT value FROM sync_runtime WHERE key='suppress_outbox'"), "0");
  // The run row outlives the rollback and carries the same message as the answer, so it cannot be
  // part of the transaction that failed.
  EXPECT_EQ(test::sql_rows(app, "SELECT status || '|' || error_message FROM data_repair_runs"),
            std::vector<std::string>{"failed|Suppression des fiches clients : suppression refusée"});
}

// A COMMIT that fails (a deferred foreign key broken by the body) must not leave the one
// connection of the process inside the transaction.
TEST_F(Purge, AFailedCommitIsRolledBackAndLaterWritesStay) {
  // A deferred key is tested at COMMIT, not at the DELETE. The purge knows nothing of `guard_ref`,
  // so its row still points at client 20 and every statement of the body succeeds before the
  // commit fails. SQLite then keeps the transaction open until an explicit ROLLBACK.
  exec_sql(app,
           "CREATE TABLE guard_ref (client_id INTEGER REFERENCES clients(id) DEFERRABLE INITIALLY DEFERRED);"
           "INSERT INTO guard_ref VALUES (20);");
  EXPECT_EQ(app.error("purge_all_clients"), "Validation de la suppression des clients : FOREIGN KEY constraint failed");
  EXPECT_EQ(
      test::sql_rows(app, "SELECT status || '|' || error_message FROM data_repair_runs"),
      std::vector<std::string>{"failed|Validation de la suppression des clients : FOREIGN KEY constraint failed"});
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM clients WHERE is_system=0"), 2);
  EXPECT_EQ(sql_text(app, "SELECT value FROM sync_runtime WHERE key='suppress_outbox'"), "0");
  // Inside a leftover transaction this would still answer with success, but the row would not be
  // committed; the check on the database file below tells the two apart.
  app.ok("create_client", {{"input", {{"contactName", "Après l'échec"}}}});
  const fs::path dir = app.data_dir();
  // Backups work again: no transaction is left open.
  test::TempDir out;
  EXPECT_TRUE(app.call("backup_database", {{"directory", out.path().string()}}).contains("ok"));
  // The names are read from the file by its path, where an uncommitted client would not show.
  EXPECT_THAT(test::clients_in(dir / "orvanta.db"), testing::Contains("Après l'échec"));
}

}  // namespace
}  // namespace orv
