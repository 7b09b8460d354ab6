/*
 * Reads and writes rows of one key-value table, and builds the device identifier and the access
 * token on top of them. The Connection forms hold the statements; the DbState forms take the lock,
 * then delegate. The token has two rows: loading prefers the protected one and otherwise falls
 * back to the legacy one, which it migrates by storing it again.
 */
#include "marketplace/account/link_store.h"

#include "core/ids.h"
#include "db/db_state.h"
#include "marketplace/account/secret_protection.h"

namespace orv {
namespace {

constexpr std::string_view kSelect = "SELECT value FROM sync_state WHERE key=?1";
constexpr std::string_view kUpsert =
    "INSERT INTO sync_state(key,value,updated_at) VALUES(?1,?2,datetime('now')) "
    "ON CONFLICT(key) DO UPDATE SET value=excluded.value,updated_at=datetime('now')";

constexpr std::string_view kProtectedKey = "miravex_access_token_dpapi";
constexpr std::string_view kLegacyKey = "miravex_access_token";

}  // namespace

Result<std::optional<std::string>> get_sync_state(db::Connection& conn, std::string_view key) {
  return conn.query_optional(
      kSelect, [](const db::Row& r) { return r.get<std::string>(0); }, key);
}

Result<std::optional<std::string>> get_sync_state(DbState& db, std::string_view key) {
  auto conn = TRY(db.lock());
  return get_sync_state(*conn, key);
}

Result<void> set_sync_state(db::Connection& conn, std::string_view key, std::string_view value) {
  TRY(conn.run(kUpsert, key, value));
  return {};
}

Result<void> set_sync_state(DbState& db, std::string_view key, std::string_view value) {
  auto conn = TRY(db.lock());
  return set_sync_state(*conn, key, value);
}

Result<std::string> get_or_create_device_id(DbState& db) {
  auto conn = TRY(db.lock());
  // The lock is already held, so both reads here use the Connection form; the DbState form would
  // try to take it again.
  if (auto stored = TRY(get_sync_state(*conn, "device_id"))) return *stored;
  auto uuid = random_uuid();
  if (!uuid) return fail("Identifiant d'appareil impossible à créer : source aléatoire indisponible.");
  TRY(conn->run("INSERT OR IGNORE INTO sync_state(key,value,updated_at) VALUES('device_id',?1,datetime('now'))",
                uuid_hex(*uuid)));
  // Reads the row back rather than returning the new UUID: OR IGNORE keeps a row that is already
  // there, and that value is the one to announce.
  auto stored = TRY(get_sync_state(*conn, "device_id"));
  if (!stored) return fail(std::string(db::kNoRows));
  return *stored;
}

Result<std::string> load_access_token(DbState& db) {
  auto protected_value = TRY(get_sync_state(db, kProtectedKey));
  if (protected_value && !protected_value->empty()) {
    if (!protected_value->starts_with(kProtectedPrefix))
      return fail("Le jeton Miravex stocké n'est pas au format DPAPI attendu. Reconnectez le compte vendeur.");
    auto token = unprotect_secret(*protected_value);
    if (!token) return fail_fmt("Jeton Miravex inaccessible pour ce profil Windows : {}", token.error());
    return token;
  }
  auto legacy = TRY(get_sync_state(db, kLegacyKey));
  if (!legacy || legacy->empty()) return fail(std::string(kNoSessionText));
  // If this fails, the load fails too and the legacy row keeps its value for the next attempt.
  TRY(store_access_token(db, *legacy));
  return *legacy;
}

Result<void> store_access_token(DbState& db, std::string_view token) {
  std::string stored = TRY(protect_secret(token));
  // Protected row first: if the second write fails, load_access_token still finds the token here.
  // The other order could lose it.
  TRY(set_sync_state(db, kProtectedKey, stored));
  return set_sync_state(db, kLegacyKey, "");
}

}  // namespace orv
