// Opening the database at start-up: the data folder, open failures and the staged restore switch.
#include "schema/open.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "core/command.h"
#include "db_test_util.h"
#include "support/app_fixture.h"
#include "support/refused_restores.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using test::count;
using test::file_bytes;
using test::raw_open;
using test::start;
using test::strings;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataDir, FollowsXdgDataHomeThenTheHomeFolder) {
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(db::default_data_dir(), fs::path("/srv/data/com.orvanta.app"));
  }
  ScopedEnv home("HOME", "/home/amel");
  for (const char* ignored : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
    ScopedEnv xdg("XDG_DATA_HOME", ignored);
    EXPECT_EQ(db::default_data_dir(), fs::path("/home/amel/.local/share/com.orvanta.app"));
  }
}

TEST(OpenDatabase, ReportsFoldersAndFilesItCannotUse) {
  test::TempDir dir;
  std::ofstream(dir.path() / "plain-file") << "x";
  fs::create_directories(dir.path() / "busy" / "orvanta.db");  // a folder where the file should be

  const std::vector<std::pair<fs::path, std::string>> cases = {
      {fs::path(), "Impossible de résoudre le dossier de données : no home folder"},
      {dir.path() / "plain-file", "Impossible de créer le dossier de données : Not a directory"},
      {dir.path() / "plain-file" / "below", "Impossible de créer le dossier de données : Not a directory"},
      {dir.path() / "busy", "Impossible d'ouvrir la base SQLite (" + (dir.path() / "busy" / "orvanta.db").string() +
                                "): unable to open database file"},
  };
  for (const auto& [folder, text] : cases) {
    auto opened = db::open_database(folder);
    ASSERT_FALSE(opened) << folder;
    EXPECT_EQ(opened.error(), text);
  }
}

TEST(OpenDatabase, WhatItCreatesIsPrivateToTheUser) {
  test::TempDir dir;
  const fs::path fresh = dir.path() / "nouveau" / "données";
  {
    auto state = test::start(fresh);
    ASSERT_TRUE(state);
    auto mode = [](const fs::path& p) {
      struct stat st {};
      EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
      return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(fresh), 0700u);
    EXPECT_EQ(mode(fresh.parent_path()), 0700u);
    for (const char* name : {"orvanta.db", "orvanta.db-wal", "orvanta.db-shm", "orvanta.lock"}) {
      EXPECT_EQ(mode(fresh / name), 0600u) << name;
    }
  }
  // A folder that already exists keeps its mode.
  const fs::path shared = dir.path() / "partagé";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms(0755));
  ASSERT_TRUE(test::start(shared));
  EXPECT_EQ(fs::status(shared).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(shared / "orvanta.db").permissions(), fs::perms(0600));
}

// ---- staged restore

// A command that needs the database, as every list_… command does.
Result<int64_t> list_probe(DbState& db) {
  auto conn = TRY(db.lock());
  return conn->query_value<int64_t>("SELECT COUNT(*) FROM clients");
}
constexpr auto kProbe = make_command_list(std::array{command<"list_probe", list_probe>()});
constexpr CommandIndex kProbeIndex = kProbe.index();

constexpr const char* kStaged = "orvanta.restore-pending.db";

// A live database with one client, and a sound staged restore made from a database of its own.
class StagedRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    make_database(live_dir(), "Client actuel");
    test::TempDir source;
    make_database(source.path(), "Client restauré");
    fs::copy_file(source.path() / "orvanta.db", staged());
  }

  static void make_database(const fs::path& dir, const std::string& client) {
    auto db = start(dir);
    ASSERT_TRUE(db);
    auto conn = db->lock();
    ASSERT_TRUE(conn);
    ASSERT_TRUE((*conn)->run("INSERT INTO clients (contact_name) VALUES (?1)", client));
  }  // closing the last connection folds the write-ahead log into the file

  fs::path live_dir() const { return dir_.path(); }
  fs::path live() const { return dir_.path() / "orvanta.db"; }
  fs::path staged() const { return dir_.path() / kStaged; }
  std::vector<std::string> clients_in(const fs::path& file) {
    auto conn = raw_open(file);
    return strings(conn, "SELECT contact_name FROM clients ORDER BY id");
  }
  std::vector<fs::path> files_starting(std::string_view prefix) const {
    std::vector<fs::path> found;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path());
    return found;
  }
  std::vector<fs::path> set_aside_files() const { return files_starting("orvanta-before-restore-switch-"); }
  std::vector<fs::path> refused_files() const { return files_starting("orvanta.restore-refused-"); }

  // Starts the program as a user does, with a staged restore that must be refused for `reason`:
  // it is up on the live database, whose clients it lists and to which it writes; the staged
  // file now lies under the refused name, said on the error output; no set-aside copy is left.
  // Answers the refused file (empty when there is not exactly one).
  fs::path start_past_a_refused_restore(const std::string& reason) {
    testing::internal::CaptureStderr();
    std::optional<test::TestApp> app;
    app.emplace(live_dir());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(app->ok("get_startup_status"), (Json{{"databaseReady", true}, {"databaseError", nullptr}}));
    Json args = Json::object();
    EXPECT_TRUE(answer_envelope("list_probe", dispatch_command(kProbeIndex, app->state(), Call{"list_probe", &args}))
                    .contains("ok"));
    std::vector<std::string> names;
    for (const Json& c : app->ok("list_clients")) names.push_back(c.value("contactName", ""));
    EXPECT_THAT(names, testing::Contains("Client actuel"));
    EXPECT_THAT(names, testing::Not(testing::Contains("Client restauré")));
    EXPECT_TRUE(app->call("create_client", {{"input", {{"contactName", "Après le refus"}}}}).contains("ok"));
    app.reset();

    EXPECT_FALSE(fs::exists(staged()));
    EXPECT_TRUE(set_aside_files().empty());
    const auto refused = refused_files();
    EXPECT_EQ(refused.size(), 1u);
    if (refused.size() != 1) return {};
    EXPECT_TRUE(
        std::regex_match(refused[0].filename().string(), std::regex(R"(orvanta\.restore-refused-\d{8}-\d{6}\.db)")));
    EXPECT_THAT(log, testing::HasSubstr("[Orvanta] restauration préparée refusée : " + reason +
                                        " (fichier conservé : " + refused[0].string() + ")\n"));
    return refused[0];
  }

  test::TempDir dir_;
};

// Each staged file that fails its check is kept aside under the refused name, byte for byte, the
// reason goes to the error output, and the program starts on the live database as it was.
TEST_F(StagedRestore, AStagedFileThatFailsItsCheckIsKeptAsideAndTheLiveDatabaseOpens) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> damage;  // applied to a sound copy of the staged file
    std::string reason;                           // empty: "Restauration préparée invalide : " and SQLite's finding
  };
  auto on = [](std::function<void(db::Connection&)> change) {
    return [change](const fs::path& file) {
      auto conn = raw_open(file);
      change(conn);
    };
  };
  const std::vector<Case> cases = {
      {"newer schema", on([](db::Connection& c) { ASSERT_TRUE(c.exec("PRAGMA user_version = 110")); }),
       "La restauration utilise le schéma 110, plus récent que celui pris en charge (109)."},
      {"missing table", on([](db::Connection& c) { ASSERT_TRUE(c.exec("DROP TABLE app_settings")); }),
       "La restauration préparée n'est pas une base MiravexBelvano complète."},
      {"orphan rows", on([](db::Connection& c) {
         ASSERT_TRUE(
             c.exec("PRAGMA foreign_keys = OFF; INSERT INTO document_lines (document_id, designation) "
                    "VALUES (998, 'a'), (999, 'b')"));
       }),
       "La restauration préparée contient 2 violation(s) de clés étrangères."},
      {"damaged schema", on([](db::Connection& c) {
         // Two schema entries sharing one page: a structural fault that quick_check reports.
         ASSERT_TRUE(
             c.exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET rootpage = "
                    "(SELECT rootpage FROM sqlite_master WHERE name = 'currencies') WHERE name = 'idx_clients_name'"));
       }),
       ""},
      {"no database", [](const fs::path& f) { std::ofstream(f, std::ios::trunc) << std::string(4096, 'z'); },
       "Contrôle de la restauration préparée : file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& old : refused_files()) fs::remove(old);
    fs::remove(staged());
    {
      test::TempDir source;
      make_database(source.path(), "Client restauré");
      c.damage(source.path() / "orvanta.db");
      fs::copy_file(source.path() / "orvanta.db", staged());
    }
    std::string reason = c.reason;
    if (reason.empty()) {
      auto conn = raw_open(staged());
      auto first = strings(conn, "PRAGMA quick_check");
      ASSERT_FALSE(first.empty());
      ASSERT_NE(first[0], "ok");
      reason = "Restauration préparée invalide : " + first[0];
    }
    const std::string staged_before = file_bytes(staged());
    const fs::path refused = start_past_a_refused_restore(reason);
    if (!refused.empty()) {
      EXPECT_EQ(file_bytes(refused), staged_before);
    }
  }
  // Later starts open the live database without looking at the refused file again.
  auto db = start(live_dir());
  ASSERT_TRUE(db);
  EXPECT_EQ(refused_files().size(), 1u);
  auto conn = db->lock();
  EXPECT_THAT(strings(**conn, "SELECT contact_name FROM clients ORDER BY id"),
              testing::IsSupersetOf({"Client actuel", "Après le refus"}));
}

// A staged file that passes the checks but that the schema work refuses once it is switched in
// (staged by an earlier release, or put there by hand): the restored file is kept aside, the
// set-aside live file goes back in place with the change its log held, and the program works on
// it.
TEST_F(StagedRestore, AFileThatTheSchemaWorkRefusesIsSwitchedBackOut) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // writes the staged file
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"foreign tables", [](const fs::path& f) { test::write_foreign_tables(f); },
       "Erreur lors de l'initialisation du schéma : no such column: doc_type"},
      {"one SKU on two products",
       [](const fs::path& f) {
         test::TempDir source;
         make_database(source.path(), "Client restauré");
         test::share_one_sku(source.path() / "orvanta.db");
         fs::copy_file(source.path() / "orvanta.db", f);
       },
       "Erreur lors de l'initialisation du schéma : UNIQUE constraint failed: item_variants.sku"},
  };
  int logged = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const fs::path& old : refused_files()) fs::remove(old);
    fs::remove(staged());
    c.make(staged());
    // The live file as a crash leaves it: its last change committed in the log only.
    const std::string logged_client = fmt::format("Journal {}", ++logged);
    {
      test::TempDir crash;
      fs::copy_file(live(), crash.path() / "orvanta.db");
      auto writer = raw_open(crash.path() / "orvanta.db");
      ASSERT_TRUE(writer.exec(
          "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; INSERT INTO clients (contact_name) VALUES ('" +
          logged_client + "');"));
      fs::remove(live());
      fs::copy_file(crash.path() / "orvanta.db", live());
      fs::copy_file(crash.path() / "orvanta.db-wal", live().string() + "-wal");
    }
    start_past_a_refused_restore(c.reason);
    EXPECT_THAT(clients_in(live()), testing::IsSupersetOf(std::vector<std::string>{"Client actuel", logged_client}));
  }
}

// The live database after a crash: its last change is committed but only in the write-ahead log.
// The switch keeps that change in the set-aside copy.
TEST_F(StagedRestore, ASoundFileIsSwitchedInAndTheKeptCopyHoldsTheLoggedChanges) {
  {
    test::TempDir crash;
    fs::copy_file(live(), crash.path() / "orvanta.db");
    auto writer = raw_open(crash.path() / "orvanta.db");
    ASSERT_TRUE(
        writer.exec("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                    " INSERT INTO clients (contact_name) VALUES ('Client du journal');"));
    // The files as a crash leaves them, copied while the writer still holds its log.
    fs::remove(live());
    fs::copy_file(crash.path() / "orvanta.db", live());
    fs::copy_file(crash.path() / "orvanta.db-wal", live().string() + "-wal");
  }
  {
    test::TempDir main_only;  // the main file alone lacks the change
    fs::copy_file(live(), main_only.path() / "x.db");
    EXPECT_THAT(clients_in(main_only.path() / "x.db"), testing::ElementsAre("Client actuel"));
  }

  auto db = start(live_dir());
  ASSERT_TRUE(db);
  {
    auto conn = db->lock();
    EXPECT_THAT(strings(**conn, "SELECT contact_name FROM clients ORDER BY id"),
                testing::ElementsAre("Client restauré"));
  }
  EXPECT_FALSE(fs::exists(staged()));

  auto kept = set_aside_files();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(kept[0].filename().string(), std::regex(R"(orvanta-before-restore-switch-\d{8}-\d{6}\.db)")));
  EXPECT_FALSE(fs::exists(kept[0].string() + "-wal"));
  EXPECT_THAT(clients_in(kept[0]), testing::ElementsAre("Client actuel", "Client du journal"));
}

// Runs one start in a child process that ends at once (as a crash would) when the live file is
// moved to its set-aside name, the first step of the switch. Answers whether it was cut short.
bool start_cut_at_the_switch(const fs::path& dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int watch = ::inotify_init();
    if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_MOVED_TO) < 0) ::_exit(2);
    std::thread([watch] {
      alignas(inotify_event) char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          if (event->len > 0 && std::string_view(event->name).starts_with("orvanta-before-restore-switch-")) {
            ::_exit(9);
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        if (n <= 0) ::_exit(3);
      }
    }).detach();
    testing::internal::CaptureStderr();  // the child's own lines stay out of the test's output
    auto opened = db::open_database(dir);
    ::_exit(opened ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 1) << "the start failed";
  return WIFEXITED(status) && WEXITSTATUS(status) == 9;
}

// A start that ends abruptly during the switch: the next start opens a database, the live one
// when the staged file cannot be used (the schema work refuses it), the restored one otherwise.
TEST_F(StagedRestore, AStartCutShortDuringTheSwitchLeavesAShopThatStarts) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;  // writes the staged file
    std::vector<std::string> clients_after;
  };
  const std::vector<Case> cases = {
      {"refused by the schema work", [](const fs::path& f) { test::write_foreign_tables(f); }, {"Client actuel"}},
      {"sound",
       [](const fs::path& f) {
         test::TempDir source;
         make_database(source.path(), "Client restauré");
         fs::copy_file(source.path() / "orvanta.db", f);
       },
       {"Client restauré"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(live_dir());
    fs::create_directories(live_dir());
    make_database(live_dir(), "Client actuel");
    c.make(staged());
    const bool cut = start_cut_at_the_switch(live_dir());
    testing::internal::CaptureStderr();
    auto db = start(live_dir());
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db) << "no start after the cut (" << (cut ? "cut" : "not cut") << ")";
    auto conn = db->lock();
    EXPECT_EQ(strings(**conn, "SELECT contact_name FROM clients ORDER BY id"), c.clients_after);
  }
}

// A start on a database file or folder it may not write refuses with a text that names the file,
// and leaves nothing that breaks the starts after the file is writable again.
TEST(OpenDatabase, AReadOnlyDatabaseIsRefusedAndLeavesNothingBehind) {
  test::TempDir dir;
  ASSERT_TRUE(test::start(dir.path()));
  const fs::path db_file = dir.path() / "orvanta.db";
  // As root every file may be written: the start is tried as an ordinary user.
  uid_t uid = ::geteuid();
  gid_t gid = ::getegid();
  if (uid == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    uid = nobody->pw_uid;
    gid = nobody->pw_gid;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(::chown(e.path().c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(dir.path().c_str(), uid, gid), 0);
  }
  // Each start in a child as that user; answers the start's error text ("" when it started).
  auto start_as_user = [&]() -> std::string {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      if (::geteuid() == 0 && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
      testing::internal::CaptureStderr();
      auto opened = db::open_database(dir.path());
      const std::string text = opened ? "" : opened.error();
      if (opened) opened->reset();  // closed as the program closes it, its companions folded in
      (void)!::write(pipe_fds[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return text;
  };
  const std::string refused = fmt::format("La base de données {} est en lecture seule.", db_file.string());
  struct Case {
    const char* what;
    fs::path made_read_only;
  };
  for (const Case& c : {Case{"file", db_file}, Case{"folder", dir.path()}}) {
    SCOPED_TRACE(c.what);
    const auto mode = fs::status(c.made_read_only).permissions();
    fs::permissions(c.made_read_only, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(start_as_user(), refused);
    EXPECT_FALSE(fs::exists(db_file.string() + "-wal"));
    EXPECT_FALSE(fs::exists(db_file.string() + "-shm"));
    fs::permissions(c.made_read_only, mode);
    EXPECT_EQ(start_as_user(), "");
  }
}

TEST_F(StagedRestore, WithoutALiveFileTheStagedFileSimplyBecomesIt) {
  fs::remove(live());
  auto db = start(live_dir());
  ASSERT_TRUE(db);
  EXPECT_TRUE(set_aside_files().empty());
  auto conn = db->lock();
  EXPECT_THAT(strings(**conn, "SELECT contact_name FROM clients"), testing::ElementsAre("Client restauré"));
}

TEST_F(StagedRestore, AFolderWithTheStagedNameIsIgnored) {
  fs::remove(staged());
  fs::create_directory(staged());
  auto db = start(live_dir());
  ASSERT_TRUE(db);
  EXPECT_TRUE(fs::is_directory(staged()));
  EXPECT_TRUE(set_aside_files().empty());
  auto conn = db->lock();
  EXPECT_THAT(strings(**conn, "SELECT contact_name FROM clients"), testing::ElementsAre("Client actuel"));
}

// One line of `orvanta call` on `dir` and its exit status.
std::pair<std::string, int> call_program(const fs::path& dir, const std::string& command) {
  const char* bin = std::getenv("ORVANTA_BIN");
  if (bin == nullptr) bin = "./orvanta";
  FILE* p = ::popen(fmt::format("'{}' call --data-dir '{}' {} 2>/dev/null", bin, dir.string(), command).c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  const int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Another program in the middle of a write (its transaction holds the write lock): a start with
// nothing to write opens and reads beside it; a start with schema work to do cannot, and says so
// in its own words, through `orvanta call` too.
TEST(OpenDatabase, AStartBesideAnotherProgramsWrite) {
  test::TempDir dir;
  // The seed of a new file's first start grants the read-only role only the views made before it;
  // the second start grants the rest. From then on a start has nothing to write.
  for (int i = 0; i < 2; ++i) ASSERT_NE(test::start(dir.path()), nullptr);
  const fs::path file = dir.path() / "orvanta.db";
  {
    db::Connection writer = raw_open(file);
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; UPDATE company SET name='Pas encore' WHERE id=1;"));
    auto opened = db::open_database(dir.path());
    ASSERT_TRUE(opened) << opened.error();
    {
      auto conn = (*opened)->lock();
      ASSERT_TRUE(conn) << conn.error();
      EXPECT_EQ(strings(**conn, "SELECT name FROM company"), std::vector<std::string>{"Mon Entreprise"});
    }
    opened->reset();
    const auto [answer, status] = call_program(dir.path(), "get_company");
    EXPECT_TRUE(answer.starts_with("{\"ok\":{")) << answer;
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(writer.exec("ROLLBACK;"));
  }
  // What the start would have to write: an index of the program gone, a seed row gone.
  for (const char* missing : {"DROP INDEX idx_clients_name;", "DELETE FROM currencies WHERE code='GBP';"}) {
    SCOPED_TRACE(missing);
    db::Connection writer = raw_open(file);
    ASSERT_TRUE(writer.exec(missing));
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; UPDATE company SET name='Pas encore' WHERE id=1;"));
    EXPECT_EQ(call_program(dir.path(), "get_company"),
              std::make_pair(std::string("{\"error\":\"La base est occupée par un autre programme ; réessayez.\"}\n"), 1));
    ASSERT_TRUE(writer.exec("ROLLBACK;"));
    // Once the other program is done, the start does its work.
    auto opened = test::start(dir.path());
    ASSERT_NE(opened, nullptr);
    auto conn = opened->lock();
    ASSERT_TRUE(conn) << conn.error();
    EXPECT_EQ(count(**conn, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_clients_name'") +
                  count(**conn, "SELECT COUNT(*) FROM currencies WHERE code='GBP'"),
              2);
  }
}

}  // namespace
}  // namespace orv
