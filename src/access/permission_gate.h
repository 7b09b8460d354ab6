// The permission gate that command bodies pass right after taking the database lock.
//
// It decides from the marketplace session alone (the sub-account keys of `sync_state`, read anew
// at every call, nothing cached): with nobody or the main seller signed in every check passes;
// with a sub-account signed in a check passes only when its permission list grants the code, and
// user and role administration needs its role "management". Each operation returns success or the
// refusal text that the command returns unchanged.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// No restriction (nullopt) or the sub-account's permission codes in stored order.
Result<std::optional<std::vector<std::string>>> load_session_permissions(db::Connection& conn);

// "Accès refusé : permission requise « {} »." when the code is not granted.
Result<void> require_permission(db::Connection& conn, std::string_view code);

// Passes when any one of the codes is granted; "Accès refusé pour cette session serveur." otherwise.
Result<void> require_any_permission(db::Connection& conn, std::initializer_list<std::string_view> codes);

// User and role administration: "Accès refusé : la gestion des utilisateurs est réservée à la direction."
Result<void> require_management_role(db::Connection& conn);

// Command: whether the current session holds `permission` (false for every failure).
Result<bool> check_remote_permission(DbState& db, std::string permission);

}  // namespace orv
