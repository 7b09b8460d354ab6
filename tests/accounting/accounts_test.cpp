// The chart of accounts and the journals through the command table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "accounting_test_util.h"

namespace orv {
namespace {

using test::denied;

// Checks the account and journal commands against the seeded chart of accounts: listing order,
// creation, update, status, strict decoding of the input and the permission gate. The helpers
// build an input, list codes through the command and take a snapshot of the table by SQL. Tests of
// refused calls compare the snapshot before and after, so a partial write shows up even where the
// reply looks right. Expected counts start from the 12 seeded accounts.
class AccountsTest : public test::AccountingTest {
 protected:
  // Leaves out parentId, which the commands take as no parent; tests that need one add it to the
  // result.
  Json input(std::string_view code, std::string_view name, std::string_view type = "asset") {
    return {{"code", code}, {"name", name}, {"accountType", type}, {"isGroup", false}, {"currencyCode", "DZD"}};
  }
  // Keeps the order of the reply, so tests can check sorting as well as content.
  std::vector<std::string> codes(bool include_inactive) {
    std::vector<std::string> out;
    for (const Json& a : app.ok("list_accounts", {{"includeInactive", include_inactive}})) out.push_back(a["code"]);
    return out;
  }
  // A snapshot of the whole table without its timestamps. COALESCE is needed because joining a
  // NULL parent with || would turn the entire row into NULL.
  std::string accounts_table() {
    return sql_text_rows(
        "SELECT code || '|' || name || '|' || account_type || '|' || COALESCE(parent_id, '-') || '|' "
        "|| is_group || is_active || '|' || currency_code FROM accounts ORDER BY id");
  }
  std::string sql_text_rows(std::string_view sql) {
    std::string out;
    for (const std::string& r : test::sql_rows(app, sql)) out += r + "\n";
    return out;
  }
};

TEST_F(AccountsTest, AFreshDatabaseHasTheSeedJournalsAndAccounts) {
  // The list is sorted by code, not by id: "VE" has id 1 and comes last. Comparing the dumped text
  // also pins the field names and their order.
  EXPECT_EQ(dump_json(app.ok("list_journals")),
            R"([{"id":2,"code":"AC","name":"Achats","journalType":"purchases","isActive":true},)"
            R"({"id":3,"code":"BQ","name":"Banque","journalType":"bank","isActive":true},)"
            R"({"id":4,"code":"CA","name":"Caisse","journalType":"cash","isActive":true},)"
            R"({"id":5,"code":"OD","name":"Opérations diverses","journalType":"general","isActive":true},)"
            R"({"id":6,"code":"PA","name":"Paie","journalType":"payroll","isActive":true},)"
            R"({"id":1,"code":"VE","name":"Ventes","journalType":"sales","isActive":true}])");
  Json accounts = app.ok("list_accounts", {{"includeInactive", false}});
  ASSERT_EQ(accounts.size(), 12u);
  Json first = accounts[0];
  // The creation time differs from run to run, so it is only checked for being present and then
  // removed before the exact comparison.
  EXPECT_FALSE(first["createdAt"].get<std::string>().empty());
  first.erase("createdAt");
  EXPECT_EQ(dump_json(first), R"({"id":12,"code":"101000","name":"Capital","accountType":"equity","parentId":null,)"
                              R"("isGroup":false,"isActive":true,"currencyCode":"DZD"})");
  EXPECT_THAT(codes(false), ::testing::ElementsAre("101000", "401000", "411000", "431000", "442000", "445600", "445700",
                                                   "512000", "530000", "600000", "635000", "700000"));

  // An inactive journal leaves the list.
  test::exec_sql(app, "UPDATE accounting_journals SET is_active = 0 WHERE code = 'PA'");
  EXPECT_EQ(app.ok("list_journals").size(), 5u);
}

TEST_F(AccountsTest, CreateStoresTrimmedCodeAndNameAndCodesSortAsText) {
  const int64_t id =
      app.ok("create_account", {{"input", input("\u00a0 60 \t", "  Achats divers ", "expense")}}).get<int64_t>();
  // The array form gives code, name, type, parent, group flag and currency by position. The
  // currency " eur " is stored exactly as given: only code and name are trimmed.
  Json input_array = Json::array({"512100", "Banque 2", "asset", id, true, " eur "});
  const int64_t child = app.ok("create_account", {{"input", input_array}}).get<int64_t>();
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT code, name, account_type, COALESCE(parent_id, '-'), is_group, "
                                            "is_active, currency_code FROM accounts WHERE id IN ({}, {}) ORDER BY id",
                                            id, child)),
            (std::vector<std::string>{"60|Achats divers|expense|-|0|1|DZD",
                                      fmt::format("512100|Banque 2|asset|{}|1|1| eur ", id)}));
  const std::vector<std::string> all = codes(false);
  const auto at = [&](std::string_view c) { return std::find(all.begin(), all.end(), c) - all.begin(); };
  // As text "60" is a prefix of "600000" and sorts just before it, after "530000". Sorted as a
  // number it would come first of all.
  EXPECT_EQ(at("60"), at("530000") + 1);
  EXPECT_EQ(at("600000"), at("60") + 1);
  EXPECT_EQ(at("512100"), at("512000") + 1);

  // Codes equal once trimmed collide on the unique index; an unknown parent on its foreign key.
  EXPECT_EQ(app.error("create_account", {{"input", input(" 60", "Autre")}}),
            "Création compte : UNIQUE constraint failed: accounts.code");
  Json orphan = input("777", "Orphelin");
  // No account has this id; the foreign key refuses it, not a check on the input.
  orphan["parentId"] = 999;
  EXPECT_EQ(app.error("create_account", {{"input", orphan}}), "Création compte : FOREIGN KEY constraint failed");
  // 12 seeded accounts and the two created above; the two refused calls added none.
  EXPECT_EQ(codes(true).size(), 14u);
}

TEST_F(AccountsTest, InputChecksComeFirstAndBeforeTheGate) {
  struct Case {
    Json input;
    std::string text;
  };
  const std::string blank = "Le code et le libellé du compte sont obligatoires.";
  const std::string bad_type = "Type de compte invalide.";
  // The em space U+2003 counts as blank in a name. A type must match exactly: neither the capital
  // in "Asset" nor the leading space in " asset" is forgiven.
  const std::vector<Case> cases = {
      {input("", "Nom"), blank},
      {input("70", " \u2003"), blank},
      {input(" \n", "Nom", "income"), blank},  // the blank text wins over the type's
      {input("70", "Nom", "Asset"), bad_type},
      {input("70", "Nom", "income"), bad_type},
      {input("70", "Nom", " asset"), bad_type},
  };
  const std::string before = accounts_table();
  // Creation and update share the same checks and texts, so each case runs through both.
  for (const Case& c : cases) {
    EXPECT_EQ(app.error("create_account", {{"input", c.input}}), c.text) << dump_json(c.input);
    EXPECT_EQ(app.error("update_account", {{"id", 1}, {"input", c.input}}), c.text) << dump_json(c.input);
  }
  // With only the right to view, bad input still gets its own text; the valid calls that follow
  // are the ones that reach the gate.
  test::sign_in_subaccount(app, R"(["accounting.view"])");
  EXPECT_EQ(app.error("create_account", {{"input", input("", "Nom")}}), blank);
  EXPECT_EQ(app.error("update_account", {{"id", 1}, {"input", input("1", "Nom", "x")}}), bad_type);
  EXPECT_EQ(app.error("create_account", {{"input", input("1", "Nom")}}), denied("accounting.create"));
  EXPECT_EQ(app.error("update_account", {{"id", 1}, {"input", input("1", "Nom")}}), denied("accounting.edit"));
  // Changing the status asks for the edit right; it has no permission of its own.
  EXPECT_EQ(app.error("set_account_status", {{"id", 1}, {"isActive", false}}), denied("accounting.edit"));
  // Signing in again replaces the rights: create does not include view, so both lists are now
  // refused.
  test::sign_in_subaccount(app, R"(["accounting.create"])");
  EXPECT_EQ(app.error("list_accounts", {{"includeInactive", true}}), denied("accounting.view"));
  EXPECT_EQ(app.error("list_journals"), denied("accounting.view"));
  EXPECT_EQ(accounts_table(), before);
}

TEST_F(AccountsTest, TheInputIsDecodedStrictly) {
  const auto reason = [&](const Json& in) { return app.error("create_account", {{"input", in}}); };
  const std::string prefix = "invalid args `input` for command `create_account`: ";
  // parentId is missing here as well, yet only isGroup is reported: the parent is optional, the
  // flag is not.
  EXPECT_EQ(reason({{"code", "1"}, {"name", "N"}, {"accountType", "asset"}, {"currencyCode", "DZD"}}),
            prefix + "missing field `isGroup`");
  // Too few and too many elements are both refused, with different texts. Six is the only length
  // accepted.
  EXPECT_EQ(reason(Json::array({"1", "N", "asset", nullptr, false})),
            prefix + "invalid length 5, expected struct AccountInput with 6 elements");
  EXPECT_EQ(reason(Json::array({"1", "N", "asset", nullptr, false, "DZD", 1})),
            prefix + "invalid length 7, expected fewer elements in array");
  // Here the command's own argument is missing rather than a field inside the input, so the text
  // names the command and the key.
  EXPECT_EQ(app.error("list_accounts"),
            "invalid args `includeInactive` for command `list_accounts`: command list_accounts missing required key "
            "includeInactive");
}

TEST_F(AccountsTest, UpdateReplacesEveryFieldButTheStatus) {
  const int64_t parent = app.ok("create_account", {{"input", input("40", "Tiers")}}).get<int64_t>();
  Json with_parent = input(" 401100 ", " Fournisseurs étrangers ", "liability");
  with_parent["parentId"] = parent;
  with_parent["isGroup"] = true;
  const int64_t id = app.ok("create_account", {{"input", with_parent}}).get<int64_t>();
  // Made inactive first, so that the update below can show it leaves the status alone.
  app.ok("set_account_status", {{"id", id}, {"isActive", false}});
  // Puts the time far back: it is stored to the second, and a creation and an update within the
  // same second would otherwise look alike.
  test::exec_sql(app, fmt::format("UPDATE accounts SET updated_at = '2000-01-01 00:00:00' WHERE id = {}", id));

  // This input has no parent and isGroup is false, so the update must clear both values set at
  // creation rather than keep them.
  EXPECT_EQ(app.ok("update_account", {{"id", id}, {"input", input(" 401200", "Fournisseurs  ", "liability")}}),
            nullptr);
  // The last three columns read 0, 0, 1: no longer a group, still inactive, and updated_at moved
  // on from the year 2000.
  EXPECT_EQ(test::sql_rows(app, fmt::format("SELECT code, name, COALESCE(parent_id, '-'), is_group, is_active, "
                                            "updated_at > '2000-01-01 00:00:00' FROM accounts WHERE id = {}",
                                            id)),
            std::vector<std::string>{"401200|Fournisseurs|-|0|0|1"});

  const std::string before = accounts_table();
  // An unknown id is no error for either command: the reply is null and the table stays as it was.
  EXPECT_EQ(app.ok("update_account", {{"id", 999}, {"input", input("9", "Neuf")}}), nullptr);
  EXPECT_EQ(app.ok("set_account_status", {{"id", 999}, {"isActive", true}}), nullptr);
  EXPECT_EQ(accounts_table(), before);
  EXPECT_EQ(app.error("update_account", {{"id", id}, {"input", input("101000", "Doublon")}}),
            "Modification compte : UNIQUE constraint failed: accounts.code");
}

TEST_F(AccountsTest, AnInactiveAccountLeavesTheDefaultListOnly) {
  const int64_t bank = account("512000");
  app.ok("set_account_status", {{"id", bank}, {"isActive", false}});
  // One less than the 12 seeded accounts.
  EXPECT_EQ(codes(false).size(), 11u);
  Json all = app.ok("list_accounts", {{"includeInactive", true}});
  ASSERT_EQ(all.size(), 12u);
  // The account keeps its place by code in the full list: seven seeded codes, 101000 to 445700,
  // come before it.
  EXPECT_EQ(all[7]["code"], "512000");
  EXPECT_EQ(all[7]["isActive"], false);
  app.ok("set_account_status", {{"id", bank}, {"isActive", true}});
  EXPECT_EQ(codes(false).size(), 12u);
}

}  // namespace
}  // namespace orv
