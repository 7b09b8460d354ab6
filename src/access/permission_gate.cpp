#include "access/permission_gate.h"

#include <fmt/format.h>

#include "core/json.h"
#include "db/cached_sql.h"
#include "db/db_state.h"

namespace orv {
namespace {

constexpr std::string_view kWildcard = "*";
constexpr std::string_view kInvalidSessionPermissions = "Permissions de session invalides.";

// The stored list, or "[]" when it cannot be read: a sub-account signed in without a readable
// list holds no permission rather than every one.
std::string stored_permission_list(db::Connection& conn) {
  auto value = db::optional_value_cached<std::string>(conn, "SELECT value FROM sync_state WHERE key='subaccount_permissions'");
  if (!value || !*value) return "[]";
  return std::move(**value);
}

bool grants(const std::vector<std::string>& granted, std::string_view code) {
  for (const std::string& g : granted) {
    if (g == kWildcard || g == code) return true;
  }
  return false;
}

}  // namespace

// Once a sub-account's session has ended (signed out, or refused by the server), the marketplace
// keys no longer say who is at the keyboard: `subaccount_session_ended` then holds "1" and every
// check refuses until the seller or a sub-account signs in again. A database where nobody ever
// signed in as a sub-account has no such key.
Result<std::optional<std::vector<std::string>>> load_session_permissions(db::Connection& conn) {
  auto ended = TRY(db::optional_value_cached<std::string>(conn, "SELECT value FROM sync_state WHERE key='subaccount_session_ended'"));
  if (ended && !ended->empty()) return fail("Accès refusé : reconnectez-vous pour continuer.");
  // A NULL or non-text id is an unreadable session, not an absent one: it must refuse, never pass.
  // Read before every command: the statement is kept rather than parsed at each call.
  auto id = TRY(db::optional_value_cached<std::string>(conn, "SELECT value FROM sync_state WHERE key='subaccount_id'"));
  if (!id || id->empty()) return std::optional<std::vector<std::string>>{};

  const std::string list = stored_permission_list(conn);
  // The JSON reader skips a leading byte-order mark and stops at a NUL byte as if the text ended
  // there; only white space may surround the array, so neither may let a list through.
  if (list.starts_with("\xEF\xBB\xBF") || list.find('\0') != std::string::npos) {
    return fail(std::string(kInvalidSessionPermissions));
  }
  auto parsed = parse_json(list);
  if (!parsed || !parsed->is_array()) return fail(std::string(kInvalidSessionPermissions));
  std::vector<std::string> codes;
  codes.reserve(parsed->size());
  for (const Json& element : *parsed) {
    if (!element.is_string()) return fail(std::string(kInvalidSessionPermissions));
    codes.push_back(element.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(codes));
}

Result<void> require_permission(db::Connection& conn, std::string_view code) {
  auto restriction = TRY(load_session_permissions(conn));
  if (!restriction || grants(*restriction, code)) return {};
  return fail_fmt("Accès refusé : permission requise « {} ».", code);
}

Result<void> require_any_permission(db::Connection& conn, std::initializer_list<std::string_view> codes) {
  auto restriction = TRY(load_session_permissions(conn));
  if (!restriction) return {};
  for (std::string_view code : codes) {
    if (grants(*restriction, code)) return {};
  }
  return fail("Accès refusé pour cette session serveur.");
}

Result<void> require_management_role(db::Connection& conn) {
  // The permission list is read only for its validity: "*" does not stand for the role.
  auto restriction = TRY(load_session_permissions(conn));
  if (!restriction) return {};
  auto role = db::optional_value_cached<std::string>(conn, "SELECT value FROM sync_state WHERE key='subaccount_role'");
  if (role && *role && **role == "management") return {};
  return fail("Accès refusé : la gestion des utilisateurs est réservée à la direction.");
}

Result<bool> check_remote_permission(DbState& db, std::string permission) {
  auto conn = TRY(db.lock());
  return require_permission(*conn, permission).has_value();
}

}  // namespace orv
