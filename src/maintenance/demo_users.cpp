/*
 * Creates a fixed set of demonstration accounts and refreshes the permissions of the built-in
 * roles. One call holds the database lock throughout: it checks the caller's role, makes sure the
 * auditor role exists, reads the shared password from the settings, then adds the accounts that
 * are missing, one transaction each. The grants run last, whether or not an account was added, so
 * a repeat run also picks up permissions created since.
 */
#include <fmt/format.h>

#include "access/passwords.h"
#include "access/permission_gate.h"
#include "schema/app_settings.h"
#include "db/db_state.h"
#include "maintenance/demo.h"

namespace orv {
namespace {

struct DemoUser {
  std::string_view username;
  std::string_view display_name;
  std::string_view role;
};

// Each role here must equal a roles.code, as the link is made by looking that code up. The name
// "audit.demo" is also tested literally in the loop below.
constexpr DemoUser kUsers[] = {
    {"admin", "Administrateur demo", "admin"},
    {"vente.demo", "Vendeur demo", "sales"},
    {"stock.demo", "Gestionnaire stock demo", "stock"},
    {"audit.demo", "Auditeur demo", "auditor"},
};

// Role by role, each with the permissions that match as the table stands now. Grants are only
// added, never taken away.
constexpr std::string_view kGrants[] = {
    "INSERT OR IGNORE INTO role_permissions (role_id, permission_id) SELECT r.id, p.id FROM roles r, permissions p "
    "WHERE r.code = 'admin' ORDER BY p.id",
    "INSERT OR IGNORE INTO role_permissions (role_id, permission_id) SELECT r.id, p.id FROM roles r, permissions p "
    "WHERE r.code = 'readonly' AND p.action = 'view' ORDER BY p.id",
    "INSERT OR IGNORE INTO role_permissions (role_id, permission_id) SELECT r.id, p.id FROM roles r, permissions p "
    "WHERE r.code = 'auditor' AND p.action IN ('view', 'export') ORDER BY p.id",
    "INSERT OR IGNORE INTO role_permissions (role_id, permission_id) SELECT r.id, p.id FROM roles r, permissions p "
    "WHERE r.code = 'sales' AND p.module IN ('invoices', 'quotes', 'delivery_notes', 'clients', 'products') "
    "ORDER BY p.id",
    "INSERT OR IGNORE INTO role_permissions (role_id, permission_id) SELECT r.id, p.id FROM roles r, permissions p "
    "WHERE r.code = 'stock' AND p.module IN ('stock', 'products') ORDER BY p.id",
};

// The setting is made with its initial value the first time and read at every run, so a shop can
// change it before creating its demonstration users.
Result<std::string> demo_password(db::Connection& conn) {
  TRY(db::add_setting(conn, kDemoPasswordSetting, kInitialDemoPassword));
  auto value = TRY(db::read_setting(conn, kDemoPasswordSetting));
  return value ? std::move(*value) : std::string(kInitialDemoPassword);
}

}  // namespace

Result<std::string> seed_demo_users(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_management_role(*conn));
  // Comes before the loop and the grants: both find the role by SELECT, which would yield no row,
  // and no error, without it.
  TRY(conn->run("INSERT OR IGNORE INTO roles (code, name, is_system) VALUES ('auditor', 'Auditeur', 1)"));
  const std::string password = TRY(demo_password(*conn));

  int created = 0;
  for (const DemoUser& u : kUsers) {
    auto existing = TRY(conn->query_optional(
        "SELECT id FROM users WHERE username = ?1", [](const db::Row& r) { return r.get<int64_t>(0); }, u.username));
    if (existing) {
      // This account alone has its roles reset at each run, leaving auditor as its only one; the
      // other existing accounts keep theirs.
      if (u.username == "audit.demo") {
        TRY(conn->run("DELETE FROM user_roles WHERE user_id = ?1", *existing));
        TRY(conn->run("INSERT INTO user_roles (user_id, role_id) SELECT ?1, id FROM roles WHERE code = 'auditor'",
                      *existing));
      }
      continue;
    }
    // Hashed before the transaction opens, so the write lock is not held during the hashing.
    const std::string hash = TRY(hash_password(password));
    // A user without its role would stay so: later runs leave existing users alone.
    auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
    const int64_t id = TRY(conn->insert("INSERT INTO users (username, display_name, password_hash) VALUES (?1, ?2, ?3)",
                                        u.username, u.display_name, hash));
    TRY(conn->run("INSERT INTO user_roles (user_id, role_id) SELECT ?1, id FROM roles WHERE code = ?2", id, u.role));
    TRY(
        conn->run("INSERT INTO audit_events (action, module, object_type, object_id, reference, result) "
                  "VALUES ('demo_seed', 'users', 'user', ?1, ?2, 'success')",
                  id, u.username));
    TRY(tx.commit());
    // Reached only after the commit: with admin already there and the other three missing, the
    // result says 3. If a later user fails, those already committed stay and the next run skips
    // them.
    ++created;
  }

  for (std::string_view grant : kGrants) TRY(conn->run(grant));
  return fmt::format("{} utilisateur(s) ajouté(s).", created);
}

}  // namespace orv
