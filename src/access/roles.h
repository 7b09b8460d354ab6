// Local roles, the permission codes and the grants between them. Only the management role of the
// marketplace session may read or change them; the local login's check_permission answers from
// these grants, while the permission gate of other commands does not read them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;

struct Role {
  int64_t id = 0;
  std::string code;
  std::string name;

  static constexpr std::string_view record_name = "Role";
  static constexpr auto fields() {
    return std::tuple{field("id", &Role::id), field("code", &Role::code), field("name", &Role::name)};
  }
};

struct Permission {
  std::string code;
  std::string module;
  std::string action;

  static constexpr std::string_view record_name = "Permission";
  static constexpr auto fields() {
    return std::tuple{field("code", &Permission::code), field("module", &Permission::module),
                      field("action", &Permission::action)};
  }
};

// By id, so the seeded roles come in their seed order.
Result<std::vector<Role>> list_roles(DbState& db);
// By module, then action, in byte order.
Result<std::vector<Permission>> list_permissions(DbState& db);
// The codes granted to the role, sorted; empty for a code that names no role.
Result<std::vector<std::string>> get_role_permissions(DbState& db, std::string role_code);
// Replaces the role's grants with the known codes among `permission_codes` (unknown codes are
// skipped, repeats granted once), all or nothing. An unknown role fails with "Query returned no
// rows" and changes nothing.
Result<void> update_role_permissions(DbState& db, std::string role_code, std::vector<std::string> permission_codes);

}  // namespace orv
