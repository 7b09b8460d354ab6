// The permission gate as commands meet it: decided by the marketplace sub-account keys of
// sync_state, read afresh at every call.
#include "access/permission_gate.h"

#include "access_test_util.h"

namespace orv::test {
namespace {

// The tests compare these texts whole, so they show which check refused and not just that one did.
const std::string kManagementOnly = "Accès refusé : la gestion des utilisateurs est réservée à la direction.";
const std::string kInvalidList = "Permissions de session invalides.";
const std::string kNeedsAuditView = "Accès refusé : permission requise « audit.view ».";

// Without a signed-in sub-account codes are not looked up at all: even one that does not exist
// passes.
TEST(PermissionGate, WithoutSubaccountEverythingPasses) {
  TestApp app;
  for (const char* code : {"clients.view", "pas.un.code", ""}) {
    EXPECT_EQ(app.ok("check_remote_permission", {{"permission", code}}), true) << code;
  }
  app.ok("list_roles");
  app.ok("list_audit_events");

  // What a marketplace logout leaves behind is no restriction either.
  run_sql(app, "INSERT INTO sync_state(key,value) VALUES('subaccount_id',''),('subaccount_role',''),"
               "('subaccount_permissions','[]')");
  EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "hr.edit"}}), true);
  app.ok("list_users");
  app.ok("list_audit_events");
}

// Codes are compared exactly, without trimming or folding case, and a code unknown to the
// application counts like any other. The only wildcard is an entry that is exactly "*": "**" and "
// *" grant nothing. Repeated entries and white space around the array do no harm.
TEST(PermissionGate, SubaccountListDecidesEachCode) {
  struct Case {
    const char* list;
    const char* code;
    bool granted;
  };
  const Case cases[] = {
      {R"(["clients.view"])", "clients.view", true},
      {R"(["clients.view"])", "clients.edit", false},
      {R"(["Clients.view"," clients.view","clients.view "])", "clients.view", false},
      {R"(["*"])", "anything.at_all", true},
      {R"(["**"," *"])", "clients.view", false},
      {R"([])", "clients.view", false},
      {R"(["a","a","clients.view"])", "clients.view", true},
      {R"(["marketplace.only"])", "marketplace.only", true},
      {" \n[\"clients.view\"]\t ", "clients.view", true},
  };
  TestApp app;
  for (const Case& c : cases) {
    // Each sign-in overwrites the three session keys, so one application serves all the cases.
    sign_in_subaccount(app, "sales", c.list);
    EXPECT_EQ(app.ok("check_remote_permission", {{"permission", c.code}}), c.granted) << c.list << " " << c.code;
  }
}

// Two separate questions are shown here: a code is looked up in the list, while administering
// users and roles depends on the role alone. Neither one stands in for the other.
TEST(PermissionGate, RefusalTextsOfGatedCommands) {
  TestApp app;
  sign_in_subaccount(app, "sales", R"(["clients.view"])");
  EXPECT_EQ(app.error("list_audit_events"), kNeedsAuditView);
  EXPECT_EQ(app.error("list_roles"), kManagementOnly);

  // "*" grants every code but does not stand for the management role.
  sign_in_subaccount(app, "sales", R"(["*"])");
  app.ok("list_audit_events");
  for (const char* cmd : {"list_roles", "list_permissions", "list_users"}) EXPECT_EQ(app.error(cmd), kManagementOnly);
  EXPECT_EQ(app.error("get_role_permissions", {{"roleCode", "sales"}}), kManagementOnly);
  EXPECT_EQ(app.error("update_role_permissions", {{"roleCode", "sales"}, {"permissionCodes", Json::array()}}),
            kManagementOnly);
  // The gate answers before the role is looked up.
  EXPECT_EQ(app.error("update_role_permissions", {{"roleCode", "nobody"}, {"permissionCodes", Json::array()}}),
            kManagementOnly);

  // The management role administers users and roles, yet holds no code it is not given.
  sign_in_subaccount(app, "management", "[]");
  app.ok("list_roles");
  app.ok("list_users");
  EXPECT_EQ(app.error("list_audit_events"), kNeedsAuditView);

  // Read afresh at every call: a logout takes effect at the next command.
  run_sql(app, "UPDATE sync_state SET value='' WHERE key IN ('subaccount_id','subaccount_role')");
  app.ok("list_audit_events");
}

// The role must be this text, in this case and without spaces; a blob or a NULL is not the role
// either.
TEST(PermissionGate, RoleMustBeExactlyManagement) {
  TestApp app;
  for (const char* role_sql : {"'Management'", "'management '", "' management'", "''", "NULL", "x'6d616e6167656d656e74'"}) {
    // Signed in with "*", so the refusal can come only from the role.
    sign_in_subaccount(app, "x", R"(["*"])");
    // The value is spliced in as an SQL literal because the sign-in helper binds text and so
    // cannot store a NULL or a blob.
    run_sql(app, std::string("UPDATE sync_state SET value=") + role_sql + " WHERE key='subaccount_role'");
    EXPECT_EQ(app.error("list_roles"), kManagementOnly) << role_sql;
  }
  // The right role passes first, so the refusal that follows is due to the deleted row.
  sign_in_subaccount(app, "management", "[]");
  app.ok("list_roles");
  run_sql(app, "DELETE FROM sync_state WHERE key='subaccount_role'");
  EXPECT_EQ(app.error("list_roles"), kManagementOnly);
}

// A list that cannot be read refuses even the management role, so it is read before the role
// decides. The question command answers false where gated commands give an error.
TEST(PermissionGate, UnreadableListRefusesEverything) {
  TestApp app;
  using namespace std::string_literals;
  // The texts are std::string because the last one contains a NUL: as a C string it would end
  // there and leave a valid list. Anything after the closing bracket makes the list invalid, as do
  // a leading byte order mark and an entry that is not text.
  for (const std::string& list :
       {R"(["clients.view",1])"s, "clients.view"s, R"({"a":"b"})"s, R"(["a"] ["b"])"s, R"("a")"s, ""s, "null"s, "5"s,
        R"(["a")"s, "\xEF\xBB\xBF[\"clients.view\"]"s, "[\"clients.view\"]\0["s}) {
    sign_in_subaccount(app, "management", list);
    EXPECT_EQ(app.error("list_audit_events"), kInvalidList) << list;
    EXPECT_EQ(app.error("list_roles"), kInvalidList) << list;
    EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "clients.view"}}), false) << list;
  }
}

// A missing row, a NULL and a blob count as an empty list, unlike an empty text, which is invalid.
// The refusal therefore names the missing code, and the management role still works.
TEST(PermissionGate, MissingOrNonTextListIsEmpty) {
  TestApp app;
  for (const char* how : {"DELETE FROM sync_state WHERE key='subaccount_permissions'",
                          "UPDATE sync_state SET value=NULL WHERE key='subaccount_permissions'",
                          "UPDATE sync_state SET value=x'5b222a225d' WHERE key='subaccount_permissions'"}) {
    // Starts from "*", so a value that survived the change would let the audit command through and
    // fail the test.
    sign_in_subaccount(app, "management", R"(["*"])");
    run_sql(app, how);
    EXPECT_EQ(app.error("list_audit_events"), kNeedsAuditView) << how;
    app.ok("list_roles");
  }
}

// An id that cannot be read as text must not pass for "no sub-account", which would lift every
// restriction. Gated commands pass on the database error, even with the management role and "*",
// and the question command answers false.
TEST(PermissionGate, SubaccountIdThatIsNotTextFailsWithTheDatabaseText) {
  struct Case {
    const char* value;
    const char* error;
  };
  const Case cases[] = {
      {"NULL", "Invalid column type Null at index: 0, name: value"},
      {"x'3432'", "Invalid column type Blob at index: 0, name: value"},
  };
  TestApp app;
  for (const Case& c : cases) {
    // Signing in again puts a text id back before the next bad value replaces it.
    sign_in_subaccount(app, "management", R"(["*"])");
    run_sql(app, std::string("UPDATE sync_state SET value=") + c.value + " WHERE key='subaccount_id'");
    EXPECT_EQ(app.error("list_audit_events"), c.error);
    EXPECT_EQ(app.error("list_roles"), c.error);
    EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "clients.view"}}), false);
  }
  // An id of spaces is a signed-in sub-account: nothing is trimmed.
  sign_in_subaccount(app, "sales", "[]");
  run_sql(app, "UPDATE sync_state SET value='  ' WHERE key='subaccount_id'");
  EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "clients.view"}}), false);
}

TEST(PermissionGate, AnyOfSeveralCodes) {
  // The error of require_any_permission for a session list (none: no sub-account), or "" when it passes.
  TestApp app;
  // An absent list removes the session rows altogether, which differs from "[]", a signed-in
  // sub-account without codes.
  auto any_of = [&](std::optional<std::string> list, std::initializer_list<std::string_view> codes) {
    if (list) {
      sign_in_subaccount(app, "sales", *list);
    } else {
      run_sql(app, "DELETE FROM sync_state WHERE key LIKE 'subaccount%'");
    }
    // Locked only after the session is set up, because the helpers above take the connection
    // themselves.
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    auto r = require_any_permission(**conn, codes);
    return r ? std::string() : r.error();
  };
  // The text names no code, since any one of several would have done. An unreadable list still
  // gives its own error, as the last case shows.
  const std::string refused = "Accès refusé pour cette session serveur.";
  EXPECT_EQ(any_of(std::nullopt, {"invoices.view", "quotes.view"}), "");
  EXPECT_EQ(any_of(R"(["quotes.view"])", {"invoices.view", "quotes.view"}), "");
  EXPECT_EQ(any_of(R"(["products.view"])", {"invoices.view", "clients.view", "products.view"}), "");
  EXPECT_EQ(any_of(R"(["pos.view"])", {"quotes.create", "quotes.edit", "invoices.create"}), refused);
  EXPECT_EQ(any_of(R"(["*"])", {"quotes.create", "quotes.edit", "invoices.create"}), "");
  EXPECT_EQ(any_of("[]", {"pos.view", "pos.create"}), refused);
  EXPECT_EQ(any_of("[7]", {"pos.view", "pos.create"}), kInvalidList);
}

}  // namespace
}  // namespace orv::test
