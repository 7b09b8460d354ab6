#include "core/ids.h"
#include "access/sessions.h"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "access/audit_log.h"
#include "access/passwords.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {
namespace {

constexpr std::string_view kBadCredentials = "Identifiants invalides.";
// Checked when there is no hash of the user's own to check (an unknown name, the till's user
// without a password), at the cost of a real one, so that a refusal takes as long whether or not
// the name exists. No password matches it by design: it is the hash of a text nobody types.
constexpr std::string_view kDummyHash =
    "$argon2id$v=19$m=19456,t=2,p=1$CzBVep/E6Q4zWH2ix+wRNg$/XaDYEJN/a/dIqa2x5lah7PDcFNfOtCB5ZeXHoi8zfo";
constexpr std::string_view kSessionExpired = "Session expirée.";

// How long a session lasts, as a modifier of SQLite's datetime().
constexpr std::string_view kSessionLength = "+12 hours";

// A random (version 4) UUID in its 36-character lower-case text form.
std::optional<std::string> new_session_token() {
  auto u = random_uuid();
  if (!u) return std::nullopt;
  return uuid_text(*u);
}

// What user_sessions keeps in place of the token.
std::string token_key(std::string_view token) { return sha256_hex(token); }

// The user of a live session: unexpired, and its user still active. Any failure reads as an
// expired session. A session opened while the clock ran ahead would otherwise stay valid for as
// long once the clock is right: an expiry further ahead than a session's whole length is past.
Result<int64_t> live_session_user(db::Connection& conn, std::string_view token) {
  auto user_id = conn.query_optional(
      "SELECT s.user_id FROM user_sessions s JOIN users u ON u.id=s.user_id "
      "WHERE s.token=?1 AND s.expires_at>datetime('now') AND s.expires_at<=datetime('now',?2) AND u.status='active'",
      [](const db::Row& r) { return r.get<int64_t>(0); }, token_key(token), kSessionLength);
  if (!user_id || !*user_id) return fail(std::string(kSessionExpired));
  return **user_id;
}

struct LoginRow {
  int64_t id = 0;
  std::string password_hash;
  std::string status;
};

}  // namespace

Result<LoginResult> login(DbState& db, std::string username, std::string password) {
  auto conn = TRY(db.lock());
  auto found = TRY(conn->query_optional(
      "SELECT id,password_hash,status FROM users WHERE username=?1",
      [](const db::Row& r) -> Result<LoginRow> {
        return LoginRow{.id = TRY(r.get<int64_t>(0)),
                        .password_hash = TRY(r.get<std::string>(1)),
                        .status = TRY(r.get<std::string>(2))};
      },
      text::trim(username)));
  if (!found) {
    (void)verify_password(password, kDummyHash);
    return fail(std::string(kBadCredentials));
  }
  const LoginRow& user = *found;

  if (!user.password_hash.starts_with("$argon2")) (void)verify_password(password, kDummyHash);
  const PasswordCheck check = verify_password(password, user.password_hash);
  if (user.status != "active" || check == PasswordCheck::no_match) {
    log_user_audit(*conn, AuditEntry{.action = "login_failed", .object_type = "session", .reference = username,
                                     .result = "failure"});
    return fail(std::string(kBadCredentials));
  }

  if (check == PasswordCheck::legacy_sha256) {
    const std::string upgraded = TRY(hash_password(password));
    TRY_PREFIX("Migration du mot de passe vers Argon2id",
               conn->run("UPDATE users SET password_hash=?1,updated_at=datetime('now') WHERE id=?2", upgraded, user.id));
    log_user_audit(*conn, AuditEntry{.user_id = user.id, .action = "password_hash_upgraded", .object_type = "user",
                                     .object_id = user.id, .reference = username});
  }

  auto token = new_session_token();
  if (!token) return fail("Ouverture de session impossible : source aléatoire du système indisponible.");
  TRY(conn->run("INSERT INTO user_sessions(token,user_id,expires_at) VALUES(?1,?2,datetime('now',?3))",
                token_key(*token), user.id, kSessionLength));
  TRY(conn->run("UPDATE users SET last_login_at=datetime('now') WHERE id=?1", user.id));
  log_user_audit(*conn,
                 AuditEntry{.user_id = user.id, .action = "login", .object_type = "session", .reference = username});

  return LoginResult{.token = std::move(*token), .user = TRY(load_user_with_roles(*conn, user.id))};
}

Result<void> logout(DbState& db, std::string token) {
  auto conn = TRY(db.lock());
  const std::string key = token_key(token);
  auto user_id = TRY(conn->query_optional("SELECT user_id FROM user_sessions WHERE token=?1",
                                          [](const db::Row& r) { return r.get<int64_t>(0); }, key));
  if (user_id) log_user_audit(*conn, AuditEntry{.user_id = *user_id, .action = "logout", .object_type = "session"});
  TRY(conn->run("DELETE FROM user_sessions WHERE token=?1", key));
  return {};
}

Result<bool> check_permission(DbState& db, std::string token, std::string permission) {
  auto conn = TRY(db.lock());
  const int64_t user_id = TRY(live_session_user(*conn, token));
  const bool is_admin = TRY(conn->query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM user_roles ur JOIN roles r ON r.id=ur.role_id WHERE ur.user_id=?1 AND r.code='admin')",
      user_id));
  if (is_admin) return true;
  return conn->query_value<bool>(
      "SELECT EXISTS(SELECT 1 FROM user_roles ur JOIN role_permissions rp ON rp.role_id=ur.role_id "
      "JOIN permissions p ON p.id=rp.permission_id WHERE ur.user_id=?1 AND p.code=?2)",
      user_id, permission);
}

Result<User> get_current_user(DbState& db, std::string token) {
  auto conn = TRY(db.lock());
  const int64_t user_id = TRY(live_session_user(*conn, token));
  return load_user_with_roles(*conn, user_id);
}

}  // namespace orv
