// seed_demo_users through the command table.
#include <gmock/gmock.h>

#include "maintenance/demo.h"
#include "maintenance_test_util.h"

namespace orv::test {
namespace {

using ::testing::ElementsAre;

// username|display name|roles of every user, by id.
std::vector<std::string> users(TestApp& app) {
  // The text also carries the status, between the display name and the roles. Role codes are
  // sorted in the inner query before being joined, and a user without a role shows '-', since a
  // NULL there would blank the whole row.
  return sql_texts(app,
                   "SELECT u.username || '|' || u.display_name || '|' || u.status || '|' || COALESCE((SELECT "
                   "group_concat(code) FROM (SELECT r.code FROM user_roles ur JOIN roles r ON r.id = ur.role_id "
                   "WHERE ur.user_id = u.id ORDER BY r.code)), '-') FROM users u ORDER BY u.id");
}

// The permission codes a role holds that it should not, or should hold and does not.
std::string grant_mismatch(TestApp& app, const std::string& role, const std::string& should) {
  // The condition is SQL over the permissions row p and must give 0 or 1, because it is compared
  // with EXISTS, which gives the same. With "1", a permission the role lacks gives 1 <> 0 and is
  // listed; one it holds gives 1 <> 1 and is not. An empty result therefore means an exact match
  // in both directions.
  return first_text(app, "SELECT COALESCE(group_concat(code), '') FROM (SELECT p.code FROM permissions p WHERE (" +
                           should +
                           ") <> EXISTS (SELECT 1 FROM role_permissions rp JOIN roles r ON r.id = rp.role_id "
                           "WHERE r.code = '" +
                           role + "' AND rp.permission_id = p.id) ORDER BY p.id)");
}

TEST(DemoUsers, ANewDatabaseGetsFourUsersWhoOpenWithTheSettingsPassword) {
  TestApp app;
  EXPECT_EQ(app.ok("seed_demo_users"), "4 utilisateur(s) ajouté(s).");
  EXPECT_THAT(users(app), ElementsAre("admin|Administrateur demo|active|admin", "vente.demo|Vendeur demo|active|sales",
                                      "stock.demo|Gestionnaire stock demo|active|stock",
                                      "audit.demo|Auditeur demo|active|auditor"));
  EXPECT_EQ(first_text(app, "SELECT code || '|' || name || '|' || is_system FROM roles WHERE code = 'auditor'"),
            "auditor|Auditeur|1");
  // The initial password is found in the settings after the run. When the setting already has a
  // value, as in the next test, that value is used for the new users instead.
  EXPECT_EQ(first_text(app, "SELECT value FROM app_settings WHERE key = 'demo_users_password'"), kInitialDemoPassword);
  // Four salts: the hashes differ although the password is the same, and none holds it in the clear.
  EXPECT_EQ(first_text(app,
                     "SELECT COUNT(DISTINCT password_hash) || '|' || SUM(password_hash LIKE '$argon2id$%') || "
                     "'|' || SUM(instr(password_hash, 'Lumo') > 0) FROM users"),
            "4|4|0");
  // Going through the login command shows that each stored hash really verifies against the
  // password, which the look at its text above cannot.
  for (const char* name : {"admin", "vente.demo", "stock.demo", "audit.demo"}) {
    EXPECT_EQ(
        app.ok("login", {{"username", name}, {"password", std::string(kInitialDemoPassword)}})["user"]["username"],
        name);
  }
  // The join goes by username, so the 1 in the fourth place shows that the event also points to
  // the id of that same user. The final '-' is a null user_id: no acting user is recorded for the
  // seeding.
  EXPECT_THAT(
      sql_texts(app,
                "SELECT a.action || '|' || a.module || '|' || a.object_type || '|' || "
                "(a.object_id = u.id) || '|' || a.reference || '|' || a.result || '|' || "
                "COALESCE(a.user_id, '-') FROM audit_events a JOIN users u ON u.username = a.reference "
                "WHERE a.action = 'demo_seed' ORDER BY a.id"),
      ElementsAre("demo_seed|users|user|1|admin|success|-", "demo_seed|users|user|1|vente.demo|success|-",
                  "demo_seed|users|user|1|stock.demo|success|-", "demo_seed|users|user|1|audit.demo|success|-"));

  EXPECT_EQ(grant_mismatch(app, "admin", "1"), "");
  // The auditor holds view and export in every module and nothing else.
  EXPECT_EQ(grant_mismatch(app, "auditor", "p.action IN ('view','export')"), "");
  // This check goes one way only, unlike grant_mismatch: it counts permissions of these modules
  // that sales lacks, and does not object to others that sales holds.
  EXPECT_EQ(first_text(app,
                     "SELECT COUNT(*) FROM permissions p WHERE p.module IN ('invoices','quotes','delivery_notes',"
                     "'clients','products') AND NOT EXISTS (SELECT 1 FROM role_permissions rp JOIN roles r "
                     "ON r.id = rp.role_id WHERE r.code = 'sales' AND rp.permission_id = p.id)"),
            "0");

  EXPECT_EQ(app.ok("seed_demo_users"), "0 utilisateur(s) ajouté(s).");
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM users"), "4");
}

TEST(DemoUsers, ExistingUsersStayButAuditDemoGetsItsRoleBack) {
  TestApp app;
  // The fixed ids 7 and 8 place these users before the ones the command adds, as SQLite hands out
  // higher ids next. The admin user deliberately lacks the admin role, and audit.demo holds two
  // wrong ones. The hashes are only compared as text, so they need not be real.
  run_sql(app,
          "INSERT INTO users (id, username, display_name, password_hash) VALUES (7, 'admin', 'Le patron', 'h1'), "
          "(8, 'audit.demo', 'Ancien', 'h2');"
          "INSERT INTO user_roles (user_id, role_id) SELECT 7, id FROM roles WHERE code = 'management';"
          "INSERT INTO user_roles (user_id, role_id) SELECT 8, id FROM roles WHERE code IN ('readonly', 'sales');"
          // A shop's own password for the demonstration users, and a permission added since.
          "INSERT INTO app_settings (key, value) VALUES ('demo_users_password', 'Autre#2026');"
          "INSERT INTO permissions (code, module, action) VALUES ('clients.merge', 'clients', 'merge');");
  EXPECT_EQ(app.ok("seed_demo_users"), "2 utilisateur(s) ajouté(s).");
  // For audit.demo the roles are replaced, not added to: readonly and sales are gone and auditor
  // alone remains. The admin user keeps management, and both keep their display names.
  EXPECT_THAT(users(app),
              ElementsAre("admin|Le patron|active|management", "audit.demo|Ancien|active|auditor",
                          "vente.demo|Vendeur demo|active|sales", "stock.demo|Gestionnaire stock demo|active|stock"));
  EXPECT_EQ(first_text(app,
                     "SELECT group_concat(password_hash) FROM (SELECT password_hash FROM users WHERE id IN (7, 8) "
                     "ORDER BY id)"),
            "h1,h2");
  // The new users take the password stored in the settings; the built-in initial one is refused
  // for them.
  EXPECT_EQ(app.ok("login", {{"username", "vente.demo"}, {"password", "Autre#2026"}})["user"]["username"],
            "vente.demo");
  EXPECT_EQ(app.error("login", {{"username", "stock.demo"}, {"password", std::string(kInitialDemoPassword)}}),
            "Identifiants invalides.");
  // The added permission reaches admin, which gets everything, and sales, which gets the whole
  // clients module. The auditor does not get it because its action is merge, neither view nor
  // export.
  EXPECT_EQ(first_text(app,
                     "SELECT group_concat(r.code) FROM (SELECT r.code FROM role_permissions rp JOIN roles r ON "
                     "r.id = rp.role_id JOIN permissions p ON p.id = rp.permission_id WHERE p.code = "
                     "'clients.merge' ORDER BY r.code) r"),
            "admin,sales");
  // One event for each user created, 4 - 2 = 2. Giving audit.demo its role back adds no demo_seed
  // event.
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM audit_events WHERE action = 'demo_seed'"), "2");
}

TEST(DemoUsers, AUserIsWrittenWithItsRoleAndAuditRowOrNotAtAll) {
  TestApp app;
  // The third user fails at its audit row. The trigger's ABORT cancels only that insert, so the
  // user and role rows vanish only if all three writes share one transaction that is rolled back.
  run_sql(app,
          "CREATE TRIGGER refuse_audit BEFORE INSERT ON audit_events WHEN NEW.reference = 'stock.demo' "
          "BEGIN SELECT RAISE(ABORT, 'journal plein'); END;");
  EXPECT_EQ(app.error("seed_demo_users"), "journal plein");
  // The users before it stay; the failed one left no row behind, and a later run completes it.
  EXPECT_THAT(users(app),
              ElementsAre("admin|Administrateur demo|active|admin", "vente.demo|Vendeur demo|active|sales"));
  run_sql(app, "DROP TRIGGER refuse_audit");
  EXPECT_EQ(app.ok("seed_demo_users"), "2 utilisateur(s) ajouté(s).");
  // One role link for each of the four users; a link left over from the failed attempt would make
  // it five.
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM user_roles"), "4");
}

TEST(DemoUsers, OnlyManagementMaySeedUsers) {
  TestApp app;
  // The wildcard permission is given on purpose: the refusal must come from the sales role,
  // whatever the permission list says. The stock command, in contrast, asks for a permission code.
  run_sql(app,
          "INSERT INTO sync_state(key,value) VALUES ('subaccount_id','42'),('subaccount_role','sales'),"
          "('subaccount_permissions','[\"*\"]')");
  EXPECT_EQ(app.error("seed_demo_users"), "Accès refusé : la gestion des utilisateurs est réservée à la direction.");
  // The new database had no users, so a count of 0 shows that the refusal left none behind.
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM users"), "0");
}

}  // namespace
}  // namespace orv::test
