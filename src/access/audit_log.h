// The shared writer of the audit log, for every module that records its own actions. Call it on
// the connection already held locked, once the change it reports has been written:
//
//   log_user_audit(*conn, AuditEntry{.action = "create", .object_type = "user", .object_id = id,
//                                    .reference = input.username});
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orv {

namespace db {
class Connection;
}

// One row of module "users".
struct AuditEntry {
  std::optional<int64_t> user_id;
  std::string_view action;
  std::optional<std::string_view> object_type;
  std::optional<int64_t> object_id;
  std::optional<std::string_view> reference;
  std::string_view result = "success";
};

// Never fails: an audit row that cannot be written must not undo or refuse the action it reports,
// so an error of the insert is dropped.
void log_user_audit(db::Connection& conn, const AuditEntry& entry);

}  // namespace orv
