// The copies the maintenance commands write (backups, the restore's safety copy, the safety copy
// of a repair or a purge) when the disk runs out of room, and what the commands do on a damaged
// live database.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "files_test_util.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using test::exec_sql;
using test::names_in;

// While one lives, no file of this process may grow past `bytes`: a write beyond fails as it does
// on a full disk or USB key (EFBIG instead of ENOSPC; the signal that would end the process is
// ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, old_.rlim_max};
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

Json client(const std::string& name) { return Json{{"input", {{"contactName", name}}}}; }

// One archived client that still has its marketplace mapping: a repair has work to do.
constexpr std::string_view kRestorableClient = R"sql(
INSERT INTO clients (id, contact_name, archived_at) VALUES (30, 'Web fusionné', '2026-01-01 00:00:00');
INSERT INTO remote_mappings (entity_type, local_id, remote_id) VALUES ('client', 30, 'marketplace:417');
)sql";

class Copies : public test::PartiesTest {
 protected:
  fs::path data() const { return app.data_dir(); }
  test::TempDir out, source;
};

// Each writer's copy runs out of room: the command fails with its step's text, nothing of the
// copy is left (neither the file nor its journal), and the shop goes on working once there is
// room again.
TEST_F(Copies, ACopyThatRunsOutOfRoomLeavesNothingBehind) {
  exec_sql(app, std::string(kRestorableClient));
  {
    test::TestApp other(test::copy_of_template(source.path()));
    other.ok("create_client", client("Client restauré"));
  }
  struct Case {
    const char* writer;
    std::string command;
    Json args;
    fs::path folder;    // where the copy goes
    std::string error;  // start of the failure text
    uintmax_t limit = 64 * 1024;
  };
  const std::vector<Case> cases = {
      {"backup", "backup_database", {{"directory", out.path().string()}}, out.path(), "Creation sauvegarde : "},
      {"restore's safety copy",
       "restore_database",
       {{"backupPath", (source.path() / "orvanta.db").string()}, {"computerRole", "replace"}, {"continueFrom", 1}},
       data(),
       "Creation sauvegarde : ",
       // Room for the copy of the chosen file, which is read first, not for the live one.
       fs::file_size(source.path() / "orvanta.db") + 64 * 1024},
      {"restore's copy of the chosen file",
       "restore_database",
       {{"backupPath", (source.path() / "orvanta.db").string()}, {"computerRole", "replace"}, {"continueFrom", 1}},
       data(),
       "Préparation de la restauration complète : "},
      {"purge", "purge_all_clients", Json::object(), data(), "Sauvegarde de sécurité impossible : "},
      {"repair", "repair_client_sync_incident", {{"preview", false}}, data(), "Sauvegarde de sécurité impossible : "},
  };
  // The live file well beyond the chosen one, so that a limit can hold the copy of the one and
  // not of the other.
  exec_sql(app, "INSERT INTO app_settings(key, value) VALUES ('lest', hex(randomblob(300000)))");
  exec_sql(app, "PRAGMA wal_checkpoint(TRUNCATE)");
  const auto live_size = fs::file_size(data() / "orvanta.db");
  ASSERT_GT(live_size, 256u * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    ASSERT_LT(c.limit, live_size);
    const auto before = names_in(c.folder);
    Json answer;
    {
      FileSizeLimit limit(c.limit);
      answer = app.call(c.command, c.args);
    }
    ASSERT_TRUE(answer.contains("error")) << dump_json(answer);
    EXPECT_THAT(answer["error"].get<std::string>(), testing::StartsWith(c.error));
    EXPECT_EQ(names_in(c.folder), before);
    EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM data_repair_runs"), 0);
    EXPECT_TRUE(app.call("create_client", client(fmt::format("Après {}", c.writer))).contains("ok"));
  }
  // With room, each of them writes its copy.
  EXPECT_TRUE(app.call("backup_database", cases[0].args).contains("ok"));
  EXPECT_TRUE(app.call("repair_client_sync_incident", {{"preview", false}}).contains("ok"));
}

// A backup cut short (here the process is ended by the signal of a file grown past its limit, as
// a kill or a power cut would end it) leaves no file under a backup's name, and the next backup
// is whole.
TEST_F(Copies, ABackupCutShortLeavesNoFileUnderABackupsName) {
  ASSERT_GT(fs::file_size(data() / "orvanta.db"), 256u * 1024);
  const Json dir = {{"directory", out.path().string()}};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_DFL);
    rlimit limit{64 * 1024, 64 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    app.call("backup_database", dir);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the copy was not cut short: " << status;
  for (const std::string& name : names_in(out.path())) {
    EXPECT_FALSE(name.starts_with("orvanta-backup-") && name.ends_with(".db")) << name;
  }
  const Json made = app.call("backup_database", dir);
  ASSERT_TRUE(made.contains("ok")) << dump_json(made);
  auto copy = db::Connection::open(made["ok"].get<std::string>());
  ASSERT_TRUE(copy) << copy.error();
  auto check = copy->query_value<std::string>("PRAGMA integrity_check");
  ASSERT_TRUE(check) << check.error();
  EXPECT_EQ(*check, "ok");
}

// A copy refused because a file of its name is there already leaves that earlier file alone.
TEST_F(Copies, AnEarlierFileOfTheSameNameIsNeverRemoved) {
  const Json dir = {{"directory", out.path().string()}};
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 10; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::ofstream(out.path() / fmt::format("orvanta-backup-{}.db", stamp)) << "déjà là";
  }
  const auto before = names_in(out.path());
  EXPECT_THAT(app.error("backup_database", dir), testing::StartsWith("Creation sauvegarde : "));
  EXPECT_EQ(names_in(out.path()), before);
}

// The stamps of the next ten seconds, as the copies of that time are named.
std::vector<std::string> stamps_of_next_seconds() {
  std::vector<std::string> out;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t < now + 10; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    out.emplace_back(stamp);
  }
  return out;
}

// A repair or purge that fails after its safety copy rolls back, so the base holds what the copy
// holds: the copy is removed and the run names none. A copy of a second that already has one
// takes the next number and leaves the earlier file alone.
TEST_F(Copies, AFailedRepairOrPurgeRemovesItsCopyAndCopiesOfOneSecondEachGetTheirName) {
  exec_sql(app, std::string(kRestorableClient));
  exec_sql(app, R"sql(
CREATE TRIGGER test_stop_update BEFORE UPDATE ON clients
WHEN EXISTS (SELECT 1 FROM app_settings WHERE key = 'test_stop') BEGIN SELECT RAISE(ABORT, 'arrêt simulé'); END;
CREATE TRIGGER test_stop_delete BEFORE DELETE ON clients
WHEN EXISTS (SELECT 1 FROM app_settings WHERE key = 'test_stop') BEGIN SELECT RAISE(ABORT, 'arrêt simulé'); END;
INSERT INTO app_settings (key, value) VALUES ('test_stop', '1');
)sql");
  const auto before = names_in(data());
  const std::string clients_sql = "SELECT id || ' ' || COALESCE(archived_at, '-') FROM clients ORDER BY id";
  const auto clients_before = test::sql_rows(app, clients_sql);
  EXPECT_THAT(app.error("repair_client_sync_incident", {{"preview", false}}), testing::HasSubstr("arrêt simulé"));
  EXPECT_THAT(app.error("purge_all_clients"), testing::HasSubstr("arrêt simulé"));
  EXPECT_EQ(names_in(data()), before);
  EXPECT_EQ(
      test::sql_rows(app, "SELECT repair_code, status, backup_path FROM data_repair_runs ORDER BY id"),
      (std::vector<std::string>{"client-sync-merge-1.0.6|failed|<null>", "purge-all-clients-1.0.7|failed|<null>"}));
  EXPECT_EQ(test::sql_rows(app, clients_sql), clients_before);

  exec_sql(app, "DELETE FROM app_settings WHERE key = 'test_stop'");
  std::vector<fs::path> earlier;
  for (const std::string& stamp : stamps_of_next_seconds()) {
    earlier.push_back(data() / fmt::format("orvanta-before-client-repair-{}.db", stamp));
    std::ofstream(earlier.back()) << "déjà là";
  }
  const Json repaired = app.ok("repair_client_sync_incident", {{"preview", false}});
  const Json purged = app.ok("purge_all_clients");
  const std::string repair_copy = repaired["backupPath"].get<std::string>();
  const std::string purge_copy = purged["backupPath"].get<std::string>();
  EXPECT_NE(repair_copy, purge_copy);
  for (const std::string& copy : {repair_copy, purge_copy}) {
    EXPECT_THAT(copy, testing::MatchesRegex(".*/orvanta-before-client-repair-[0-9]{8}-[0-9]{6}-[0-9]+\\.db")) << copy;
    EXPECT_EQ(test::clients_in(copy).empty(), false) << copy;
  }
  for (const fs::path& file : earlier) {
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "déjà là") << file;
  }
}

// One page of a table of the running shop's database overwritten: what a failing disk or a copy
// cut short leaves. Another connection's write afterwards makes the program's connection drop
// the pages it holds in memory, so it reads the damaged page from the file.
void damage_table(const fs::path& data_dir, const std::string& table) {
  int64_t root = 0, page_size = 0;
  {
    auto conn = db::Connection::open(data_dir / "orvanta.db");
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)"));
    auto r = conn->query_value<int64_t>("SELECT rootpage FROM sqlite_master WHERE type='table' AND name=?1", table);
    ASSERT_TRUE(r) << r.error();
    auto p = conn->query_value<int64_t>("PRAGMA page_size");
    ASSERT_TRUE(p);
    root = *r;
    page_size = *p;
  }
  {
    std::fstream file(data_dir / "orvanta.db", std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((root - 1) * page_size);
    const std::string garbage(static_cast<size_t>(page_size), '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  auto conn = db::Connection::open(data_dir / "orvanta.db");
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(conn->exec("INSERT INTO app_settings (key, value) VALUES ('autre_connexion', '1')"));
}

// A shop whose clients or products table has a damaged page: the health report still answers,
// with the finding and -1 for what it cannot count; the repair and the purge refuse with their
// texts; and a good backup can be restored over it, the safety copy being the damaged file as it
// lies.
TEST_F(Copies, ADamagedLiveDatabaseIsReportedAndCanBeRestoredOver) {
  struct Case {
    std::string table;
    bool clients_unreadable;
  };
  for (const Case& c : {Case{"clients", true}, Case{"items", false}}) {
    SCOPED_TRACE(c.table);
    test::TempDir live_dir, backup_dir;
    std::optional<test::TestApp> shop;
    shop.emplace(test::copy_of_template(live_dir.path()));
    {
      for (int i = 0; i < 200; ++i) {
        exec_sql(*shop, fmt::format("INSERT INTO clients (contact_name, notes) VALUES ('Client {}', '{}');"
                                    "INSERT INTO items (designation, description) VALUES ('Produit {}', '{}');",
                                    i, std::string(300, 'n'), i, std::string(300, 'd')));
      }
    }
    {
      test::TestApp good(test::copy_of_template(backup_dir.path()));
      good.ok("create_client", client("Client de la sauvegarde"));
    }
    damage_table(live_dir.path(), c.table);

    const Json report = shop->ok("run_data_health_check");
    EXPECT_NE(report["quickCheck"], "ok");
    EXPECT_EQ(report["schemaVersion"], 109);
    // The client counts of the list's filter read an index of their own, which the damage spares;
    // a count that reads the clients' rows cannot be made.
    // The clients' count reads an index of the search that the damage spares; the active clients'
    // count reads the damaged rows and cannot be made.
    EXPECT_EQ(report["clientsTotal"], 200);
    EXPECT_EQ(report["clientsActive"], c.clients_unreadable ? -1 : 200);
    EXPECT_EQ(shop->error("purge_all_clients"), "La base doit être saine avant la suppression globale des clients.");
    EXPECT_EQ(shop->error("repair_client_sync_incident", {{"preview", false}}),
              "La base doit être saine avant une réparation. Lancez d'abord le diagnostic.");
    const Json preview = shop->ok("repair_client_sync_incident", {{"preview", true}});
    EXPECT_EQ(preview["quickCheck"], report["quickCheck"]);

    // The good file is another computer's, which this one replaces.
    Json restored = shop->call("restore_database", {{"backupPath", (backup_dir.path() / "orvanta.db").string()},
                                                    {"computerRole", "replace"},
                                                    {"continueFrom", 1}});
    ASSERT_TRUE(restored.contains("ok")) << dump_json(restored);
    const fs::path safety = restored["ok"]["safetyBackupPath"].get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(safety));
    EXPECT_EQ(fs::file_size(safety), fs::file_size(live_dir.path() / "orvanta.db"));
    shop.reset();

    test::TestApp restarted(live_dir.path());
    EXPECT_EQ(restarted.ok("run_data_health_check")["quickCheck"], "ok");
    EXPECT_EQ(test::sql_int(restarted, "SELECT COUNT(*) FROM clients WHERE contact_name='Client de la sauvegarde'"), 1);
  }
}

// A repair or purge whose process ended mid-way is shown as interrupted at the next start, not as
// running for ever; a run still going in another window is left to it.
TEST(InterruptedRuns, RunsLeftRunningByAnEndedProcessAreMarkedInterrupted) {
  test::TempDir dir;
  std::optional<test::TestApp> app;
  app.emplace(test::copy_of_template(dir.path()));
  exec_sql(*app,
           "INSERT INTO data_repair_runs (repair_code, status, backup_path) VALUES "
           "('client-sync-merge-1.0.6', 'completed', '/z'), ('purge-all-clients-1.0.7', 'running', '/x'), "
           "('client-sync-merge-1.0.6', 'running', '/y')");
  {
    test::TestApp beside(dir.path());  // a second window while this one runs
    EXPECT_EQ(test::sql_int(beside, "SELECT COUNT(*) FROM data_repair_runs WHERE status='running'"), 2);
  }
  app.reset();
  app.emplace(dir.path());
  EXPECT_EQ(test::sql_rows(*app,
                           "SELECT status, error_message, completed_at IS NOT NULL FROM data_repair_runs "
                           "ORDER BY id"),
            (std::vector<std::string>{"completed|<null>|0", "failed|Interrompu par l'arrêt du programme.|1",
                                      "failed|Interrompu par l'arrêt du programme.|1"}));
  EXPECT_EQ(app->ok("run_data_health_check")["lastRepairStatus"], "failed");
}

}  // namespace
}  // namespace orv
