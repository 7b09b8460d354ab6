// Restore staging: the chosen file's checks against the gate, the safety copy, the staged file,
// and the next start that switches it in.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/connection.h"
#include "files_test_util.h"
#include "support/refused_restores.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using test::clients_in;
using test::denied;
using test::names_in;
using test::sql_int;

void run_sql(const fs::path& file, std::string_view sql) {
  auto conn = db::Connection::open(file);
  ASSERT_TRUE(conn) << conn.error();
  auto r = conn->exec(sql);
  ASSERT_TRUE(r) << r.error();
}

Json client(const std::string& name) { return Json{{"input", {{"contactName", name}}}}; }

std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The client names the running program lists, in its order.
std::vector<std::string> clients_in_app(test::TestApp& app) {
  std::vector<std::string> names;
  for (const Json& c : app.ok("list_clients")) names.push_back(c.value("contactName", ""));
  return names;
}

// A live application, and beside it a sound backup of another database holding one client.
class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<test::TestApp>(test::copy_of_template(data.path()));
    app->ok("create_client", client("Client actuel"));
    {
      test::TestApp other(test::copy_of_template(source_dir.path()));
      other.ok("create_client", client("Client restauré"));
    }
    backup = source_dir.path() / "orvanta.db";
    data_files = names_in(data.path());
  }

  // The backup is another database's: this computer replaces the one that wrote it.
  Json restore(const fs::path& path) {
    return app->call("restore_database",
                     {{"backupPath", path.string()}, {"computerRole", "replace"}, {"continueFrom", 1}});
  }
  std::string refusal(const fs::path& path) {
    Json a = restore(path);
    EXPECT_TRUE(a.contains("error")) << dump_json(a);
    return a.value("error", "");
  }
  // The search data the backup's own program names out of step, and the live one's.
  void expect_out_of_step(const Json& in_backup) {
    {
      test::TestApp other(source_dir.path());
      EXPECT_EQ(other.ok("run_data_health_check")["searchIndexesOutOfStep"], in_backup);
    }
    EXPECT_THAT(app->ok("run_data_health_check")["searchIndexesOutOfStep"], testing::IsEmpty());
  }
  // The backup restored, and the program started again on it.
  void restore_and_restart() {
    ASSERT_TRUE(restore(backup).contains("ok"));
    app.reset();
    app = std::make_unique<test::TestApp>(data.path());
  }
  // A refusal leaves the data folder exactly as it was: no safety copy, nothing staged.
  void expect_nothing_written() { EXPECT_EQ(names_in(data.path()), data_files); }

  test::TempDir data, source_dir, elsewhere;
  std::unique_ptr<test::TestApp> app;
  fs::path backup;
  std::vector<std::string> data_files;
};

TEST_F(Restore, BadNamesFoldersAndMissingFilesAreRefused) {
  const std::string text = "Sélectionnez une sauvegarde .db valide.";
  fs::create_directory(elsewhere.path() / "dossier.db");
  for (const char* name : {"copie.DB", "copie.Db", "copie.db.bak", "copie.sqlite", "sans-extension", ".db"}) {
    fs::copy_file(backup, elsewhere.path() / name);
  }
  for (const char* name :
       {"copie.DB", "copie.Db", "copie.db.bak", "copie.sqlite", "sans-extension", ".db", "dossier.db", "absente.db"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(refusal(elsewhere.path() / name), text);
  }
  EXPECT_FALSE(fs::exists(elsewhere.path() / "absente.db"));  // nothing is created
  expect_nothing_written();
}

TEST_F(Restore, TheLiveFileIsRefusedUnderEverySpelling) {
  const fs::path live = data.path() / "orvanta.db";
  fs::create_symlink(live, elsewhere.path() / "lien.db");
  fs::create_hard_link(live, elsewhere.path() / "dur.db");
  fs::create_directory(data.path() / "sous");
  const std::vector<fs::path> spellings = {live, elsewhere.path() / "lien.db", elsewhere.path() / "dur.db",
                                           data.path() / "sous" / ".." / "orvanta.db",
                                           data.path() / "." / "orvanta.db"};
  for (const fs::path& p : spellings) {
    SCOPED_TRACE(p);
    EXPECT_EQ(refusal(p), "Choisissez un fichier de sauvegarde, pas la base actuellement ouverte.");
  }
  fs::remove(data.path() / "sous");
  expect_nothing_written();
}

TEST_F(Restore, EachValidationFailureHasItsTextAndComesBeforeTheGate) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"plus-recent.db", [](const fs::path& f) { run_sql(f, "PRAGMA user_version = 110"); },
       "Cette sauvegarde utilise le schéma 110, plus récent que celui pris en charge (109)."},
      {"incomplete.db", [](const fs::path& f) { run_sql(f, "DROP TABLE app_settings"); },
       "Ce fichier n'est pas une sauvegarde MiravexBelvano complète."},
      {"orphelins.db",
       [](const fs::path& f) {
         run_sql(f,
                 "PRAGMA foreign_keys = OFF; INSERT INTO documents (doc_type, number, client_id, issue_date) "
                 "VALUES ('invoice', 'X-1', 9999, '2026-01-01'), ('invoice', 'X-2', 9998, '2026-01-01');");
       },
       "La sauvegarde contient 2 violation(s) de clés étrangères."},
      {"texte.db", [](const fs::path& f) { std::ofstream(f, std::ios::trunc) << std::string(4096, 'z'); },
       "Contrôle d'intégrité de la sauvegarde : file is not a database"},
      {"vide.db", [](const fs::path& f) { std::ofstream(f, std::ios::trunc); },
       "Ce fichier n'est pas une sauvegarde MiravexBelvano complète."},
  };
  // A sub-account without the right sees the validation's text first: the gate comes after it.
  test::sign_in_subaccount(*app, R"(["clients.view"])");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = elsewhere.path() / c.name;
    fs::copy_file(backup, file);
    c.make(file);
    EXPECT_EQ(refusal(file), c.text);
  }
  EXPECT_EQ(refusal(backup), denied("backup.restore"));  // a sound file reaches the gate
  expect_nothing_written();
}

TEST_F(Restore, ASoundFileIsStagedBesideASafetyCopyAndSwitchedInAtTheNextStart) {
  Json answer = restore(backup);
  ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
  const Json& r = answer["ok"];
  const fs::path staged = data.path() / "orvanta.restore-pending.db";
  EXPECT_EQ(r["pendingPath"], staged.string());
  EXPECT_EQ(r["sourceSchemaVersion"], 109);
  EXPECT_EQ(r["restartRequired"], true);
  EXPECT_EQ(dump_json(r).substr(0, 15), R"({"pendingPath":)");
  const fs::path safety = r["safetyBackupPath"].get<std::string>();
  EXPECT_EQ(safety.parent_path(), data.path());
  EXPECT_TRUE(std::regex_match(safety.filename().string(), std::regex(R"(orvanta-backup-\d{8}-\d{6}\.db)")));
  EXPECT_THAT(clients_in(safety), testing::Contains("Client actuel"));
  EXPECT_FALSE(fs::exists(data.path() / "orvanta.restore-pending.tmp"));
  EXPECT_THAT(clients_in(staged), testing::Contains("Client restauré"));
  EXPECT_EQ(app->ok("get_backup_settings")["lastBackupAt"], nullptr);  // the safety copy is no backup

  // Until the restart the live database is the one in use, and what is written now is kept aside.
  app->ok("create_client", client("Vente après la restauration"));
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM clients WHERE contact_name='Client restauré'"), 0);
  app.reset();

  test::TestApp restarted(data.path());
  EXPECT_EQ(sql_int(restarted, "SELECT COUNT(*) FROM clients WHERE contact_name='Client restauré'"), 1);
  EXPECT_EQ(sql_int(restarted, "SELECT COUNT(*) FROM clients WHERE contact_name='Client actuel'"), 0);
  EXPECT_FALSE(fs::exists(staged));
  std::vector<fs::path> set_aside;
  for (const auto& e : fs::directory_iterator(data.path())) {
    if (e.path().filename().string().starts_with("orvanta-before-restore-switch-")) set_aside.push_back(e.path());
  }
  ASSERT_EQ(set_aside.size(), 1u);
  EXPECT_THAT(clients_in(set_aside[0]), testing::IsSupersetOf({"Client actuel", "Vente après la restauration"}));
}

// The names of the triggers, views and indexes a database file holds, sorted.
std::vector<std::string> schema_objects_in(const fs::path& file) {
  auto conn = db::Connection::open_existing(file);
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto names = conn->query_all(
      "SELECT type || ' ' || name FROM sqlite_master WHERE type IN ('trigger','view','index') ORDER BY 1",
      [](const db::Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(names) << names.error();
  return names.value_or(std::vector<std::string>{});
}

// Another window on the data folder would go on writing to the live file after this one restarts
// and its writes would be lost: the restore is refused while it is open. A restore staged before
// a second window started is never switched in behind that window's back: the second start keeps
// it aside, and the later lone start does not bring it back days later.
TEST_F(Restore, ASecondWindowOnTheDataFolder) {
  {
    test::TestApp second(data.path());
    EXPECT_EQ(refusal(backup),
              "Une autre fenêtre de MiravexBelvano utilise ce dossier de données : fermez-la avant de restaurer.");
    expect_nothing_written();
    EXPECT_TRUE(second.call("create_client", client("Depuis la seconde fenêtre")).contains("ok"));
  }
  ASSERT_TRUE(restore(backup).contains("ok"));
  const fs::path staged = data.path() / "orvanta.restore-pending.db";
  ASSERT_TRUE(fs::exists(staged));
  {
    testing::internal::CaptureStderr();
    test::TestApp second(data.path());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, testing::HasSubstr("[Orvanta] restauration préparée refusée : une autre instance utilise le "
                                        "dossier de données (fichier conservé : "));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_TRUE(second.call("create_client", client("Enregistré ensuite")).contains("ok"));
  }
  app.reset();
  test::TestApp later(data.path());
  EXPECT_THAT(clients_in_app(later),
              testing::IsSupersetOf({"Client actuel", "Depuis la seconde fenêtre", "Enregistré ensuite"}));
  EXPECT_THAT(clients_in_app(later), testing::Not(testing::Contains("Client restauré")));
  const auto refused = std::count_if(fs::directory_iterator(data.path()), fs::directory_iterator(), [](const auto& e) {
    return e.path().filename().string().starts_with("orvanta.restore-refused-");
  });
  EXPECT_EQ(refused, 1);
}

// A backup carrying triggers, a view and an index of its own (one trigger empties the audit log,
// one clears the sub-account's keys): they are dropped from the copy before it is staged, and
// said on the error output; the program's own objects all stay.
TEST_F(Restore, SchemaObjectsTheProgramDoesNotDefineAreDroppedFromTheCopy) {
  const auto own = schema_objects_in(backup);
  run_sql(backup,
          "CREATE TRIGGER vide_audit AFTER INSERT ON clients BEGIN DELETE FROM audit_events; END;"
          "CREATE TRIGGER \"efface \"\"cles\"\"\" AFTER INSERT ON audit_events BEGIN "
          "  DELETE FROM sync_state WHERE key LIKE 'sub%'; END;"
          "CREATE VIEW vue_clients AS SELECT id FROM clients;"
          "CREATE INDEX idx_notes_etrangeres ON clients(notes);");
  testing::internal::CaptureStderr();
  const Json answer = restore(backup);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
  const fs::path staged = answer["ok"]["pendingPath"].get<std::string>();
  EXPECT_EQ(schema_objects_in(staged), own);
  EXPECT_THAT(log, testing::HasSubstr("[Orvanta] restauration : objets inconnus du programme retirés de la copie : "
                                      "trigger efface \"cles\", trigger vide_audit, view vue_clients, "
                                      "index idx_notes_etrangeres\n"));
  app.reset();
  test::TestApp restarted(data.path());
  EXPECT_EQ(schema_objects_in(data.path() / "orvanta.db"), own);
}

TEST_F(Restore, ASecondRestoreReplacesTheFirst) {
  ASSERT_TRUE(restore(backup).contains("ok"));
  run_sql(backup, "INSERT INTO clients (contact_name) VALUES ('Deuxième choix')");
  sleep(1);  // safety copies are named to the second
  ASSERT_TRUE(restore(backup).contains("ok"));
  EXPECT_THAT(clients_in(data.path() / "orvanta.restore-pending.db"), testing::Contains("Deuxième choix"));
  int safety = 0;
  for (const auto& name : names_in(data.path())) safety += name.starts_with("orvanta-backup-") ? 1 : 0;
  EXPECT_EQ(safety, 2);
}

// A restore's safety copy never fails for its name: when the copies of this second and the next
// few are already there (a backup, or another restore, a moment before), it takes "-2" after the
// stamp, and the restore goes on.
TEST_F(Restore, ASafetyCopyFindingItsNameTakenTakesTheNextOne) {
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 10; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    fs::copy_file(backup, data.path() / fmt::format("orvanta-backup-{}.db", stamp));
  }
  const Json staged = restore(backup);
  ASSERT_TRUE(staged.contains("ok")) << dump_json(staged);
  const std::string safety = staged["ok"].value("safetyBackupPath", "");
  EXPECT_THAT(safety, testing::MatchesRegex(".*/orvanta-backup-[0-9]{8}-[0-9]{6}-2\\.db"));
  EXPECT_THAT(clients_in(safety), testing::Contains("Client actuel"));
}

// Files that pass every check of a backup but that the program's own open refuses: the restore
// answers the refusing step's text and stages nothing, the chosen file stays as it was, and the
// shop goes on working on its data, now and after a restart.
TEST_F(Restore, AFileThatTheOpenRefusesIsNeverStaged) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> make;
    std::string text;
  };
  const std::vector<Case> cases = {
      // Its documents table lacks a column every release had: named, in place of SQLite's words.
      {"autre-logiciel.db", [](const fs::path& f) { test::write_foreign_tables(f); },
       "La table documents de cette sauvegarde n'a pas la définition attendue."},
      {"sku-en-double.db",
       [this](const fs::path& f) {
         fs::copy_file(backup, f);
         test::share_one_sku(f);
       },
       "Validation du fichier de restauration : Erreur lors de l'initialisation du schéma : UNIQUE constraint "
       "failed: item_variants.sku"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = elsewhere.path() / c.name;
    c.make(file);
    const std::string chosen_before = bytes_of(file);
    EXPECT_EQ(refusal(file), c.text);
    EXPECT_EQ(bytes_of(file), chosen_before);
    // Only the safety copy, which is written before the copy is tried, stays in the data folder.
    for (const std::string& name : names_in(data.path())) {
      if (name.starts_with("orvanta-backup-")) {
        fs::remove(data.path() / name);
      } else {
        EXPECT_THAT(data_files, testing::Contains(name));
      }
    }
  }
  EXPECT_THAT(clients_in_app(*app), testing::ElementsAre("Client actuel"));
  app.reset();
  test::TestApp restarted(data.path());
  EXPECT_EQ(restarted.ok("get_startup_status"), (Json{{"databaseReady", true}, {"databaseError", nullptr}}));
  EXPECT_THAT(clients_in_app(restarted), testing::ElementsAre("Client actuel"));
  EXPECT_TRUE(restarted.call("create_client", client("Après le refus")).contains("ok"));
}

// The staged file damaged after staging (a disk fault): the next start keeps it aside and goes on
// with the live database, which still holds what was written since the restore.
TEST_F(Restore, AStagedFileDamagedAfterStagingLeavesTheLiveDatabaseInUse) {
  ASSERT_TRUE(restore(backup).contains("ok"));
  app->ok("create_client", client("Vente après la restauration"));
  app.reset();
  test::overwrite_middle_page(data.path() / "orvanta.restore-pending.db");

  test::TestApp restarted(data.path());
  EXPECT_EQ(restarted.ok("get_startup_status"), (Json{{"databaseReady", true}, {"databaseError", nullptr}}));
  EXPECT_THAT(clients_in_app(restarted), testing::ElementsAre("Client actuel", "Vente après la restauration"));
  EXPECT_TRUE(restarted.call("create_client", client("Après le refus")).contains("ok"));
  EXPECT_TRUE(restarted.call("run_data_health_check").contains("ok"));
  int refused = 0, set_aside = 0;
  for (const std::string& name : names_in(data.path())) {
    refused += name.starts_with("orvanta.restore-refused-") ? 1 : 0;
    set_aside += name.starts_with("orvanta-before-restore-switch-") ? 1 : 0;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(set_aside, 0);
  EXPECT_FALSE(fs::exists(data.path() / "orvanta.restore-pending.db"));
}

// The chosen file's last commit still sits in its write-ahead log (the other program has it open):
// the staged file is one self-contained file that holds it.
TEST_F(Restore, ACommitStillInTheChosenFilesLogIsRestored) {
  auto writer = db::Connection::open(backup);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(
      writer->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                   " INSERT INTO clients (contact_name) VALUES ('Dans le journal');"));
  ASSERT_TRUE(fs::exists(backup.string() + "-wal"));
  Json answer = restore(backup);
  ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
  const fs::path staged = data.path() / "orvanta.restore-pending.db";
  EXPECT_FALSE(fs::exists(staged.string() + "-wal"));
  test::TempDir alone;  // the staged file alone, without any companion
  fs::copy_file(staged, alone.path() / "seul.db");
  EXPECT_THAT(clients_in(alone.path() / "seul.db"), testing::Contains("Dans le journal"));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Every trigger, view and index of a file with its table and SQL, sorted.
std::vector<std::string> schema_definitions_in(const fs::path& file) {
  auto conn = db::Connection::open_existing(file);
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return {};
  auto rows = conn->query_all(
      "SELECT type || ' ' || name || ' ON ' || tbl_name || ': ' || COALESCE(sql,'') FROM sqlite_master "
      "WHERE type IN ('trigger','view','index') ORDER BY 1",
      [](const db::Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(rows) << rows.error();
  return rows.value_or(std::vector<std::string>{});
}

// What `file`'s triggers, views and indexes lack and have more than `own`; empty when the same.
std::string schema_difference(const fs::path& file, const std::vector<std::string>& own) {
  const auto found = schema_definitions_in(file);
  std::vector<std::string> missing, extra;
  std::set_difference(own.begin(), own.end(), found.begin(), found.end(), std::back_inserter(missing));
  std::set_difference(found.begin(), found.end(), own.begin(), own.end(), std::back_inserter(extra));
  if (missing.empty() && extra.empty()) return "";
  return fmt::format("missing [{}], not the program's [{}]", fmt::join(missing, " | "), fmt::join(extra, " | "));
}

int64_t int_in(const fs::path& file, const std::string& sql) {
  auto conn = db::Connection::open_existing(file);
  EXPECT_TRUE(conn) << conn.error();
  if (!conn) return -1;
  auto v = conn->query_value<int64_t>(sql);
  EXPECT_TRUE(v) << v.error();
  return v.value_or(-1);
}

// Files someone altered: objects under the program's own names with other bodies, a unique index
// swapped for a plain one, identity counters out of bounds. What is staged keeps the file's rows
// and exactly the program's own schema; a counter beyond what the program can count is refused
// with the table's name.
TEST_F(Restore, AnAlteredFileNeverBringsItsOwnRules) {
  const auto own = schema_definitions_in(backup);
  struct Case {
    std::string name;
    std::string sql;
    std::string refusal;                          // empty: restored
    std::function<void(const fs::path&)> check;  // on the staged file
  };
  const std::vector<Case> cases = {
      {"a trigger under an index's name",
       "DROP INDEX idx_clients_name; CREATE TRIGGER idx_clients_name AFTER INSERT ON clients BEGIN "
       "DELETE FROM audit_events; END;",
       "", nullptr},
      {"an outbox trigger that queues nothing",
       "DROP TRIGGER sync_suppliers_insert; CREATE TRIGGER sync_suppliers_insert AFTER INSERT ON suppliers "
       "BEGIN SELECT 1; END;",
       "",
       [](const fs::path& staged) {
         run_sql(staged, "INSERT INTO suppliers(company_name) VALUES('Fournisseur neuf')");
         EXPECT_EQ(int_in(staged, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='supplier' AND local_id="
                                  "(SELECT id FROM suppliers WHERE company_name='Fournisseur neuf')"),
                   1);
       }},
      {"the same trigger with a literal in another case",
       "DROP TRIGGER sync_suppliers_insert; CREATE TRIGGER sync_suppliers_insert AFTER INSERT ON suppliers "
       "BEGIN INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,sync_id) VALUES "
       "('SUPPLIER',NEW.id,'upsert',datetime('now'),lower(hex(randomblob(16)))); END;",
       "", nullptr},
      {"plain indexes where the program's are unique",
       "DROP INDEX idx_cashier_sessions_one_open; CREATE INDEX idx_cashier_sessions_one_open ON "
       "cashier_sessions(cashier_user_id) WHERE status = 'open'; DROP INDEX idx_item_variants_sku; "
       "CREATE INDEX idx_item_variants_sku ON item_variants(sku); DROP INDEX ux_clients_identity_key; "
       "CREATE INDEX ux_clients_identity_key ON clients(identity_key);",
       "", nullptr},
      {"a unique index gone", "DROP INDEX ux_clients_identity_key;", "", nullptr},
      {"a unique index that the rows break",
       "DROP INDEX ux_clients_identity_key; INSERT INTO clients(contact_name, identity_key) VALUES ('Un', 'k'), "
       "('Deux', 'k');",
       "Validation du fichier de restauration : Erreur lors de l'initialisation du schéma : UNIQUE constraint "
       "failed: clients.identity_key",
       nullptr},
      {"a counter below its table's largest id",
       "INSERT INTO clients(contact_name) VALUES ('Deux'), ('Trois'); UPDATE sqlite_sequence SET seq=1 WHERE "
       "name='clients';",
       "",
       [](const fs::path& staged) {
         EXPECT_EQ(int_in(staged, "SELECT seq FROM sqlite_sequence WHERE name='clients'"),
                   int_in(staged, "SELECT MAX(id) FROM clients"));
       }},
      {"a counter at 2^63 - 1", "UPDATE sqlite_sequence SET seq=9223372036854775807 WHERE name='clients';",
       "Validation du fichier de restauration : Le compteur d'identifiants de la table « clients » "
       "(9223372036854775807) dépasse la limite de 2^53 : ce fichier ne peut pas être restauré.",
       nullptr},
      {"a row id beyond 2^53",
       "INSERT INTO clients(id, contact_name) VALUES (9007199254740993, 'Trop loin');",
       "Validation du fichier de restauration : Le compteur d'identifiants de la table « clients » "
       "(9007199254740993) dépasse la limite de 2^53 : ce fichier ne peut pas être restauré.",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Safety copies are named to the second: those of the earlier cases go.
    for (const auto& name : names_in(data.path()))
      if (name.starts_with("orvanta-backup-")) fs::remove(data.path() / name);
    const fs::path file = elsewhere.path() / "altered.db";
    fs::remove(file);
    fs::copy_file(backup, file);
    run_sql(file, c.sql);
    const Json answer = restore(file);
    if (!c.refusal.empty()) {
      EXPECT_EQ(answer.value("error", dump_json(answer)), c.refusal);
      EXPECT_FALSE(fs::exists(data.path() / "orvanta.restore-pending.db"));
      continue;
    }
    ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
    const fs::path staged = answer["ok"]["pendingPath"].get<std::string>();
    EXPECT_EQ(schema_difference(staged, own), "");
    EXPECT_THAT(clients_in(staged), testing::Contains("Client restauré"));
    if (c.check) c.check(staged);
  }
  // The last one staged is switched in: the program's rules hold in the live base.
  for (const auto& name : names_in(data.path()))
    if (name.starts_with("orvanta-backup-")) fs::remove(data.path() / name);
  ASSERT_TRUE(restore(backup).contains("ok"));
  app.reset();
  test::TestApp restarted(data.path());
  EXPECT_EQ(schema_difference(data.path() / "orvanta.db", own), "");
}

// `table` of `file` made again from its own statement as `change` rewrites it, with the rows of
// the columns both statements have, as a hand edit with sqlite3 does it.
void rebuild_table(const fs::path& file, const std::string& table, const std::function<std::string(std::string)>& change) {
  auto conn = db::Connection::open(file);
  ASSERT_TRUE(conn) << conn.error();
  auto sql = conn->query_value<std::string>("SELECT sql FROM sqlite_master WHERE type='table' AND name=?1", table);
  ASSERT_TRUE(sql) << sql.error();
  std::string changed = change(*sql);
  const std::string rebuilt = table + "_rebuilt";
  changed.replace(changed.find(table), table.size(), rebuilt);
  ASSERT_TRUE(conn->exec(changed)) << changed;
  auto columns = conn->query_all(
      "SELECT o.name FROM pragma_table_info(?1) o JOIN pragma_table_info(?2) n ON n.name=o.name",
      [](const db::Row& r) { return r.get<std::string>(0); }, table, rebuilt);
  ASSERT_TRUE(columns) << columns.error();
  const std::string list = fmt::format("{}", fmt::join(*columns, ","));
  auto done = conn->exec(fmt::format(
      "PRAGMA foreign_keys=OFF; PRAGMA legacy_alter_table=ON; BEGIN; INSERT INTO {1}({2}) SELECT {2} FROM {0}; "
      "DROP TABLE {0}; ALTER TABLE {1} RENAME TO {0}; COMMIT;",
      table, rebuilt, list));
  ASSERT_TRUE(done) << done.error();
}

// The statement of a table rewritten in place: for the changes that leave its rows as they are
// stored (a foreign key's action, a default, a CHECK).
std::string rewrite_statement(std::string_view table, std::string_view from, std::string_view to) {
  return fmt::format(
      "PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql=replace(sql, '{1}', '{2}') WHERE type='table' AND "
      "name='{0}'; PRAGMA writable_schema=OFF;",
      table, from, to);
}

std::string replaced(std::string sql, std::string_view from, std::string_view to) {
  const size_t at = sql.find(from);
  EXPECT_NE(at, std::string::npos) << from << " not in " << sql;
  if (at != std::string::npos) sql.replace(at, from.size(), to);
  return sql;
}

// A backup whose tables were redefined by hand keeps the checks it passes (the file is sound,
// its foreign keys hold), so each is refused by the name of the table it changed, and the data
// folder keeps nothing of it. The live base's own report names such a table too.
TEST_F(Restore, AFileWithATableDefinedOtherwiseIsRefusedByTheTablesName) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> alter;
    std::string table;
  };
  const std::vector<Case> cases = {
      {"stock rows erased with their product",
       [](const fs::path& f) {
         run_sql(f, rewrite_statement("stock_items", "REFERENCES items(id) ON DELETE RESTRICT",
                                      "REFERENCES items(id) ON DELETE CASCADE"));
       },
       "stock_items"},
      {"invoices that never take stock",
       [](const fs::path& f) {
         run_sql(f, rewrite_statement("documents", "stock_applied INTEGER NOT NULL DEFAULT 0",
                                      "stock_applied INTEGER NOT NULL DEFAULT 1"));
       },
       "documents"},
      {"user names no longer unique",
       [](const fs::path& f) {
         rebuild_table(f, "users", [](std::string sql) { return replaced(sql, "username TEXT NOT NULL UNIQUE", "username TEXT NOT NULL"); });
       },
       "users"},
      {"a CHECK of its own",
       [](const fs::path& f) {
         run_sql(f, rewrite_statement("clients", "contact_name TEXT NOT NULL",
                                      "contact_name TEXT NOT NULL CHECK (contact_name <> ''Nouveau'')"));
       },
       "clients"},
      {"a NOT NULL column without a default",
       [](const fs::path& f) {
         rebuild_table(f, "suppliers", [](std::string sql) {
           return replaced(sql, "(", "(\n  code_interne TEXT NOT NULL,");
         });
       },
       "suppliers"},
      {"a column removed",
       [](const fs::path& f) {
         rebuild_table(f, "clients", [](std::string sql) { return replaced(sql, "  notes TEXT,\n", ""); });
       },
       "clients"},
      // Columns that one of the program's indexes holds: the index is never built before the
      // table's definition is compared.
      {"the e-mail column removed",
       [](const fs::path& f) {
         rebuild_table(f, "clients", [](std::string sql) { return replaced(sql, "  email TEXT,\n", ""); });
       },
       "clients"},
      {"the phone column removed",
       [](const fs::path& f) {
         rebuild_table(f, "clients", [](std::string sql) { return replaced(sql, "  phone TEXT,\n", ""); });
       },
       "clients"},
      {"clients WITHOUT ROWID",
       [](const fs::path& f) {
         rebuild_table(f, "clients", [](std::string sql) {
           return replaced(sql, "id INTEGER PRIMARY KEY AUTOINCREMENT", "id INTEGER PRIMARY KEY") + " WITHOUT ROWID";
         });
       },
       "clients"},
      {"a generated column",
       [](const fs::path& f) {
         run_sql(f, "ALTER TABLE clients ADD COLUMN nom_majuscule TEXT GENERATED ALWAYS AS (upper(contact_name)) VIRTUAL");
       },
       "clients"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : names_in(data.path()))
      if (name.starts_with("orvanta-backup-")) fs::remove(data.path() / name);
    const fs::path file = elsewhere.path() / "altered.db";
    fs::remove(file);
    fs::copy_file(backup, file);
    c.alter(file);
    EXPECT_EQ(int_in(file, "SELECT COUNT(*) FROM pragma_quick_check WHERE quick_check<>'ok'"), 0);
    EXPECT_EQ(refusal(file), fmt::format("La table {} de cette sauvegarde n'a pas la définition attendue.", c.table));
    EXPECT_FALSE(fs::exists(data.path() / "orvanta.restore-pending.db"));
  }
  // The live base with such a table: the data-health report names it.
  EXPECT_THAT(app->ok("run_data_health_check")["alteredTables"], testing::IsEmpty());
  app.reset();
  run_sql(data.path() / "orvanta.db", rewrite_statement("stock_items", "REFERENCES items(id) ON DELETE RESTRICT",
                                                        "REFERENCES items(id) ON DELETE CASCADE"));
  test::TestApp restarted(data.path());
  EXPECT_EQ(restarted.ok("run_data_health_check")["alteredTables"], Json::array({"stock_items"}));
  // The sound backup itself still restores.
  EXPECT_TRUE(restarted
                  .call("restore_database",
                        {{"backupPath", backup.string()}, {"computerRole", "replace"}, {"continueFrom", 1}})
                  .contains("ok"));
}

// A value of another kind than its column's (a hand edit with sqlite3) would lock the screen that
// lists it: the restore refuses the file by table, row and column, and the data-health report of a
// live base holding one names it the same way.
TEST_F(Restore, AValueOfAnotherKindIsNamedByTableRowAndColumn) {
  run_sql(backup,
          "INSERT INTO items(designation, reference, unit_price_ht) VALUES ('Disque ventilé XR', 'DSQ-280', 4500);"
          "INSERT INTO stock_items(warehouse_id, item_id, quantity) SELECT 1, MAX(id), 3 FROM items;");
  struct Case {
    std::string edit, named;
  };
  const std::vector<Case> cases = {
      {"UPDATE items SET unit_price_ht='4 500 DA' WHERE reference='DSQ-280'", "table items, ligne {item}, colonne unit_price_ht (text)"},
      {"UPDATE clients SET contact_name=CAST('Client restauré' AS BLOB) WHERE contact_name='Client restauré'",
       "table clients, ligne {client}, colonne contact_name (blob)"},
      {"UPDATE stock_items SET quantity='trois' WHERE item_id=(SELECT MAX(id) FROM items)",
       "table stock_items, ligne {stock}, colonne quantity (text)"},
  };
  const int64_t item = int_in(backup, "SELECT MAX(id) FROM items");
  const int64_t client = int_in(backup, "SELECT id FROM clients WHERE contact_name='Client restauré'");
  const int64_t stock = int_in(backup, "SELECT id FROM stock_items WHERE item_id=(SELECT MAX(id) FROM items)");
  auto named = [&](std::string text) {
    for (auto [mark, id] : {std::pair{"{item}", item}, {"{client}", client}, {"{stock}", stock}}) {
      if (const size_t at = text.find(mark); at != std::string::npos) text.replace(at, std::string(mark).size(), std::to_string(id));
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edit);
    const fs::path file = elsewhere.path() / "kinds.db";
    fs::remove(file);
    fs::copy_file(backup, file);
    run_sql(file, c.edit);
    EXPECT_EQ(refusal(file), fmt::format("Valeur d'un autre type dans cette sauvegarde : {}. Corrigez-la ou choisissez "
                                         "une autre sauvegarde.",
                                         named(c.named)));
    EXPECT_FALSE(fs::exists(data.path() / "orvanta.restore-pending.db"));
  }
  EXPECT_THAT(app->ok("run_data_health_check")["valuesOfAnotherKind"], testing::IsEmpty());
  const int64_t mine = test::sql_int(*app, "SELECT id FROM clients WHERE contact_name='Client actuel'");
  test::exec_sql(*app, "UPDATE clients SET contact_name=CAST(contact_name AS BLOB) WHERE contact_name='Client actuel'");
  EXPECT_EQ(app->ok("run_data_health_check")["valuesOfAnotherKind"],
            Json::array({fmt::format("table clients, ligne {}, colonne contact_name (blob)", mine)}));
}

// A backup whose search triggers were dropped while a product was renamed and a client added:
// once restored, the searches find both by their texts.
TEST_F(Restore, ASearchIndexLeftBehindByItsFileIsMadeAgain) {
  run_sql(backup,
          "INSERT INTO items(designation, reference) VALUES ('Disque plein', 'DSQ-279');"
          "DROP TRIGGER item_search_update; DROP TRIGGER item_search_tails_update; DROP TRIGGER client_search_insert;"
          "UPDATE items SET designation='Disque ventilé XR', reference='DSQ-280' WHERE reference='DSQ-279';"
          "INSERT INTO clients(contact_name) VALUES ('Brahim Zerrouki');");
  ASSERT_TRUE(restore(backup).contains("ok"));
  app.reset();
  app = std::make_unique<test::TestApp>(data.path());
  for (const char* text : {"Disque", "DSQ-280", "ventilé", "XR"}) {
    SCOPED_TRACE(text);
    const Json found = app->ok("search_items", {{"search", text}, {"categoryId", nullptr}, {"limit", 20}});
    ASSERT_EQ(found.size(), 1U) << dump_json(found);
    EXPECT_EQ(found[0].value("reference", ""), "DSQ-280");
  }
  EXPECT_EQ(app->ok("search_items", {{"search", "DSQ-279"}, {"categoryId", nullptr}, {"limit", 20}}), Json::array());
  EXPECT_EQ(app->ok("search_clients", {{"search", "Zerrouki"}, {"limit", 20}}).size(), 1U);
}

// A backup of the earlier release is at the same schema version and lacks what the start-up work
// has added since: the products page's kept columns and counts, and the deletions' server ids.
// It is restored, and its products are found on the products page, by a search and by none.
TEST_F(Restore, ABackupOfTheEarlierReleaseIsRestoredWithWhatTheStartUpAddsSince) {
  run_sql(backup,
          "INSERT INTO items(designation, reference) VALUES ('Filtre à huile FH-1', 'FH-1');"
          "DROP TRIGGER item_page_columns_item_insert; DROP TRIGGER item_page_columns_item_update;"
          "DROP TRIGGER item_page_scope_counts_insert; DROP TRIGGER item_page_scope_counts_delete;"
          "DROP TRIGGER item_page_scope_counts_update; DROP TABLE item_page_scope_counts;"
          "DROP INDEX idx_sync_sent_ids_deleted; ALTER TABLE sync_sent_ids DROP COLUMN deleted_remote_id;"
          "ALTER TABLE item_stock_totals DROP COLUMN designation; ALTER TABLE item_stock_totals DROP COLUMN reference;"
          "ALTER TABLE item_stock_totals DROP COLUMN barcode; ALTER TABLE item_stock_totals DROP COLUMN tags;"
          "ALTER TABLE item_stock_totals DROP COLUMN brand_name; ALTER TABLE item_stock_totals DROP COLUMN category_name;"
          "ALTER TABLE item_stock_totals DROP COLUMN vehicle_model;"
          "ALTER TABLE item_stock_totals DROP COLUMN vehicle_make_id;"
          "ALTER TABLE item_stock_totals DROP COLUMN category_id; ALTER TABLE item_stock_totals DROP COLUMN part_brand_id;"
          "ALTER TABLE item_stock_totals DROP COLUMN published;"
          "INSERT INTO items(designation, reference) VALUES ('Filtre à air FA-2', 'FA-2');");
  const Json answer = restore(backup);
  ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
  app.reset();
  app = std::make_unique<test::TestApp>(data.path());
  const auto page = [&](Json search) {
    const Json found = app->ok("list_items_paginated",
                               {{"query", {{"page", 1}, {"pageSize", 50}, {"search", search}, {"scope", "all"}}}});
    std::vector<std::string> references;
    for (const Json& item : found.at("items")) references.push_back(item.value("reference", ""));
    return std::pair{found.value("total", int64_t{-1}), references};
  };
  EXPECT_EQ(page("filtre"), (std::pair<int64_t, std::vector<std::string>>{2, {"FA-2", "FH-1"}}));
  EXPECT_EQ(page(nullptr).first, 2);
  EXPECT_THAT(app->ok("run_data_health_check")["alteredTables"], testing::IsEmpty());
}

// The same writes with the triggers put back by hand afterwards: the file's schema is the
// program's own, its indexes are not. The health report names them, and the restore makes them
// again all the same.
TEST_F(Restore, ASearchIndexOutOfStepUnderItsOwnTriggersIsNamedAndMadeAgain) {
  const auto trigger_sql = [&](const std::string& name) {
    auto conn = db::Connection::open_existing(backup);
    EXPECT_TRUE(conn) << conn.error();
    return conn ? conn->query_value<std::string>("SELECT sql FROM sqlite_master WHERE name=?1", name).value_or("")
                : std::string();
  };
  run_sql(backup, "INSERT INTO items(designation, reference) VALUES ('Disque plein', 'DSQ-279')");
  const std::string update = trigger_sql("item_search_update"), insert = trigger_sql("client_search_insert");
  run_sql(backup, "DROP TRIGGER item_search_update; DROP TRIGGER client_search_insert;"
                  "UPDATE items SET designation='Disque ventilé XR', reference='DSQ-280' WHERE reference='DSQ-279';"
                  "INSERT INTO clients(contact_name) VALUES ('Brahim Zerrouki');" +
                      update + ";" + insert + ";");
  expect_out_of_step(Json::array({"item_search", "client_search"}));
  restore_and_restart();
  EXPECT_EQ(app->ok("search_items", {{"search", "ventilé"}, {"categoryId", nullptr}, {"limit", 20}}).size(), 1U);
  EXPECT_EQ(app->ok("search_clients", {{"search", "Zerrouki"}, {"limit", 20}}).size(), 1U);
  EXPECT_THAT(app->ok("run_data_health_check")["searchIndexesOutOfStep"], testing::IsEmpty());
}

// The products page's kept copies and counts under their own triggers, left behind by the file: a
// product renamed while the copies' trigger was away (put back as it was), and a scope's count
// changed by hand. The health report names both; the restore makes them again, and the products
// page finds the product by its new name and counts what it lists.
TEST_F(Restore, TheProductsPageKeptRowsOutOfStepAreNamedAndMadeAgain) {
  run_sql(backup, "INSERT INTO items(designation, reference) VALUES ('Disque plein', 'DSQ-279')");
  std::string update;
  {
    auto conn = db::Connection::open_existing(backup);
    ASSERT_TRUE(conn) << conn.error();
    update = conn->query_value<std::string>("SELECT sql FROM sqlite_master WHERE name='item_page_columns_item_update'")
                 .value_or("");
  }
  ASSERT_FALSE(update.empty());
  run_sql(backup, "DROP TRIGGER item_page_columns_item_update;"
                  "UPDATE items SET designation='Disque ventilé XR', reference='DSQ-280' WHERE reference='DSQ-279';" +
                      update + ";UPDATE item_page_scope_counts SET items=items+5 WHERE page_scope=1;");
  const auto page = [](test::TestApp& on, Json fields) {
    Json q = {{"page", 1}, {"pageSize", 50}, {"scope", "local"}};
    for (auto it = fields.begin(); it != fields.end(); ++it) q[it.key()] = it.value();
    return on.ok("list_items_paginated", Json{{"query", q}});
  };
  expect_out_of_step(Json::array({"item_page_columns", "item_page_scope_counts"}));
  restore_and_restart();
  const Json all = page(*app, Json::object());
  EXPECT_EQ(all["total"].get<size_t>(), all["items"].size());
  EXPECT_EQ(all["total"], test::sql_int(*app, "SELECT COUNT(*) FROM items WHERE archived_at IS NULL AND deleted_at IS NULL"));
  for (const char* text : {"ventilé", "DSQ-280"}) {
    SCOPED_TRACE(text);
    const Json found = page(*app, {{"search", text}});
    EXPECT_EQ(found["total"], 1);
    ASSERT_EQ(found["items"].size(), 1U) << dump_json(found);
    EXPECT_EQ(found["items"][0].value("reference", ""), "DSQ-280");
  }
  EXPECT_EQ(page(*app, {{"search", "DSQ-279"}})["total"], 0);
  EXPECT_THAT(app->ok("run_data_health_check")["searchIndexesOutOfStep"], testing::IsEmpty());
}

// The chosen file is only read: its write-ahead log stays beside it as it was, and nothing is
// added to its folder. A file that cannot be read says so; a logged copy on a read-only medium
// is restored with its log's last commit.
TEST_F(Restore, TheChosenFileIsOnlyRead) {
  // A hand copy of a data folder in use: the file and its log, whose last commit the file lacks.
  const fs::path usb = elsewhere.path() / "cle";
  fs::create_directory(usb);
  const fs::path copy = usb / "orvanta.db";
  {
    auto writer = db::Connection::open(backup);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                             " INSERT INTO clients (contact_name) VALUES ('Encore');"));
    fs::copy_file(backup, copy);
    fs::copy_file(backup.string() + "-wal", copy.string() + "-wal");
  }
  const std::vector<std::string> files = names_in(usb);
  ASSERT_THAT(files, testing::Contains("orvanta.db-wal"));
  const std::string file_bytes = bytes_of(copy), wal_bytes = bytes_of(copy.string() + "-wal");

  const bool root = ::geteuid() == 0;  // the permission bits do not hold root back
  if (!root) {
    fs::permissions(copy, fs::perms::owner_read);
    fs::permissions(copy.string() + "-wal", fs::perms::owner_read);
    fs::permissions(usb, fs::perms::owner_read | fs::perms::owner_exec);
  }
  const Json answer = restore(copy);
  ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
  EXPECT_THAT(clients_in(data.path() / "orvanta.restore-pending.db"), testing::Contains("Encore"));
  EXPECT_EQ(names_in(usb), files);
  EXPECT_EQ(bytes_of(copy), file_bytes);
  EXPECT_EQ(bytes_of(copy.string() + "-wal"), wal_bytes);
  EXPECT_FALSE(fs::exists(data.path() / "orvanta.restore-source.tmp"));
  if (!root) {
    fs::permissions(usb, fs::perms::owner_all);
    fs::permissions(copy, fs::perms::none);
    EXPECT_EQ(refusal(copy),
              "Le fichier choisi ne peut pas être lu (support en lecture seule ?) : copiez-le d'abord sur le disque.");
    fs::permissions(copy, fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace orv
