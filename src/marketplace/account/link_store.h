// The marketplace link store: the key-value table `sync_state` (the signed-in seller and
// sub-account, the device identifier, the protected access token, the catalogue lists, the
// synchronisation cursors) and the operations every marketplace call goes through.
//
// The DbState forms take the database lock for their one statement and release it before they
// return, so callers use them between their own locked steps, never while holding the lock (the
// lock refuses a second take on one thread) and never across a network request. The Connection
// forms run on a connection whose lock the caller already holds. No transaction: every write
// commits on its own. Errors are the database's display text, bare.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// The stored value, or nothing when the key has no row (a NULL value fails as a column read).
Result<std::optional<std::string>> get_sync_state(DbState& db, std::string_view key);
Result<std::optional<std::string>> get_sync_state(db::Connection& conn, std::string_view key);

// Creates or replaces the row, with a new `updated_at`.
Result<void> set_sync_state(DbState& db, std::string_view key, std::string_view value);
Result<void> set_sync_state(db::Connection& conn, std::string_view key, std::string_view value);

// The device identifier: the stored value unchanged whatever it holds, else a new random
// version-4 UUID as 32 lower-case hex digits, stored. Reading and creating are one locked step,
// so two callers never announce two identifiers.
Result<std::string> get_or_create_device_id(DbState& db);

// The plain access token for the `Authorization` header. A legacy plain token is moved to the
// protected key on first load. "Session Miravex absente ou expirée. Reconnectez le compte
// vendeur." when none is stored.
Result<std::string> load_access_token(DbState& db);

// Stores the token protected, then empties the legacy plain key (its row stays).
Result<void> store_access_token(DbState& db, std::string_view token);

inline constexpr std::string_view kNoSessionText = "Session Miravex absente ou expirée. Reconnectez le compte vendeur.";

}  // namespace orv
