// Seeded roles, permission codes and grants, and replacing a role's grants.
#include <algorithm>
#include <map>

#include "access_test_util.h"

namespace orv::test {
namespace {

// Every permission code as the schema and its one-time migration define them.
std::vector<std::pair<std::string, std::string>> expected_permissions() {
  // Thirteen modules with seven actions each give 91 codes, pos adds 4 and the six single ones
  // bring the total to 101, the figure the listing and the admin role are checked against. Entries
  // come out in build order, so a caller comparing lists has to sort them first.
  std::vector<std::pair<std::string, std::string>> out;  // (module, action)
  for (const char* m : {"invoices", "quotes", "delivery_notes", "clients", "suppliers", "products", "expenses", "stock",
                        "accounting", "hr", "settings", "users", "audit"}) {
    for (const char* a : {"view", "create", "edit", "validate", "cancel", "export", "admin"}) out.emplace_back(m, a);
  }
  for (const char* a : {"view", "create", "validate", "cancel"}) out.emplace_back("pos", a);
  out.emplace_back("data_health", "view");
  out.emplace_back("data_health", "repair");
  out.emplace_back("backup", "create");
  out.emplace_back("backup", "restore");
  out.emplace_back("clients", "purge");
  out.emplace_back("sync", "resolve_conflict");
  return out;
}

// A role without grants still gets an entry, with a count of 0, so comparing whole maps also
// catches a role that is missing or extra.
std::map<std::string, size_t> grant_counts(TestApp& app) {
  std::map<std::string, size_t> counts;
  for (const Json& role : app.ok("list_roles")) {
    const std::string code = role["code"];
    counts[code] = app.ok("get_role_permissions", {{"roleCode", code}}).size();
  }
  return counts;
}

// Compares whole codes, case included. An unknown role reads as an empty list, so a misspelled
// role gives false here rather than an error.
bool role_has(TestApp& app, std::string_view role, std::string_view code) {
  Json codes = app.ok("get_role_permissions", {{"roleCode", role}});
  return std::find(codes.begin(), codes.end(), Json(code)) != codes.end();
}

TEST(Roles, FreshDatabaseListsTheSeededRolesAndCodes) {
  TestApp app;
  EXPECT_EQ(app.ok("list_roles"), parse_json(R"([
    {"id":1,"code":"admin","name":"Administrateur"},
    {"id":2,"code":"management","name":"Direction"},
    {"id":3,"code":"sales","name":"Ventes"},
    {"id":4,"code":"purchases","name":"Achats"},
    {"id":5,"code":"stock","name":"Stock"},
    {"id":6,"code":"accounting","name":"Comptabilité"},
    {"id":7,"code":"hr","name":"RH"},
    {"id":8,"code":"readonly","name":"Lecture seule"}])").value());

  auto expected = expected_permissions();
  // Pairs sort by module first and action second. Array equality depends on order, so the
  // comparison below also pins the order of list_permissions, from accounting.admin to users.view.
  std::sort(expected.begin(), expected.end());
  Json want = Json::array();
  for (const auto& [m, a] : expected) want.push_back({{"code", m + "." + a}, {"module", m}, {"action", a}});
  Json got = app.ok("list_permissions");
  EXPECT_EQ(got.size(), 101u);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.front()["code"], "accounting.admin");
  EXPECT_EQ(got.back()["code"], "users.view");
}

TEST(Roles, GrantCountsAfterFirstAndSecondStart) {
  TempDir dir;
  const std::map<std::string, size_t> first_expected = {{"admin", 101}, {"management", 66}, {"sales", 28},
                                                        {"purchases", 14}, {"stock", 0},     {"accounting", 28},
                                                        {"hr", 7},         {"readonly", 13}};
  {
    // The inner block destroys the first app before the second opens the same directory, so the
    // second start works on what the first one left on disk.
    TestApp first(dir.path());
    EXPECT_EQ(grant_counts(first), first_expected);
    EXPECT_FALSE(role_has(first, "accounting", "clients.purge"));
    EXPECT_FALSE(role_has(first, "readonly", "pos.view"));
    EXPECT_TRUE(role_has(first, "management", "sync.resolve_conflict"));
    EXPECT_EQ(first.ok("get_role_permissions", {{"roleCode", "stock"}}), Json::array());
  }
  TestApp second(dir.path());
  auto second_expected = first_expected;
  // The second start adds grants: accounting gains clients.purge, 28 + 1 = 29, and readonly goes
  // from 13 to 15, pos.view being absent before and present after.
  second_expected["accounting"] = 29;
  second_expected["readonly"] = 15;
  EXPECT_EQ(grant_counts(second), second_expected);
  EXPECT_TRUE(role_has(second, "accounting", "clients.purge"));
  EXPECT_TRUE(role_has(second, "readonly", "pos.view"));
  EXPECT_TRUE(role_has(second, "readonly", "data_health.view"));

  // A third start must leave the counts as they were, so the additions are not extended with each
  // opening.
  TestApp third(dir.path());
  EXPECT_EQ(grant_counts(third), second_expected);
}

TEST(Roles, UnknownRoleCodeHasNoGrants) {
  TestApp app;
  EXPECT_EQ(app.ok("get_role_permissions", {{"roleCode", "nobody"}}), Json::array());
  EXPECT_EQ(app.ok("get_role_permissions", {{"roleCode", "Sales"}}), Json::array());
}

TEST(Roles, UpdateReplacesGrantsSkippingUnknownCodes) {
  TestApp app;
  // The stock role starts with no grants, so what is read back comes from this call alone. Of the
  // four entries the repeated stock.view counts once and stock.nothing is dropped without an
  // error, leaving two, returned in code order and not in the order given.
  EXPECT_EQ(app.ok("update_role_permissions",
                   {{"roleCode", "stock"}, {"permissionCodes", Json::array({"stock.view", "stock.view", "stock.nothing", "hr.edit"})}}),
            Json(nullptr));
  EXPECT_EQ(app.ok("get_role_permissions", {{"roleCode", "stock"}}), Json::array({"hr.edit", "stock.view"}));

  EXPECT_EQ(app.ok("list_audit_events", {{"action", "permissions_update"}}).size(), 1u);
  Json row = app.ok("list_audit_events", {{"module", "users"}, {"action", "permissions_update"}})[0];
  EXPECT_EQ(row["objectType"], "role");
  EXPECT_EQ(row["objectId"], 5);
  EXPECT_EQ(row["userId"], nullptr);
  EXPECT_EQ(row["reference"], nullptr);
  EXPECT_EQ(row["result"], "success");
}

TEST(Roles, EmptyListRemovesGrantsUntilTheSeedsComeBack) {
  TempDir dir;
  {
    TestApp first(dir.path());
    first.ok("update_role_permissions", {{"roleCode", "sales"}, {"permissionCodes", Json::array()}});
    EXPECT_EQ(first.ok("get_role_permissions", {{"roleCode", "sales"}}), Json::array());
    EXPECT_EQ(audit_rows(first, "permissions_update"), 1);
  }
  TestApp second(dir.path());
  // The cleared state does not outlast a restart: the next start on the same directory brings back
  // the 28 seeded grants.
  EXPECT_EQ(second.ok("get_role_permissions", {{"roleCode", "sales"}}).size(), 28u);
}

TEST(Roles, UnknownRoleIsRefusedAndNothingChanges) {
  TestApp app;
  // A wrong case, a trailing space and an unknown name: the code is neither folded nor trimmed
  // before the lookup.
  for (const char* code : {"Sales", "sales ", "nobody"}) {
    EXPECT_EQ(app.error("update_role_permissions", {{"roleCode", code}, {"permissionCodes", Json::array({"hr.view"})}}),
              "Query returned no rows")
        << code;
  }
  EXPECT_EQ(app.ok("get_role_permissions", {{"roleCode", "sales"}}).size(), 28u);
  EXPECT_EQ(audit_rows(app, "permissions_update"), 0);
}

TEST(Roles, FailureHalfwayKeepsTheOldGrants) {
  TestApp app;
  const Json before = app.ok("get_role_permissions", {{"roleCode", "sales"}});
  // A TEMP trigger exists only on the connection that creates it, and RAISE(ABORT) undoes just the
  // failing statement, not the transaction around it. Grants removed or added by earlier
  // statements therefore come back only if the command rolls back.
  run_sql(app, R"(CREATE TEMP TRIGGER refuse_hr_grant BEFORE INSERT ON role_permissions
                  WHEN NEW.permission_id = (SELECT id FROM permissions WHERE code = 'hr.view')
                  BEGIN SELECT RAISE(ABORT, 'octroi refusé'); END;)");
  EXPECT_EQ(app.error("update_role_permissions",
                      {{"roleCode", "sales"}, {"permissionCodes", Json::array({"invoices.view", "hr.view", "pos.view"})}}),
            "octroi refusé");
  EXPECT_EQ(app.ok("get_role_permissions", {{"roleCode", "sales"}}), before);
  EXPECT_EQ(audit_rows(app, "permissions_update"), 0);

  // The connection is usable afterwards (no transaction left open).
  app.ok("update_role_permissions", {{"roleCode", "sales"}, {"permissionCodes", Json::array({"invoices.view"})}});
  EXPECT_EQ(app.ok("get_role_permissions", {{"roleCode", "sales"}}), Json::array({"invoices.view"}));
}

TEST(Roles, PermissionCodesMustBeTexts) {
  TestApp app;
  // The text "a" would be skipped as an unknown code, but an integer in the list makes the whole
  // call fail.
  EXPECT_EQ(app.error("update_role_permissions", {{"roleCode", "sales"}, {"permissionCodes", Json::array({"a", 3})}}),
            "invalid args `permissionCodes` for command `update_role_permissions`: invalid type: integer `3`, "
            "expected a string");
}

}  // namespace
}  // namespace orv::test
