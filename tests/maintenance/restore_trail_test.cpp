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

// A backup of another shop's trail: only what was written here after its last row comes over, and
// a restore of a restore keeps both restores' rows.
TEST_F(RestoredTrail, ABackupOfAnotherTrailTakesTheRowsAfterItsLastOne) {
  test::TempDir other_data;
  {
    test::TestApp other(test::copy_of_template(other_data.path()));
    test::exec_sql(other,
                   "INSERT INTO audit_events(occurred_at,action,module,reference) VALUES "
                   "('2026-01-01 08:00:00','create','users','ailleurs')");
  }
  test::exec_sql(*app, "UPDATE audit_events SET occurred_at='2025-12-01 08:00:00'");
  app->ok("cancel_document", {{"id", invoice}, {"reason", "Erreur"}});
  restart_after_restore(other_data.path() / "orvanta.db");
  EXPECT_THAT(sql_rows(*app,
                       "SELECT module || '/' || action || '/' || COALESCE(reference,'') FROM audit_events "
                       "ORDER BY id"),
              testing::ElementsAre("users/create/ailleurs", testing::StartsWith("invoices/cancel/"),
                                   "backup/restore/orvanta.db"));
  restart_after_restore(backup);
  EXPECT_THAT(sql_rows(*app, "SELECT module || '/' || action FROM audit_events ORDER BY id"),
              testing::ElementsAre("users/create", "invoices/cancel", "backup/restore", "backup/restore"));
}

}  // namespace
}  // namespace orv
