// Reading the audit log back: one append-only table of who did what to which object, with which
// outcome, newest first. Rows are written with log_user_audit (audit_log.h) or by the modules
// that keep their own columns (document cancellations, purges).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "access/audit_log.h"
#include "core/codec.h"

namespace orv {

struct DbState;

struct AuditEvent {
  int64_t id = 0;
  std::string occurred_at;
  std::optional<int64_t> user_id;
  std::string action;
  std::string module;
  std::optional<std::string> object_type;
  std::optional<int64_t> object_id;
  std::optional<std::string> reference;
  std::optional<std::string> before_json;
  std::optional<std::string> after_json;
  std::optional<std::string> context;
  std::string result;

  static constexpr std::string_view record_name = "AuditEvent";
  static constexpr auto fields() {
    return std::tuple{field("id", &AuditEvent::id),
                      field("occurredAt", &AuditEvent::occurred_at),
                      field("userId", &AuditEvent::user_id),
                      field("action", &AuditEvent::action),
                      field("module", &AuditEvent::module),
                      field("objectType", &AuditEvent::object_type),
                      field("objectId", &AuditEvent::object_id),
                      field("reference", &AuditEvent::reference),
                      field("beforeJson", &AuditEvent::before_json),
                      field("afterJson", &AuditEvent::after_json),
                      field("context", &AuditEvent::context),
                      field("result", &AuditEvent::result)};
  }
};

// The 500 newest rows, newest first. Each filter applies only when given; `search` is a LIKE
// pattern inside the reference (so "%" and "_" match anything), and an empty text is a filter.
Result<std::vector<AuditEvent>> list_audit_events(DbState& db, std::optional<std::string> module,
                                                  std::optional<std::string> action,
                                                  std::optional<std::string> search);

}  // namespace orv
