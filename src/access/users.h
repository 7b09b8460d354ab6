// Local users: the people who sign in to this installation with a user name and a password, and
// the roles they hold. Administration is reserved to the management role of the marketplace
// session. Users are never deleted, only set "inactive".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

struct UserInput {
  std::string username;
  std::string display_name;
  std::optional<std::string> password;
  std::vector<std::string> role_codes;

  static constexpr std::string_view record_name = "UserInput";
  static constexpr auto fields() {
    return std::tuple{field("username", &UserInput::username), field("displayName", &UserInput::display_name),
                      field("password", &UserInput::password), field("roleCodes", &UserInput::role_codes)};
  }
};

struct User {
  int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string status;
  std::vector<std::string> roles;  // role codes in byte order
  std::optional<std::string> last_login_at;

  static constexpr std::string_view record_name = "User";
  static constexpr auto fields() {
    return std::tuple{field("id", &User::id),         field("username", &User::username),
                      field("displayName", &User::display_name), field("status", &User::status),
                      field("roles", &User::roles),   field("lastLoginAt", &User::last_login_at)};
  }
};

// The user with its role codes, on a connection the caller holds locked. A missing user fails
// with "Query returned no rows".
Result<User> load_user_with_roles(db::Connection& conn, int64_t user_id);

// Ordered by user name, byte for byte.
Result<std::vector<User>> list_users(DbState& db);

// The user name and display name are stored trimmed; the password (8 bytes at least, taken as
// typed) is stored as an Argon2id hash. Role codes that name no role are skipped. The user and
// its roles are written together or not at all. Answers the new id.
Result<int64_t> create_user(DbState& db, UserInput input);

// Renames the user and replaces its roles; the password changes only when one of 8 bytes or more
// is given. Written together or not at all.
Result<void> update_user(DbState& db, int64_t id, UserInput input);

// "active" or "inactive", exactly. An inactive user can neither log in nor use a session opened
// before.
Result<void> set_user_status(DbState& db, int64_t id, std::string status);

}  // namespace orv
