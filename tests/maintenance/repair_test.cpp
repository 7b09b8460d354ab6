// The client sync repair on a fixture written directly: a merged web client, marketplace orders
// matched by mapping and by contact, invoices rebuilt by line totals, by unit prices or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "files_test_util.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using test::denied;
using test::exec_sql;
using test::sql_int;
using test::sql_rows;
using test::sql_text;

// Client 30 is the one restorable case: archived, merged into 31 and still mapped to
// marketplace:417. Client 32 is archived without a mapping and has to stay so. The `order`
// mappings tie documents 1 to 4 to orders o1 to o4 by number. The script runs with the outbox off,
// so the queue count taken by a test is not filled by these rows.
constexpr std::string_view kFixture = R"sql(
UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox';
INSERT INTO items (id, designation) VALUES (1, 'Filtre');
INSERT INTO clients (id, contact_name, email, phone) VALUES (31, 'Actif A', 'a@x.dz', '+0555 12-34-56');
INSERT INTO clients (id, contact_name, remote_source, remote_id, archived_at, merged_into_id)
VALUES (30, 'Web fusionné', '', NULL, '2026-01-01 00:00:00', 31),
       (32, 'Archivé sans lien', NULL, NULL, '2026-01-01 00:00:00', NULL);
UPDATE clients SET updated_at='2025-06-01 00:00:00' WHERE id=30;
INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES
  ('client', 30, 'marketplace:417'), ('item', 1, 'p1'),
  ('order', 1, 'o1'), ('order', 2, 'o2'), ('order', 3, 'o3'), ('order', 4, 'o4');
INSERT INTO documents (id, doc_type, number, client_id, issue_date, subtotal_ht, total_ttc) VALUES
  (1, 'invoice', 'MX-FAC-1', 32, '2026-01-01', 1, 1), (2, 'invoice', 'MX-FAC-2', 32, '2026-01-01', 1, 1),
  (3, 'invoice', 'MX-FAC-3', 32, '2026-01-01', 7, 7), (4, 'quote', 'MX-DEV-4', 31, '2026-01-01', 0, 0);
INSERT INTO document_lines (document_id, designation, line_total_ht, line_total_ttc) VALUES
  (1, 'ancienne', 1, 1), (3, 'intacte', 7, 7);
INSERT INTO marketplace_orders (id, remote_id, customer_remote_id, customer_json, shipping_address_json,
                                subtotal, tax, shipping, discount, total) VALUES
  (1, 'o1', '417', '{}', '{}', 300, 57, 10, 5, 362),
  (2, 'o2', NULL, '"{\"email\":\" A@X.dz \",\"phone\":\"555 123 456\"}"', '{}', 50, 10, 0, 0, 60),
  (3, 'o3', NULL, 'pas du json', '{"email":"personne@x.dz","phone":12}', 40, 0, 0, 0, 40),
  (4, 'o4', '417', '{}', '{}', 0, 0, 0, 0, 0);
INSERT INTO marketplace_order_lines (marketplace_order_id, remote_product_id, name, quantity, unit_price, tax, total)
VALUES (1, 'p1', 'Filtre', 2, 50, 19, 100), (1, NULL, 'Bougie', 1, 200, 38, 200),
       (2, 'inconnu', 'Courroie', 0, 20, 0, 999), (2, NULL, 'Joint', 3, 30, -1, 1),
       (3, NULL, 'Plaquette', 1, 1, 0, 1);
UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox';
)sql";

class Repair : public test::PartiesTest {
 protected:
  void SetUp() override { exec_sql(app, kFixture); }
  // Returns the whole answer, with its `ok` or `error` key, so that one helper serves both the
  // successful and the refused repairs.
  Json repair() { return app.call("repair_client_sync_incident", {{"preview", false}}); }
};

TEST_F(Repair, PreviewCountsAndWritesNothing) {
  const std::string before = dump_json(Json(sql_rows(app, "SELECT * FROM clients")));
  // The counts of work done stay at 0, while the restorable client 30 is still included in the two
  // remaining archived ones. `backupPath` is null because a preview makes no copy.
  EXPECT_EQ(dump_json(app.ok("repair_client_sync_incident", {{"preview", true}})),
            R"({"preview":true,"backupPath":null,"restorableClients":1,"restoredClients":0,"identityKeysAssigned":0,)"
            R"("documentsReassigned":0,"financialDocumentsRepaired":0,"ambiguousDocuments":0,)"
            R"("remainingArchivedClients":2,"quickCheck":"ok","foreignKeyViolations":0})");
  EXPECT_EQ(dump_json(Json(sql_rows(app, "SELECT * FROM clients"))), before);
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM data_repair_runs"), 0);
}

TEST_F(Repair, GatesApplyByMode) {
  test::sign_in_subaccount(app, R"(["data_health.view"])");
  EXPECT_TRUE(app.call("repair_client_sync_incident", {{"preview", true}}).contains("ok"));
  EXPECT_EQ(repair(), Json({{"error", denied("data_health.repair")}}));
  // The two permissions are independent: the right to repair does not include the right to
  // preview.
  test::sign_in_subaccount(app, R"(["data_health.repair"])");
  EXPECT_EQ(app.error("repair_client_sync_incident", {{"preview", true}}), denied("data_health.view"));
}

TEST_F(Repair, RefusedWhenNothingIsRestorableOrTheFileIsUnhealthy) {
  exec_sql(app,
           "PRAGMA foreign_keys=OFF; INSERT INTO documents (doc_type, number, client_id, issue_date) "
           "VALUES ('invoice', 'F-9', 4242, '2026-01-01'); PRAGMA foreign_keys=ON;");
  // The preview still answers on a damaged file and reports the violation; the refusal concerns
  // the real run.
  EXPECT_EQ(app.ok("repair_client_sync_incident", {{"preview", true}})["foreignKeyViolations"], 1);
  EXPECT_EQ(repair(), Json({{"error", "La base doit être saine avant une réparation. Lancez d'abord le diagnostic."}}));
  // The broken document goes first, so that the file is healthy and the second refusal has another
  // cause. Client 30 is still archived and merged, but without its mapping it no longer counts as
  // restorable.
  exec_sql(app, "DELETE FROM documents WHERE number='F-9'; DELETE FROM remote_mappings WHERE entity_type='client'");
  EXPECT_EQ(repair(), Json({{"error", "Aucun client fusionné par l'ancienne synchronisation n'a été détecté."}}));
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM data_repair_runs"), 0);
  for (const auto& name : test::names_in(app.data_dir())) EXPECT_FALSE(name.starts_with("orvanta-before-client"));
}

TEST_F(Repair, RestoresRelinksAndRebuildsExactly) {
  // Read before the repair, since the rewritten clients, documents and lines must leave the queue
  // at this size.
  const int64_t queued = sql_int(app, "SELECT COUNT(*) FROM sync_queue");
  Json answer = repair();
  ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
  Json r = answer["ok"];
  const std::string backup = r["backupPath"].get<std::string>();
  r.erase("backupPath");
  // Documents 1, 2 and 4 change client; 1 and 2 get their lines rebuilt; 3 is the ambiguous one.
  // Document 4 moves, but its order has no lines and no amounts, so it counts as neither repaired
  // nor ambiguous. Client 32 is the one left archived.
  EXPECT_EQ(dump_json(r), R"({"preview":false,"restorableClients":1,"restoredClients":1,"identityKeysAssigned":1,)"
                          R"("documentsReassigned":3,"financialDocumentsRepaired":2,"ambiguousDocuments":1,)"
                          R"("remainingArchivedClients":1,"quickCheck":"ok","foreignKeyViolations":0})");
  // Source and id both come from the mapping marketplace:417, replacing the empty source and the
  // missing id. The archive date and the merge link are cleared together.
  EXPECT_EQ(sql_rows(app,
                     "SELECT identity_key || '|' || remote_source || '|' || remote_id || '|' || "
                     "COALESCE(archived_at,'-') || '|' || COALESCE(merged_into_id,'-') FROM clients WHERE id=30"),
            std::vector<std::string>{"marketplace:417|marketplace|417|-|-"});
  // Orders 1 and 4 name customer 417, hence client 30. Order 2 has no customer id and its JSON is
  // itself encoded as a string; the email matches client 31 once trimmed and lowercased, and the
  // phone differs by punctuation and a leading zero. Order 3 has unreadable customer data and an
  // unknown email, so document 3 keeps client 32.
  EXPECT_EQ(sql_rows(app, "SELECT id || ':' || client_id FROM documents ORDER BY id"),
            (std::vector<std::string>{"1:30", "2:31", "3:32", "4:30"}));
  // Order 1's line totals, 100 + 200, equal its subtotal of 300 and are used. Order 2's give 999 +
  // 1 against 50, but its unit prices, 20 + 30, fit and are taken as line amounts: 30 over 3
  // pieces is 10 each, and the zero quantity becomes 0.01, hence 2000. The rate of 20 is the
  // order's tax of 10 on 50. Neither reading gives order 3's subtotal of 40, so its document keeps
  // its line.
  EXPECT_EQ(
      sql_rows(app,
               "SELECT document_id || '|' || position || '|' || COALESCE(item_id,'-') || '|' || designation "
               "|| '|' || quantity || '|' || unit_price_ht || '|' || tax_rate || '|' || line_total_ht || "
               "'|' || line_total_ttc FROM document_lines ORDER BY document_id, position"),
      (std::vector<std::string>{"1|0|1|Filtre|2.0|50.0|19.0|100.0|119.0", "1|1|-|Bougie|1.0|200.0|19.0|200.0|238.0",
                                "2|0|-|Courroie|0.01|2000.0|20.0|20.0|24.0", "2|1|-|Joint|3.0|10.0|20.0|30.0|36.0",
                                "3|0|-|intacte|1.0|0.0|0.0|7.0|7.0"}));
  // The invoice takes over the order's amounts: 300 + 57 + 10 - 5 = 362. Document 3 keeps its 7,
  // since amounts that do not match its lines would make it inconsistent.
  EXPECT_EQ(sql_rows(app,
                     "SELECT subtotal_ht || '|' || tax_total || '|' || shipping_total || '|' || discount_total "
                     "|| '|' || total_ttc FROM documents WHERE id IN (1,3) ORDER BY id"),
            (std::vector<std::string>{"300.0|57.0|10.0|5.0|362.0", "7.0|0.0|0.0|0.0|7.0"}));
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM sync_queue"), queued);  // nothing rewritten is queued
  EXPECT_EQ(sql_text(app, "SELECT value FROM sync_runtime WHERE key='suppress_outbox'"), "0");
  EXPECT_EQ(sql_rows(app,
                     "SELECT repair_code || '|' || status || '|' || affected_rows || '|' || backup_path "
                     "FROM data_repair_runs"),
            std::vector<std::string>{"client-sync-merge-1.0.6|completed|1|" + backup});
  EXPECT_EQ(sql_text(app, "SELECT report_json FROM data_repair_runs"), dump_json(answer["ok"]));
  {
    auto copy = db::Connection::open_existing(backup);  // taken before any change
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy->query_value<int64_t>("SELECT client_id FROM documents WHERE id=1"), 32);
    EXPECT_EQ(*copy->query_value<int64_t>("SELECT COUNT(*) FROM clients WHERE id=30 AND archived_at IS NOT NULL"), 1);
  }
  EXPECT_EQ(app.ok("run_data_health_check")["lastRepairStatus"], "completed");
  // Client 30 is active again, so a second run finds nothing to restore and is refused.
  EXPECT_EQ(repair(), Json({{"error", "Aucun client fusionné par l'ancienne synchronisation n'a été détecté."}}));
}

// The local clients were merged into a web client that already holds the customer's identity key
// (and an archived client holds another mapped key): the recommended repair completes, each holder
// keeps its key and the restored clients come back without it, with the counts as always.
TEST_F(Repair, AnIdentityKeyHeldByAnotherClientStaysWithItsHolder) {
  // Client 31 already holds the key that client 30's mapping leads to, and the archived client 33
  // holds the one for client 40. Client 33 has no mapping, so it is not itself restorable.
  std::string sql =
      "UPDATE clients SET identity_key='marketplace:417', client_scope='web' WHERE id=31;"
      "INSERT INTO clients (id, contact_name, identity_key, archived_at) "
      "VALUES (33, 'Archivé avec clé', 'marketplace:418', '2026-01-01 00:00:00');";
  // Ten more merged clients bring the restorable count to 11, past the 10 that trigger the
  // recommendation, while the table stays under 20 clients. Client 40 is mapped to 418, the key
  // already held by 33; the others get 460 + id, so 41 leads to marketplace:501.
  for (int id = 40; id < 50; ++id) {
    sql += fmt::format(
        "INSERT INTO clients (id, contact_name, archived_at, merged_into_id) VALUES ({0}, 'Fusionné {0}', "
        "'2026-01-01 00:00:00', 31); INSERT INTO remote_mappings (entity_type, local_id, remote_id) "
        "VALUES ('client', {0}, 'marketplace:{1}');",
        id, id == 40 ? 418 : 460 + id);
  }
  exec_sql(app, sql);
  EXPECT_EQ(app.ok("run_data_health_check")["repairRecommended"], true);

  Json answer = repair();
  ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
  Json r = answer["ok"];
  r.erase("backupPath");
  // `identityKeysAssigned` is 11 although clients 30 and 40 end up without a key, so it must not
  // be read as the number of keys stored. Clients 32 and 33 remain archived.
  EXPECT_EQ(dump_json(r), R"({"preview":false,"restorableClients":11,"restoredClients":11,"identityKeysAssigned":11,)"
                          R"("documentsReassigned":3,"financialDocumentsRepaired":2,"ambiguousDocuments":1,)"
                          R"("remainingArchivedClients":2,"quickCheck":"ok","foreignKeyViolations":0})");
  EXPECT_EQ(
      sql_rows(app,
               "SELECT id || ':' || COALESCE(identity_key, '-') FROM clients "
               "WHERE id IN (30, 31, 33, 40, 41) ORDER BY id"),
      (std::vector<std::string>{"30:-", "31:marketplace:417", "33:marketplace:418", "40:-", "41:marketplace:501"}));
  // Clients 30 and 40 to 49, with or without a key, have lost both the archive date and the merge
  // link.
  EXPECT_EQ(sql_int(app,
                    "SELECT COUNT(*) FROM clients WHERE (id = 30 OR id BETWEEN 40 AND 49) "
                    "AND archived_at IS NULL AND merged_into_id IS NULL"),
            11);
  const Json health = app.ok("run_data_health_check");
  EXPECT_EQ(health["repairRecommended"], false);
  EXPECT_EQ(health["lastRepairStatus"], "completed");
  int copies = 0;
  for (const auto& name : test::names_in(app.data_dir())) copies += name.starts_with("orvanta-before-client") ? 1 : 0;
  EXPECT_EQ(copies, 1);
}

TEST_F(Repair, AFailureInsideTheBodyRollsEverythingBack) {
  // The trigger refuses lines for document 2 alone, so client 30 and document 1, which it does not
  // touch, show whether the rest of the repair is undone as well.
  exec_sql(app,
           "CREATE TRIGGER refuse_rebuild BEFORE INSERT ON document_lines WHEN NEW.document_id=2 "
           "BEGIN SELECT RAISE(ABORT, 'ligne refusée'); END;");
  EXPECT_EQ(repair(), Json({{"error", "Reconstruction des lignes du document 2 : ligne refusée"}}));
  EXPECT_EQ(sql_int(app, "SELECT COUNT(*) FROM clients WHERE id=30 AND archived_at IS NOT NULL"), 1);
  EXPECT_EQ(sql_int(app, "SELECT client_id FROM documents WHERE id=1"), 32);
  EXPECT_EQ(sql_text(app, "SELECT value FROM sync_runtime WHERE key='suppress_outbox'"), "0");
  // The failed run stays on record after the rollback, with the message given to the caller.
  EXPECT_EQ(sql_rows(app, "SELECT status || '|' || error_message FROM data_repair_runs"),
            std::vector<std::string>{"failed|Reconstruction des lignes du document 2 : ligne refusée"});
}

}  // namespace
}  // namespace orv
