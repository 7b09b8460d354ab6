/*
 * Creates, edits, lists and (de)activates the local users, each command answering a Result that
 * TRY hands back at the first failure. A command takes the connection lock, asks for the
 * management role, then touches the tables; the writing ones check their input before the lock. A
 * user row and its role rows change inside one immediate transaction, with the password hashed
 * beforehand. The audit entry is written last, on the connection still locked, once the change has
 * gone through.
 */
#include "access/users.h"

#include "access/audit_log.h"
#include "access/passwords.h"
#include "access/permission_gate.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

// Compared with std::string::size, so it counts bytes: a UTF-8 "é" weighs two.
constexpr size_t kMinPasswordBytes = 8;
constexpr std::string_view kCreateInputRequired = "Nom, affichage et mot de passe (8 caractères minimum) requis.";

// The test for a missing password must stay before the size test, since || stops there and the
// optional is not dereferenced empty.
Result<void> check_create_input(const UserInput& input) {
  if (text::is_blank(input.username) || text::is_blank(input.display_name) || !input.password ||
      input.password->size() < kMinPasswordBytes) {
    return fail(std::string(kCreateInputRequired));
  }
  return {};
}

// An empty password is the form's "unchanged"; a short one is refused, never dropped silently.
Result<void> check_update_input(const UserInput& input) {
  // Both names are required on an update too, because either UPDATE in update_user overwrites both
  // columns.
  if (text::is_blank(input.username) || text::is_blank(input.display_name)) return fail("Nom et affichage requis.");
  // An absent password and "" both pass, "abc" is refused, and eight bytes or more pass.
  if (input.password && !input.password->empty() && input.password->size() < kMinPasswordBytes)
    return fail(std::string(kCreateInputRequired));
  return {};
}

// Adds the roles named by `codes` (as given, byte for byte); codes naming no role are skipped and a
// repeated code adds nothing.
Result<void> add_roles(db::Connection& conn, int64_t user_id, const std::vector<std::string>& codes) {
  // Both statements are prepared once and reused for the whole list of codes.
  auto find = TRY(conn.prepare("SELECT id FROM roles WHERE code=?1"));
  auto add = TRY(conn.prepare("INSERT OR IGNORE INTO user_roles(user_id,role_id) VALUES(?1,?2)"));
  for (const std::string& code : codes) {
    TRY(find.bind(code));
    if (!TRY(find.step())) continue;
    // The id is copied out before the reset, which ends the row it is read from.
    const int64_t role_id = TRY(find.row().get<int64_t>(0));
    find.reset();
    TRY(add.bind(user_id, role_id));
    (void)TRY(add.step());
  }
  return {};
}

}  // namespace

// Two queries: the user row first, so that a missing id fails before any role is read, then the
// codes. A user without roles matches nothing in the join and gets an empty list, not an error.
Result<User> load_user_with_roles(db::Connection& conn, int64_t user_id) {
  User user = TRY(conn.query_one(
      "SELECT id,username,display_name,status,last_login_at FROM users WHERE id=?1",
      [](const db::Row& r) -> Result<User> {
        // The fields follow the column order of the SELECT, so the two must change together. Roles
        // start empty and are filled by the second query; a NULL last_login_at becomes an empty
        // optional.
        return User{.id = TRY(r.get<int64_t>(0)),
                    .username = TRY(r.get<std::string>(1)),
                    .display_name = TRY(r.get<std::string>(2)),
                    .status = TRY(r.get<std::string>(3)),
                    .roles = {},
                    .last_login_at = TRY(r.get<std::optional<std::string>>(4))};
      },
      user_id));
  user.roles = TRY(conn.query_all(
      "SELECT r.code FROM roles r JOIN user_roles ur ON ur.role_id=r.id WHERE ur.user_id=?1 ORDER BY r.code",
      [](const db::Row& r) { return r.get<std::string>(0); }, user_id));
  return user;
}

// Collects the ids in order, then loads the users one by one, so the result keeps the user name
// order. That is one query plus two per user: 3 users take 7, besides the role check. The lock is
// held throughout, and one failing load fails the whole list.
Result<std::vector<User>> list_users(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_management_role(*conn));
  auto ids = TRY(conn->query_all("SELECT id FROM users ORDER BY username",
                                 [](const db::Row& r) { return r.get<int64_t>(0); }));
  std::vector<User> users;
  users.reserve(ids.size());
  for (int64_t id : ids) users.push_back(TRY(load_user_with_roles(*conn, id)));
  return users;
}

// The statement names no status, so a new user gets the column's default. A failure of the insert
// is reported with the "Création utilisateur" prefix.
Result<int64_t> create_user(DbState& db, UserInput input) {
  TRY(check_create_input(input));
  auto conn = TRY(db.lock());
  TRY(require_management_role(*conn));
  // The password is present here because check_create_input refused a missing one. Hashing is slow
  // by design, so it is done before the transaction takes the database's write lock.
  const std::string hash = TRY(hash_password(*input.password));

  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const int64_t id =
      TRY_PREFIX("Création utilisateur",
                 conn->insert("INSERT INTO users(username,display_name,password_hash) VALUES(?1,?2,?3)",
                              text::trim(input.username), text::trim(input.display_name), hash));
  // A failure here returns before the commit, so the new user row is not kept without its roles.
  TRY(add_roles(*conn, id, input.role_codes));
  TRY(tx.commit());

  // Logged after the commit, so a creation that was refused or undone leaves no audit entry.
  log_user_audit(*conn, AuditEntry{.action = "create", .object_type = "user", .object_id = id,
                                   .reference = input.username});
  return id;
}

// Replaces names and roles as a whole: what the input leaves out of role_codes is taken away, and
// an empty list leaves the user without roles.
Result<void> update_user(DbState& db, int64_t id, UserInput input) {
  TRY(check_update_input(input));
  auto conn = TRY(db.lock());
  TRY(require_management_role(*conn));
  // No password (or an empty one) keeps the stored hash.
  std::optional<std::string> new_hash;
  if (input.password && !input.password->empty()) new_hash = TRY(hash_password(*input.password));

  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // Two statements, so that the one without a new password does not mention password_hash at all;
  // in that case the open sessions stay too.
  if (new_hash) {
    TRY(conn->run("UPDATE users SET username=?1,display_name=?2,password_hash=?3,updated_at=datetime('now') "
                  "WHERE id=?4",
                  text::trim(input.username), text::trim(input.display_name), *new_hash, id));
    // Whoever signed in with the old password is signed out with it.
    TRY(conn->run("DELETE FROM user_sessions WHERE user_id=?1", id));
  } else {
    TRY(conn->run("UPDATE users SET username=?1,display_name=?2,updated_at=datetime('now') WHERE id=?3",
                  text::trim(input.username), text::trim(input.display_name), id));
  }
  // Roles are replaced by clearing and adding again: a user holding A and B, given B and C, loses
  // both rows and then gets B and C. The transaction must cover both steps, or a failure between
  // them would strip the roles.
  TRY(conn->run("DELETE FROM user_roles WHERE user_id=?1", id));
  TRY(add_roles(*conn, id, input.role_codes));
  TRY(tx.commit());

  log_user_audit(*conn, AuditEntry{.action = "update", .object_type = "user", .object_id = id,
                                   .reference = input.username});
  return {};
}

// The comparison is exact, so "Active" is refused, before any lock is taken. One UPDATE carries
// the whole change, hence no explicit transaction. The audit entry names the user but not the
// status given.
Result<void> set_user_status(DbState& db, int64_t id, std::string status) {
  if (status != "active" && status != "inactive") return fail("Statut utilisateur invalide.");
  auto conn = TRY(db.lock());
  TRY(require_management_role(*conn));
  TRY(conn->run("UPDATE users SET status=?1,updated_at=datetime('now') WHERE id=?2", status, id));
  log_user_audit(*conn, AuditEntry{.action = "status_change", .object_type = "user", .object_id = id});
  return {};
}

}  // namespace orv
