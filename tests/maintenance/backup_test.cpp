// Backups and the automatic-backup settings, through the command table.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/connection.h"
#include "files_test_util.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using test::denied;
using test::exec_sql;
using test::names_in;
using test::sql_int;
using test::sql_text;

// Tests compare this as dumped text, so the order of the keys and the form of the numbers count as
// well as the values.
const Json kDefaults = Json::parse(R"({"enabled":false,"directory":null,"intervalHours":24,"lastBackupAt":null})");

// Each test gets its own database and an empty destination folder `out`. A refusal is checked on
// both sides: no file in `out`, and no row counted by settings_rows().
class Backups : public test::PartiesTest {
 protected:
  // In LIKE the underscore matches any one character, so this counts the enabled, directory,
  // interval and last-time keys alike.
  int64_t settings_rows() { return sql_int(app, "SELECT COUNT(*) FROM app_settings WHERE key LIKE 'backup_%'"); }
  test::TempDir out;
};

TEST_F(Backups, ANewDatabaseAnswersTheDefaults) {
  EXPECT_EQ(dump_json(app.ok("get_backup_settings")), dump_json(kDefaults));
}

TEST_F(Backups, TheFolderMustExistAndNothingIsCreated) {
  std::ofstream(out.path() / "un-fichier") << "x";
  // Four ways not to be a folder: a missing one, one whose parent is missing too, an ordinary
  // file, and an empty path. All get the same message.
  for (const fs::path& bad :
       {out.path() / "absent", out.path() / "absent" / "plus-bas", out.path() / "un-fichier", fs::path()}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(app.error("backup_database", {{"directory", bad.string()}}), "Le dossier de sauvegarde est introuvable.");
  }
  // Only the file planted above remains, so "absent" was not created on the way to the refusal.
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"un-fichier"});
  EXPECT_EQ(settings_rows(), 0);
}

TEST_F(Backups, ABackupIsOneCompleteFileAndRecordsItsTime) {
  app.ok("create_client", {{"input", {{"contactName", "Client sauvegardé"}}}});
  const std::string path = app.ok("backup_database", {{"directory", out.path().string()}}).get<std::string>();
  EXPECT_TRUE(std::regex_match(path, std::regex(out.path().string() + R"(/orvanta-backup-\d{8}-\d{6}\.db)"))) << path;
  EXPECT_EQ(names_in(out.path()), std::vector<std::string>{fs::path(path).filename().string()});  // no companion
  // The mask drops the file-type bits and keeps the permissions: 0600 lets the owner alone read
  // and write, which matters because the copy holds the whole database.
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  {
    // The copy is opened as a database in its own right. The schema version and a client added
    // just before the backup show that it is usable and up to date.
    auto copy = db::Connection::open_existing(path);
    ASSERT_TRUE(copy) << copy.error();
    EXPECT_EQ(*copy->query_value<int64_t>("PRAGMA user_version"), 109);
    EXPECT_EQ(*copy->query_value<std::string>("SELECT contact_name FROM clients WHERE contact_name LIKE 'Client s%'"),
              "Client sauvegardé");
  }
  const Json settings = app.ok("get_backup_settings");
  const std::string at = settings["lastBackupAt"].get<std::string>();
  EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})"))) << at;
  // The database's UTC time, not the local one (Algiers is an hour ahead).
  EXPECT_LE(sql_int(app, fmt::format("SELECT abs(strftime('%s','now') - strftime('%s','{}'))", at)), 5);
}

// A copy cut short leaves its ".partial" file (and perhaps its "-journal"): the next backup in
// that folder removes those last written more than ten minutes ago, and nothing else.
TEST_F(Backups, ABackupRemovesTheCopiesOthersLeftCutShort) {
  // last_write_time() works on the filesystem clock, so the ages are subtracted from that clock's
  // time and not from the system clock's.
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    std::string name;
    std::chrono::minutes age;
    bool stays;
  };
  // The cases differ in age and in name. Eleven minutes is just past the limit and goes, two
  // minutes stays. A finished ".db" stays at three days old, and so do a partial file without the
  // "orvanta-" prefix and one that is not a ".db.partial".
  const std::vector<Case> cases = {
      {"orvanta-backup-20261201-080000.db.partial", std::chrono::minutes(60 * 24 * 3), false},
      {"orvanta-backup-20261201-080000.db.partial-journal", std::chrono::minutes(60 * 24 * 3), false},
      {"orvanta-before-client-repair-20261201-080000.db.partial", std::chrono::minutes(11), false},
      {"orvanta-backup-20261217-075500.db.partial", std::chrono::minutes(2), true},  // may be under way
      {"orvanta-backup-20261201-080000.db", std::chrono::minutes(60 * 24 * 3), true},
      {"autre-20261201.db.partial", std::chrono::minutes(60 * 24 * 3), true},
      {"orvanta-notes.txt.partial", std::chrono::minutes(60 * 24 * 3), true},
  };
  for (const Case& c : cases) {
    std::ofstream(out.path() / c.name) << std::string(4096, 'p');
    fs::last_write_time(out.path() / c.name, now - c.age);
  }
  const std::string path = app.ok("backup_database", {{"directory", out.path().string()}}).get<std::string>();
  // The new backup is expected beside the survivors. The list is sorted because the vectors are
  // compared position by position.
  std::vector<std::string> expected{fs::path(path).filename().string()};
  for (const Case& c : cases)
    if (c.stays) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(out.path()), expected);
}

// Names are to the second: a backup that finds its name taken (as the second of two backups in
// one second does) fails with SQLite's message and records nothing. The names of the next few
// seconds are taken beforehand by copies of the first backup (SQLite answers otherwise for a file
// that is not a database), so the test does not depend on the machine's speed.
TEST_F(Backups, ASecondBackupInTheSameSecondFailsAndRecordsNothing) {
  const Json dir = {{"directory", out.path().string()}};
  app.ok("backup_database", dir);
  // Kept to show afterwards that the failed backup did not replace the time of the successful one.
  const std::string recorded = sql_text(app, "SELECT value FROM app_settings WHERE key='backup_last_at'");
  const auto made = names_in(out.path());
  ASSERT_EQ(made.size(), 1u);
  const fs::path first = out.path() / *made.begin();
  const std::time_t now = std::time(nullptr);
  // Takes ten names, from the current second to nine seconds later. They are built from local
  // time, as the backup names are.
  for (std::time_t t = now; t < now + 10; ++t) {
    std::tm local{};
    ::localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const fs::path taken = out.path() / fmt::format("orvanta-backup-{}.db", stamp);
    // The first backup may already hold one of these names, and copy_file() throws when its target
    // exists.
    if (!fs::exists(taken)) fs::copy_file(first, taken);
  }
  EXPECT_EQ(app.call("backup_database", dir), Json({{"error", "Creation sauvegarde : output file already exists"}}));
  EXPECT_EQ(sql_text(app, "SELECT value FROM app_settings WHERE key='backup_last_at'"), recorded);
}

TEST_F(Backups, AFailedTimeRecordReportsTheFailureAndKeepsTheFile) {
  // The trigger refuses only the last-backup key, so the copy itself succeeds and the failure
  // comes at the step after it.
  exec_sql(app,
           "CREATE TRIGGER refuse_last_at BEFORE INSERT ON app_settings WHEN NEW.key='backup_last_at' "
           "BEGIN SELECT RAISE(ABORT, 'historique refusé'); END;");
  EXPECT_EQ(app.error("backup_database", {{"directory", out.path().string()}}),
            "Historique sauvegarde : historique refusé");
  // The file is complete by then, so it stays although the command answers with an error.
  EXPECT_EQ(names_in(out.path()).size(), 1u);
}

TEST_F(Backups, InputChecksComeBeforeTheGateAndRefusalsWriteNothing) {
  test::sign_in_subaccount(app, R"(["clients.view"])");
  const std::string missing = (out.path() / "absent").string();
  // The account has no backup right, yet a missing folder is reported as such. Only a folder that
  // exists gets as far as the permission refusal.
  EXPECT_EQ(app.error("backup_database", {{"directory", missing}}), "Le dossier de sauvegarde est introuvable.");
  EXPECT_EQ(app.error("backup_database", {{"directory", out.path().string()}}), denied("backup.create"));
  EXPECT_EQ(app.error("get_backup_settings"), denied("backup.create"));

  struct Case {
    Json args;
    std::string text;
  };
  // The rows follow the order of the checks. An interval below 1 is refused even when backups are
  // off. A folder is then required when they are on, and null, blank (no-break space included) and
  // left out all count as none. Only input that passes both reaches the permission check.
  const std::vector<Case> cases = {
      // The frequency rule wins over the folder rule.
      {{{"enabled", true}, {"directory", nullptr}, {"intervalHours", 0}},
       "La frequence doit etre d'au moins une heure."},
      {{{"enabled", false}, {"directory", "/tmp"}, {"intervalHours", -3}},
       "La frequence doit etre d'au moins une heure."},
      {{{"enabled", true}, {"directory", nullptr}, {"intervalHours", 1}}, "Choisissez un dossier de sauvegarde."},
      {{{"enabled", true}, {"directory", " \t\u00a0 "}, {"intervalHours", 1}}, "Choisissez un dossier de sauvegarde."},
      {{{"enabled", true}, {"intervalHours", 1}}, "Choisissez un dossier de sauvegarde."},
      {{{"enabled", true}, {"directory", "/srv"}, {"intervalHours", 6}}, denied("backup.create")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(dump_json(c.args));
    EXPECT_EQ(app.error("set_backup_settings", c.args), c.text);
  }
  EXPECT_EQ(settings_rows(), 0);
  EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(Backups, SettingsAreStoredAsReceivedAndReadBack) {
  // The spaces around the path come back untouched: blanks matter when deciding whether a folder
  // was given, but the text is not trimmed for storage.
  Json stored =
      app.ok("set_backup_settings", {{"enabled", true}, {"directory", "  /srv/sauvegardes "}, {"intervalHours", 6}});
  EXPECT_EQ(dump_json(stored),
            R"({"enabled":true,"directory":"  /srv/sauvegardes ","intervalHours":6,"lastBackupAt":null})");
  EXPECT_EQ(sql_text(app, "SELECT value FROM app_settings WHERE key='backup_enabled'"), "1");
  EXPECT_EQ(sql_text(app, "SELECT value FROM app_settings WHERE key='backup_interval_hours'"), "6");

  // Off, any folder is accepted, none at all too.
  stored = app.ok("set_backup_settings", {{"enabled", false}, {"directory", nullptr}, {"intervalHours", 48}});
  EXPECT_EQ(dump_json(stored), R"({"enabled":false,"directory":null,"intervalHours":48,"lastBackupAt":null})");
  EXPECT_EQ(sql_text(app, "SELECT value FROM app_settings WHERE key='backup_enabled'"), "0");
  // Saving a null folder clears the path stored by the previous call instead of leaving it in
  // place.
  EXPECT_EQ(sql_text(app, "SELECT value FROM app_settings WHERE key='backup_directory'"), "<null>");
  // The same kind of blank folder is refused when backups are on; off, it is stored as it is.
  EXPECT_EQ(dump_json(app.ok("set_backup_settings", {{"enabled", false}, {"directory", "   "}, {"intervalHours", 1}})),
            R"({"enabled":false,"directory":"   ","intervalHours":1,"lastBackupAt":null})");
}

// The three upserts are separate: the one that fails leaves the earlier ones written.
TEST_F(Backups, AFailedUpsertKeepsTheEarlierOnes) {
  // The interval is written after the switch and the folder, so refusing its key shows what the
  // first two writes leave behind.
  exec_sql(app,
           "CREATE TRIGGER refuse_interval BEFORE INSERT ON app_settings WHEN NEW.key='backup_interval_hours' "
           "BEGIN SELECT RAISE(ABORT, 'fréquence refusée'); END;");
  EXPECT_EQ(app.error("set_backup_settings", {{"enabled", true}, {"directory", "/srv"}, {"intervalHours", 3}}),
            "Frequence sauvegarde : fréquence refusée");
  // Both new values are stored although the command failed, so a caller that gets this error must
  // read the settings again to know their state.
  EXPECT_EQ(sql_text(app, "SELECT value FROM app_settings WHERE key='backup_enabled'"), "1");
  EXPECT_EQ(sql_text(app, "SELECT value FROM app_settings WHERE key='backup_directory'"), "/srv");
}

TEST_F(Backups, StoredValuesAreReadByTheTableRules) {
  struct Case {
    // An empty optional is stored as SQL NULL, which is a different case from an empty string and
    // from a missing row.
    std::optional<std::string> enabled, interval;
    bool want_enabled;
    int64_t want_interval;
  };
  // Only the exact text "1" means enabled. The interval must be a whole 64-bit integer with an
  // optional single sign and no spaces; otherwise it reads as 24. A number that parses but is
  // below 1 becomes 1, so "-5" gives 1 while "1.5" gives 24. The largest 64-bit value is kept, and
  // one more overflows to 24.
  const std::vector<Case> cases = {
      {"1", "12", true, 12},
      {"01", "+7", false, 7},
      {" 1", "-5", false, 1},
      {"true", "0", false, 1},
      {"1 ", "1.5", false, 24},
      {std::nullopt, "", false, 24},
      {"0", "douze", false, 24},
      {"1", " 12", true, 24},
      {"1", "12 ", true, 24},
      {"1", "+", true, 24},
      {"1", "-", true, 24},
      {"1", "+-3", true, 24},
      {"1", "9223372036854775807", true, 9223372036854775807},
      {"1", "9223372036854775808", true, 24},
      {"1", "-9223372036854775808", true, 1},
      {"1", std::nullopt, true, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enabled.value_or("NULL") + " / " + c.interval.value_or("NULL"));
    {
      // The inner block gives the connection back before the command below reads the settings.
      auto conn = app.state().db->lock();
      ASSERT_TRUE(conn);
      // The rows remain from one case to the next, so each case has to replace them.
      ASSERT_TRUE(
          (*conn)->run("INSERT OR REPLACE INTO app_settings(key,value) VALUES ('backup_enabled',?1), "
                       "('backup_interval_hours',?2)",
                       c.enabled, c.interval));
    }
    Json s = app.ok("get_backup_settings");
    EXPECT_EQ(s["enabled"], c.want_enabled);
    EXPECT_EQ(s["intervalHours"], c.want_interval);
  }
  // With the rows gone altogether, rather than holding NULL, the answer is again that of a new
  // database.
  exec_sql(app, "DELETE FROM app_settings WHERE key LIKE 'backup_%'");
  EXPECT_EQ(dump_json(app.ok("get_backup_settings")), dump_json(kDefaults));
}

}  // namespace
}  // namespace orv
