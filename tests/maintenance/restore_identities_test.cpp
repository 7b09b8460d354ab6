// What a restored database takes back and what it must not: its rows come back, but every
// identity the replaced file gave out since the backup (record ids, document numbers, till sale
// numbers, the desktop's identity to the marketplace) stays given out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/connection.h"
#include "files_test_util.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using test::sql_int;
using test::sql_text;

int64_t client_id(test::TestApp& app, const std::string& name) {
  return app.ok("create_client", Json{{"input", {{"contactName", name}}}}).get<int64_t>();
}

// An invoice of one line for `client_id`; answers its number.
std::string issue_invoice(test::TestApp& app, int64_t client_id) {
  const Json line = {{"position", -1}, {"designation", "Courroie"}, {"quantity", 1},    {"unitPriceHt", 1000},
                     {"taxRate", 0},   {"lineTotalHt", 0},          {"lineTotalTtc", 0}};
  const Json id = app.ok("create_document", {{"input",
                                              {{"docType", "invoice"},
                                               {"clientId", client_id},
                                               {"currencyCode", "DZD"},
                                               {"issueDate", "2026-03-05"},
                                               {"dueDate", nullptr},
                                               {"status", "sent"},
                                               {"notes", nullptr},
                                               {"lines", Json::array({line})}}}});
  return sql_text(app, fmt::format("SELECT number FROM documents WHERE id={}", id.get<int64_t>()));
}

std::string device_of(test::TestApp& app) {
  return sql_text(app, "SELECT COALESCE((SELECT value FROM sync_state WHERE key='device_id'), '<none>')");
}

// A shop that synchronises: a client, an invoice, a device identity; then a backup.
class RestoredIdentities : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<test::TestApp>(test::copy_of_template(data.path()));
    run_sql(
        "INSERT INTO sync_state(key,value,updated_at) VALUES('device_id','aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa',"
        "datetime('now'))");
    amine = client_id(*app, "Amine");
    first_invoice = issue_invoice(*app, amine);
    backup = app->ok("backup_database", {{"directory", backups.path().string()}}).get<std::string>();
  }

  void run_sql(const std::string& sql) {
    auto conn = db::Connection::open(data.path() / "orvanta.db");
    ASSERT_TRUE(conn) << conn.error();
    auto done = conn->exec(sql);
    ASSERT_TRUE(done) << done.error();
  }

  // Restores `file` in `target` with `answer` (what this computer is to the shop, when asked) and
  // starts it again.
  static std::unique_ptr<test::TestApp> restore_and_restart(std::unique_ptr<test::TestApp> target,
                                                            const fs::path& file, Json answer_args = Json::object()) {
    answer_args["backupPath"] = file.string();
    const Json answer = target->call("restore_database", answer_args);
    EXPECT_TRUE(answer.contains("ok")) << dump_json(answer);
    const fs::path dir = target->data_dir();
    target.reset();
    return std::make_unique<test::TestApp>(dir);
  }

  test::TempDir data, backups, second_computer;
  std::unique_ptr<test::TestApp> app;
  int64_t amine = 0;
  std::string first_invoice;
  fs::path backup;
};

// This computer goes on after the backup (a client, three invoices), then restores it.
TEST_F(RestoredIdentities, NothingGivenOutSinceTheBackupIsGivenOutAgain) {
  const int64_t brahim = client_id(*app, "Brahim");
  std::vector<std::string> issued;
  for (int i = 0; i < 3; ++i) issued.push_back(issue_invoice(*app, brahim));
  const std::string device_before = device_of(*app);

  app = restore_and_restart(std::move(app), backup);
  // The rows are the backup's.
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM clients WHERE contact_name='Brahim'"), 0);
  EXPECT_EQ(sql_int(*app, fmt::format("SELECT COUNT(*) FROM documents WHERE number='{}'", issued[0])), 0);
  // The front end is told which numbers are skipped, in the numbering's own words.
  EXPECT_THAT(app->ok("take_restore_notices").get<std::vector<std::string>>(),
              testing::ElementsAre(fmt::format("Les numéros {} à {} ont été émis après cette sauvegarde ; la "
                                               "numérotation reprend à FAC000005.",
                                               issued[0], issued[2])));
  EXPECT_EQ(issued, (std::vector<std::string>{"FAC000002", "FAC000003", "FAC000004"}));

  const int64_t chafik = client_id(*app, "Chafik");
  EXPECT_GT(chafik, brahim);
  EXPECT_EQ(issue_invoice(*app, chafik), "FAC000005");
  const std::string device_after = device_of(*app);
  EXPECT_NE(device_after, device_before);
  EXPECT_THAT(device_after, testing::MatchesRegex("[0-9a-f]{32}"));
  // The next synchronisation first pulls what the replaced file already pushed.
  EXPECT_EQ(sql_text(*app, "SELECT value FROM sync_state WHERE key='pull_before_push'"), "1");
  // Said once: neither asking again nor a restart says it again.
  EXPECT_EQ(app->ok("take_restore_notices"), Json::array());
  app.reset();
  app = std::make_unique<test::TestApp>(data.path());
  EXPECT_EQ(app->ok("take_restore_notices"), Json::array());
}

// One number given out since the backup: the singular. A till sale since the backup: its number
// stays given out too (the till numbers follow the sale's id).
TEST_F(RestoredIdentities, OneNumberAndATillSaleGivenOutSinceTheBackup) {
  issue_invoice(*app, amine);
  run_sql(
      "INSERT INTO sqlite_sequence(name,seq) SELECT 'pos_sales', 0 WHERE NOT EXISTS "
      "(SELECT 1 FROM sqlite_sequence WHERE name='pos_sales'); UPDATE sqlite_sequence SET seq=seq+7 WHERE "
      "name='pos_sales'");
  const int64_t till_counter = sql_int(*app, "SELECT seq FROM sqlite_sequence WHERE name='pos_sales'");
  app = restore_and_restart(std::move(app), backup);
  EXPECT_THAT(app->ok("take_restore_notices").get<std::vector<std::string>>(),
              testing::ElementsAre("Le numéro FAC000002 a été émis après cette sauvegarde ; la numérotation reprend "
                                   "à FAC000003."));
  EXPECT_GE(sql_int(*app, "SELECT seq FROM sqlite_sequence WHERE name='pos_sales'"), till_counter);
}

// A second computer set up from the first one's backup: the rows are the first one's, the
// identity to the marketplace its own, and nothing the first one numbered is numbered again
// by the new one, whose own counters were behind.
TEST_F(RestoredIdentities, ASecondComputerSetUpFromTheBackupIsAnotherDesktop) {
  auto second = std::make_unique<test::TestApp>(test::copy_of_template(second_computer.path()));
  // It replaces the first one, whose last invoice was FAC000001.
  second = restore_and_restart(std::move(second), backup, {{"computerRole", "replace"}, {"continueFrom", 2}});
  EXPECT_EQ(sql_int(*second, "SELECT COUNT(*) FROM clients WHERE contact_name='Amine'"), 1);
  EXPECT_NE(device_of(*second), device_of(*app));
  // The first one's invoice still waited in the backup: it goes out as the first one's, as the
  // backup holds it.
  EXPECT_THAT(second->ok("take_restore_notices").get<std::vector<std::string>>(),
              testing::ElementsAre(testing::HasSubstr("attendaient leur envoi dans la sauvegarde : FAC000001.")));
  const int64_t next = client_id(*second, "Djamel");
  EXPECT_GT(next, amine);
  EXPECT_EQ(issue_invoice(*second, next), "FAC000002");
}

// A shop's worth of them: the notices name twenty numbers and count the rest; the waiting ones in
// the order they were made, the unpaid ones already sent the latest first; paid, cancelled and
// draft invoices are not named.
TEST_F(RestoredIdentities, AReplacingComputersNoticesNameTwentyNumbersAndCountTheRest) {
  std::vector<std::string> numbers{first_invoice};
  for (int i = 0; i < 25; ++i) numbers.push_back(issue_invoice(*app, amine));
  ASSERT_EQ(numbers.back(), "FAC000026");
  // Up to FAC000023 they went out; of them FAC000001 was paid and FAC000002 cancelled since.
  run_sql(
      "UPDATE documents SET status='paid' WHERE number='FAC000001'; UPDATE documents SET status='cancelled' WHERE "
      "number='FAC000002'; UPDATE sync_queue SET status='sent' WHERE entity_type='invoice' AND local_id IN (SELECT "
      "id FROM documents WHERE number<='FAC000023')");
  test::TempDir later;
  const std::string many = app->ok("backup_database", {{"directory", later.path().string()}}).get<std::string>();
  auto second = std::make_unique<test::TestApp>(test::copy_of_template(second_computer.path()));
  second = restore_and_restart(std::move(second), many, {{"computerRole", "replace"}, {"continueFrom", 27}});
  std::vector<std::string> unpaid;
  for (int n = 23; n >= 4; --n) unpaid.push_back(fmt::format("FAC{:06}", n));
  EXPECT_THAT(second->ok("take_restore_notices").get<std::vector<std::string>>(),
              testing::ElementsAre(testing::HasSubstr("dans la sauvegarde : FAC000024, FAC000025, FAC000026. Si"),
                                   testing::HasSubstr(fmt::format("encaisser depuis : {} et 1 plus ancienne. Vérifiez",
                                                                  fmt::join(unpaid, ", ")))));
}

// Signs this desk in as a sub-account of seller `seller` with `permissions` (a JSON list), as the
// marketplace sign-in leaves it; seller alone when `permissions` is empty.
void sign_in_desk(test::TestApp& app, std::string_view seller, std::string_view permissions) {
  auto conn = app.state().db->lock();
  ASSERT_TRUE(conn) << conn.error();
  auto set = [&](std::string_view key, std::string_view value) {
    auto r = (*conn)->run("INSERT INTO sync_state(key,value) VALUES(?1,?2) ON CONFLICT(key) DO UPDATE SET "
                          "value=excluded.value",
                          key, value);
    ASSERT_TRUE(r) << r.error();
  };
  set("seller_id", seller);
  set("miravex_access_token", fmt::format("token-of-{}", seller));
  set("subaccount_id", permissions.empty() ? "" : "42");
  set("subaccount_role", permissions.empty() ? "" : "sales");
  set("subaccount_permissions", permissions.empty() ? "[]" : permissions);
}

constexpr std::string_view kTillAndRestore = R"(["pos.sell","pos.view","backup.create","backup.restore"])";
constexpr std::string_view kNotManagement = "Accès refusé : la gestion des utilisateurs est réservée à la direction.";
constexpr std::string_view kSignInAgain = "Accès refusé : reconnectez-vous pour continuer.";

std::string answer_text(const Json& answer) {
  return answer.contains("error") ? answer["error"].get<std::string>() : std::string("ok");
}

// A backup of `app` in a folder of its own (backups are named to the second).
fs::path backup_in(test::TestApp& app, const fs::path& folder) {
  fs::create_directories(folder);
  return app.ok("backup_database", {{"directory", folder.string()}}).get<std::string>();
}

// What a session may do with the users and roles after the restore.
void expect_user_administration(test::TestApp& app, std::string_view refusal) {
  for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
           {"list_users", Json::object()},
           {"create_user", {{"input", Json::array({"yacine", "Yacine", "motdepasse", Json::array({"sales"})})}}},
           {"update_role_permissions", {{"roleCode", "sales"}, {"permissionCodes", Json::array()}}}}) {
    EXPECT_EQ(answer_text(app.call(name, args)), refusal) << name;
  }
}

// The backup was made with the seller alone signed in; a sub-account of the same seller, allowed
// to restore and to sell, restores it: its limits hold after the switch, and the backup's
// session (the seller's token) does not come back.
TEST_F(RestoredIdentities, ASubAccountThatRestoresKeepsItsLimits) {
  sign_in_desk(*app, "7", "");
  backup = backup_in(*app, backups.path() / "vendeur-seul");
  sign_in_desk(*app, "7", kTillAndRestore);
  app = restore_and_restart(std::move(app), backup);
  expect_user_administration(*app, kNotManagement);
  EXPECT_EQ(sql_text(*app, "SELECT value FROM sync_state WHERE key='subaccount_permissions'"), kTillAndRestore);
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM users WHERE username='yacine'"), 0);
  // The restored file's data stays the backup's.
  EXPECT_EQ(sql_int(*app, "SELECT COUNT(*) FROM clients WHERE contact_name='Amine'"), 1);
}

// The other way round: the seller restores a backup made while a sub-account was signed in: the
// seller's session is what this desk holds, so the gate stays open to it.
TEST_F(RestoredIdentities, TheSellerThatRestoresABackupOfASubAccountKeepsTheSellersSession) {
  sign_in_desk(*app, "7", kTillAndRestore);
  backup = backup_in(*app, backups.path() / "sous-compte");
  sign_in_desk(*app, "7", "");
  app = restore_and_restart(std::move(app), backup);
  EXPECT_EQ(answer_text(app->call("list_users")), "ok");
  EXPECT_EQ(sql_text(*app, "SELECT value FROM sync_state WHERE key='subaccount_id'"), "");
  EXPECT_EQ(sql_text(*app, "SELECT value FROM sync_state WHERE key='miravex_access_token'"), "token-of-7");
}

// A backup made under another seller (or under none, on a desk signed in): nothing of this desk's
// session is carried and the gate is closed until someone signs in again.
TEST_F(RestoredIdentities, ABackupOfAnotherSellerLeavesTheGateClosedUntilTheNextSignIn) {
  for (std::string_view backup_seller : {"8", ""}) {
    SCOPED_TRACE(fmt::format("backup made under seller '{}'", backup_seller));
    sign_in_desk(*app, backup_seller, "");
    backup = backup_in(*app, backups.path() / fmt::format("vendeur-{}", backup_seller));
    sign_in_desk(*app, "7", kTillAndRestore);
    app = restore_and_restart(std::move(app), backup);
    expect_user_administration(*app, kSignInAgain);
    EXPECT_EQ(answer_text(app->call("list_clients")), kSignInAgain);
    EXPECT_EQ(sql_text(*app, "SELECT COALESCE((SELECT value FROM sync_state WHERE key='seller_id'), '')"),
              backup_seller);
    // A restart does not open it either; a sign-in does.
    const fs::path dir = app->data_dir();
    app.reset();
    app = std::make_unique<test::TestApp>(dir);
    EXPECT_EQ(answer_text(app->call("list_users")), kSignInAgain);
    sign_in_desk(*app, "7", "");
    run_sql("DELETE FROM sync_state WHERE key='subaccount_session_ended'");
    EXPECT_EQ(answer_text(app->call("list_users")), "ok");
  }
}

// The notices wait for a session allowed to restore: the till's page, opening first, is refused
// and takes nothing away.
TEST_F(RestoredIdentities, TheNoticesWaitForSomeoneAllowedToRestore) {
  issue_invoice(*app, amine);
  app = restore_and_restart(std::move(app), backup);
  const std::string notice = "Le numéro FAC000002 a été émis après cette sauvegarde ; la numérotation reprend à "
                             "FAC000003.";
  sign_in_desk(*app, "", R"(["pos.sell","pos.view"])");
  EXPECT_EQ(answer_text(app->call("take_restore_notices")),
            "Accès refusé : permission requise « backup.restore ».");
  EXPECT_EQ(answer_text(app->call("take_restore_notices")),
            "Accès refusé : permission requise « backup.restore ».");
  sign_in_desk(*app, "", R"(["backup.restore"])");
  EXPECT_THAT(app->ok("take_restore_notices").get<std::vector<std::string>>(), testing::ElementsAre(notice));
  EXPECT_EQ(app->ok("take_restore_notices"), Json::array());
}

// A restore answered "added": a second computer set up from the first one's backup, beside it,
// numbers invoices and quotes in a series of its own, asked before the switch; the inherited
// waiting records wait for the first computer's push. The first computer's numbers are unchanged.
TEST_F(RestoredIdentities, AComputerAddedBesideTheFirstNumbersInASeriesOfItsOwn) {
  auto second = std::make_unique<test::TestApp>(test::copy_of_template(second_computer.path()));
  const Json asked = second->ok("inspect_backup_computer", {{"backupPath", backup.string()}});
  EXPECT_EQ(asked, (Json{{"otherComputer", true}, {"series", ""}, {"seriesFloor", 2}, {"seenSeries", Json::array()}}));
  EXPECT_EQ(app->ok("inspect_backup_computer", {{"backupPath", backup.string()}})["otherComputer"], false);

  const Json answer = second->call("restore_database",
                                   {{"backupPath", backup.string()}, {"computerRole", "added"}, {"series", "B"}});
  ASSERT_TRUE(answer.contains("ok")) << dump_json(answer);
  const fs::path dir = second->data_dir();
  second.reset();
  second = std::make_unique<test::TestApp>(dir);

  EXPECT_EQ(sql_int(*second, "SELECT COUNT(*) FROM clients WHERE contact_name='Amine'"), 1);
  const int64_t djamel = client_id(*second, "Djamel");
  EXPECT_EQ(issue_invoice(*second, djamel), "FAC-B000001");
  EXPECT_EQ(issue_invoice(*app, amine), "FAC000002");
  EXPECT_EQ(issue_invoice(*second, djamel), "FAC-B000002");
  const Json numbering = second->ok("get_numbering_series");
  EXPECT_EQ(numbering["series"], "B");
  EXPECT_EQ(numbering["nextInvoice"], "FAC-B000003");
  EXPECT_EQ(numbering["canChoose"], false);
  // Amine's creation waited in the backup: the first computer sends it, this one holds it.
  EXPECT_EQ(sql_int(*second, fmt::format("SELECT COUNT(*) FROM sync_held_records WHERE entity_type='client' AND "
                                         "local_id={}",
                                         amine)),
            1);
  EXPECT_EQ(sql_int(*second, fmt::format("SELECT COUNT(*) FROM sync_held_records WHERE local_id={}", djamel)), 0);
  // A restart keeps the series.
  second.reset();
  second = std::make_unique<test::TestApp>(dir);
  EXPECT_EQ(issue_invoice(*second, djamel), "FAC-B000003");
}

// The answers a restore refuses, before anything is staged: the file's own series for an added
// computer, no series, a mark that is not one letter B–Z, an unknown answer.
TEST_F(RestoredIdentities, ARestoreRefusesAnAnswerThatWouldNumberLikeAnotherComputer) {
  auto second = std::make_unique<test::TestApp>(test::copy_of_template(second_computer.path()));
  struct Case {
    Json role, series;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"added", "", "Un ordinateur ajouté à côté d'un autre numérote dans une série à lui"},
      {"added", "A", "La série de numérotation est une lettre de B à Z"},
      {"added", "BB", "La série de numérotation est une lettre de B à Z"},
      {"added", "1", "La série de numérotation est une lettre de B à Z"},
      {"ajout", nullptr, "Réponse inconnue sur cet ordinateur : « ajout »"},
      {nullptr, nullptr, "dites si cet ordinateur le remplace ou s'ajoute à côté de lui"},
      {"replace", nullptr, "Indiquez le numéro à partir duquel cet ordinateur reprend"},
  };
  for (const Case& c : cases) {
    const Json answer =
        second->call("restore_database", {{"backupPath", backup.string()}, {"computerRole", c.role}, {"series", c.series}});
    ASSERT_TRUE(answer.contains("error")) << dump_json(answer);
    EXPECT_THAT(answer["error"].get<std::string>(), testing::HasSubstr(c.error)) << dump_json(c.series);
    EXPECT_FALSE(fs::exists(second->data_dir() / "orvanta.restore-pending.db"));
  }
  // A file of series B restored as added beside it takes another letter.
  run_sql("INSERT INTO app_settings(key, value) VALUES('numbering_series', 'B')");
  test::TempDir other_backups;
  const fs::path b_backup =
      app->ok("backup_database", {{"directory", other_backups.path().string()}}).get<std::string>();
  EXPECT_EQ(second->ok("inspect_backup_computer", {{"backupPath", b_backup.string()}})["seenSeries"],
            Json::array({"B"}));
  const Json same = second->call("restore_database",
                                 {{"backupPath", b_backup.string()}, {"computerRole", "added"}, {"series", "b"}});
  EXPECT_THAT(dump_json(same), testing::HasSubstr("La série B est celle de l'ordinateur qui a écrit cette sauvegarde"));
}

}  // namespace
}  // namespace orv
