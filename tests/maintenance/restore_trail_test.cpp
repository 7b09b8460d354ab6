// The audit trail across a restore: what was recorded since the backup stays on the audit screen,
// and the restore itself is recorded, whoever asked for it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "files_test_util.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using test::sql_int;
using test::sql_rows;
using test::sql_text;

Json invoice_input(int64_t client) {
  const Json line = {{"position", -1}, {"designation", "Courroie"}, {"quantity", 1},    {"unitPriceHt", 1000},
                     {"taxRate", 0},   {"lineTotalHt", 0},          {"lineTotalTtc", 0}};
  return {{"docType", "invoice"}, {"clientId", client}, {"currencyCode", "DZD"}, {"issueDate", "2026-03-05"},
          {"dueDate", nullptr},   {"status", "sent"},    {"notes", nullptr},      {"lines", Json::array({line})}};
}

Json user_input(std::string_view name) {
  return {{"username", name}, {"displayName", name}, {"password", "motdepasse"}, {"roleCodes", {"sales"}}};
}

// The audit screen's rows, oldest first, as "module/action/reference".
std::vector<std::string> audit_screen(test::TestApp& app) {
  std::vector<std::string> rows;
  for (const Json& e : app.ok("list_audit_events")) {
    rows.insert(rows.begin(), fmt::format("{}/{}/{}", e["module"].get<std::string>(), e["action"].get<std::string>(),
                                          e["reference"].is_null() ? "" : e["reference"].get<std::string>()));
  }
  return rows;
}

class RestoredTrail : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<test::TestApp>(test::copy_of_template(data.path()));
    app->ok("create_user", {{"input", user_input("nadia")}});
    const int64_t client = app->ok("create_client", {{"input", {{"contactName", "Amine"}}}}).get<int64_t>();
    invoice = app->ok("create_document", {{"input", invoice_input(client)}}).get<int64_t>();
    backup = app->ok("backup_database", {{"directory", backups.path().string()}}).get<std::string>();
  }

  void restart_after_restore(const fs::path& file) {
    app->ok("restore_database", test::restore_answers(*app, file));
    app.reset();
    app = std::make_unique<test::TestApp>(data.path());
  }

  test::TempDir data, backups;
  std::unique_ptr<test::TestApp> app;
  int64_t invoice = 0;
  fs::path backup;
};

// A manager's sub-account writes four rows since the backup, then restores it: the four rows stay,
// after the backup's own, and one row says who restored which file.
TEST_F(RestoredTrail, RowsSinceTheBackupStayAndTheRestoreIsRecorded) {
  const int64_t karim = app->ok("create_user", {{"input", user_input("karim")}}).get<int64_t>();
  app->ok("set_user_status", {{"id", karim}, {"status", "inactive"}});
  app->ok("update_role_permissions", {{"roleCode", "sales"}, {"permissionCodes", {"invoices.view"}}});
  app->ok("cancel_document", {{"id", invoice}, {"reason", "Erreur de saisie"}});
  const std::vector<std::string> before = audit_screen(*app);
  ASSERT_EQ(before.size(), 5U) << testing::PrintToString(before);

  test::exec_sql(*app,
                 "INSERT INTO sync_state(key,value) VALUES ('subaccount_id','7'),('subaccount_username','amel'),"
                 "('subaccount_permissions','[\"backup.restore\",\"audit.view\"]')");
  restart_after_restore(backup);

  std::vector<std::string> after = audit_screen(*app);
  ASSERT_EQ(after.size(), 6U) << testing::PrintToString(after);
  EXPECT_EQ(std::vector<std::string>(after.begin(), after.end() - 1), before);
  EXPECT_EQ(after.back(), fmt::format("backup/restore/{}", backup.filename().string()));
  // Karim exists only in the replaced file: his rows keep their place without pointing at
  // another user of the restored file.
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM users WHERE username='karim'"), 0);
  EXPECT_EQ(sql_text(*app, "SELECT context FROM audit_events WHERE action='restore'"),
            fmt::format("Restauration de la sauvegarde « {} » par le sous-compte « amel ». 4 ligne(s) du journal "
                        "écrites depuis la sauvegarde reprises de la base remplacée.",
                        backup.string()));
  EXPECT_EQ(sql_text(*app,
                     "SELECT json_extract(after_json,'$.computer') || '|' || json_extract(after_json,'$.file') "
                     "FROM audit_events WHERE action='restore'"),
            "same|" + backup.string());
  // The record waits no longer, and a second start writes nothing again.
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM app_settings WHERE key='restore_audit_pending'"), 0);
  app.reset();
  app = std::make_unique<test::TestApp>(data.path());
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM audit_events"), 6);
}

// A backup of another shop's trail, whose last row is dated after every row written here: the
// whole trail of this base comes over after the backup's, and a restore of a restore keeps both
// restores' rows.
TEST_F(RestoredTrail, ABackupOfAnotherTrailTakesThisTrailWhole) {
  test::TempDir other_data;
  {
    test::TestApp other(test::copy_of_template(other_data.path()));
    test::exec_sql(other,
                   "INSERT INTO audit_events(occurred_at,action,module,reference) VALUES "
                   "('2099-01-01 08:00:00','create','users','ailleurs')");
  }
  app->ok("cancel_document", {{"id", invoice}, {"reason", "Erreur"}});
  restart_after_restore(other_data.path() / "orvanta.db");
  EXPECT_THAT(sql_rows(*app,
                       "SELECT module || '/' || action || '/' || COALESCE(reference,'') FROM audit_events "
                       "ORDER BY id"),
              testing::ElementsAre("users/create/ailleurs", "users/create/nadia", testing::StartsWith("invoices/cancel/"),
                                   "backup/restore/orvanta.db"));
  restart_after_restore(backup);
  EXPECT_THAT(sql_rows(*app, "SELECT module || '/' || action FROM audit_events ORDER BY id"),
              testing::ElementsAre("users/create", "users/create", "invoices/cancel", "backup/restore",
                                   "backup/restore"));
}

// Hand edits of the backup's trail cannot hide what the replaced trail holds: each row it holds
// that the restored file does not comes over, in its order, whatever place or time the edited rows
// claim; a row both hold comes over once.
TEST(RestoredTrailEdits, NoRowOfTheReplacedTrailIsLostToAnEditOfTheBackup) {
  struct Case {
    const char* name;
    const char* before;  // written before the backup
    const char* since;   // written after it
    const char* edit;    // on the backup
    std::vector<std::string> trail;
  };
  const std::string row = "INSERT INTO audit_events(occurred_at,action,module,reference,result) VALUES ";
  const Case cases[] = {
      {"an empty trail given a row dated after the rows written since", "",
       "('2026-03-02 09:00:00','create','users','karim','success'),"
       "('2026-03-02 09:00:00','disable','users','karim','success')",
       "('2026-03-02 09:00:01','create','users','dans la copie','success')",
       {"users/create/dans la copie", "users/create/karim", "users/disable/karim"}},
      {"a row of the backup's trail deleted",
       "('2026-03-01 08:00:00','create','users','nadia','success'),"
       "('2026-03-01 08:00:00','create','users','omar','success')",
       "('2026-03-02 09:00:00','cancel','invoices','FAC000001','success')", "DELETE FROM audit_events WHERE reference='nadia'",
       {"users/create/omar", "users/create/nadia", "invoices/cancel/FAC000001"}},
      {"two like rows in one second, one before the backup and one after",
       "('2026-03-01 08:00:00','login','users','amel','failure')",
       "('2026-03-01 08:00:00','login','users','amel','failure')", "",
       {"users/login/amel", "users/login/amel"}},
      {"a row written since already in the backup under another id",
       "('2026-03-01 08:00:00','create','users','nadia','success')",
       "('2026-03-02 09:00:00','create','users','karim','success'),"
       "('2026-03-02 09:05:00','cancel','invoices','FAC000001','success')",
       "('2026-03-02 09:00:00','create','users','karim','success')",
       {"users/create/nadia", "users/create/karim", "invoices/cancel/FAC000001"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data, backups;
    auto app = std::make_unique<test::TestApp>(test::copy_of_template(data.path()));
    test::exec_sql(*app, "DELETE FROM audit_events");
    if (*c.before) test::exec_sql(*app, row + c.before);
    const fs::path backup = app->ok("backup_database", {{"directory", backups.path().string()}}).get<std::string>();
    test::exec_sql(*app, row + c.since);
    if (*c.edit) {
      auto conn = db::Connection::open_existing(backup);
      ASSERT_TRUE(conn) << conn.error();
      const std::string edit = std::string(c.edit).starts_with("(") ? row + c.edit : std::string(c.edit);
      ASSERT_TRUE(conn->exec(edit)) << edit;
    }
    app->ok("restore_database", test::restore_answers(*app, backup));
    app.reset();
    app = std::make_unique<test::TestApp>(data.path());
    std::vector<std::string> expected = c.trail;
    expected.push_back(fmt::format("backup/restore/{}", backup.filename().string()));
    EXPECT_EQ(sql_rows(*app, "SELECT module || '/' || action || '/' || COALESCE(reference,'') FROM audit_events "
                             "ORDER BY id"),
              expected);
  }
}

}  // namespace
}  // namespace orv
