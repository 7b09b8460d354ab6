// Local login sessions: a local user signs in with a user name and a password and receives a
// bearer token valid for 12 hours. A session grants nothing to other commands (their gate reads
// the marketplace session); it only answers check_permission and get_current_user.
//
// Only the SHA-256 digest of a token is stored, so a copy of the database file does not hand out
// working sessions.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "access/users.h"
#include "core/codec.h"

namespace orv {

struct DbState;

struct LoginResult {
  std::string token;
  User user;

  static constexpr std::string_view record_name = "LoginResult";
  static constexpr auto fields() {
    return std::tuple{field("token", &LoginResult::token), field("user", &LoginResult::user)};
  }
};

// The user name is trimmed, the password taken as typed. Unknown names, wrong passwords and
// inactive users all get "Identifiants invalides.". A legacy SHA-256 digest that matches is
// replaced by an Argon2id hash.
Result<LoginResult> login(DbState& db, std::string username, std::string password);

// Ends the session; an unknown token changes nothing and still succeeds.
Result<void> logout(DbState& db, std::string token);

// Whether the session's user holds `permission` through its roles (the "admin" role holds every
// text). "Session expirée." when the token is unknown or expired or its user is inactive.
Result<bool> check_permission(DbState& db, std::string token, std::string permission);

// The session's user; "Session expirée." as for check_permission.
Result<User> get_current_user(DbState& db, std::string token);

}  // namespace orv
