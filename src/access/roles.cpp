/*
 * Reads the roles, the permission codes and the grants that link them, and replaces the grants of
 * one role. Each function takes the database lock and passes require_management_role on that
 * connection before it touches these tables. Callers name roles and permissions by code, while a
 * grant row holds their ids, so codes are resolved through joins when reading and through lookups
 * when writing.
 */
#include "access/roles.h"

#include "access/audit_log.h"
#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {

Result<std::vector<Role>> list_roles(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_management_role(*conn));
  return conn->query_all("SELECT id,code,name FROM roles ORDER BY id", [](const db::Row& r) -> Result<Role> {
    return Role{.id = TRY(r.get<int64_t>(0)), .code = TRY(r.get<std::string>(1)), .name = TRY(r.get<std::string>(2))};
  });
}

Result<std::vector<Permission>> list_permissions(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_management_role(*conn));
  return conn->query_all("SELECT code,module,action FROM permissions ORDER BY module,action",
                         [](const db::Row& r) -> Result<Permission> {
                           return Permission{.code = TRY(r.get<std::string>(0)),
                                             .module = TRY(r.get<std::string>(1)),
                                             .action = TRY(r.get<std::string>(2))};
                         });
}

Result<std::vector<std::string>> get_role_permissions(DbState& db, std::string role_code) {
  auto conn = TRY(db.lock());
  TRY(require_management_role(*conn));
  return conn->query_all(
      "SELECT p.code FROM permissions p JOIN role_permissions rp ON rp.permission_id=p.id "
      "JOIN roles r ON r.id=rp.role_id WHERE r.code=?1 ORDER BY p.code",
      [](const db::Row& r) { return r.get<std::string>(0); }, role_code);
}

Result<void> update_role_permissions(DbState& db, std::string role_code, std::vector<std::string> permission_codes) {
  auto conn = TRY(db.lock());
  TRY(require_management_role(*conn));
  // Looked up before the transaction starts, so an unknown role returns here with its error and
  // nothing deleted.
  const int64_t role_id = TRY(conn->query_value<int64_t>("SELECT id FROM roles WHERE code=?1", role_code));

  // Removing the old grants and adding the new ones is one change: a failure halfway must not
  // leave the role with no grants at all.
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // With an empty list of codes the loop below adds nothing, and the role ends with no grants.
  TRY(conn->run("DELETE FROM role_permissions WHERE role_id=?1", role_id));
  auto find = TRY(conn->prepare("SELECT id FROM permissions WHERE code=?1"));
  // OR IGNORE lets a repeated code pass without an error that would abandon the whole change.
  auto grant = TRY(conn->prepare("INSERT OR IGNORE INTO role_permissions(role_id,permission_id) VALUES(?1,?2)"));
  for (const std::string& code : permission_codes) {
    TRY(find.bind(code));
    if (!TRY(find.step())) continue;
    // The id is copied out before the reset, which ends the current row.
    const int64_t permission_id = TRY(find.row().get<int64_t>(0));
    find.reset();
    TRY(grant.bind(role_id, permission_id));
    (void)TRY(grant.step());
  }
  TRY(tx.commit());

  // Logged after the commit, so a change that failed leaves no "permissions_update" row.
  log_user_audit(*conn, AuditEntry{.action = "permissions_update", .object_type = "role", .object_id = role_id});
  return {};
}

}  // namespace orv
