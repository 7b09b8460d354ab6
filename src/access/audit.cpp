/*
 * Answers one query over the audit table: it takes the database lock, requires "audit.view", then
 * filters, orders and limits the rows in a single statement and turns each into an AuditEvent. The
 * lock comes first because the permission check reads through the same connection.
 */
#include "access/audit.h"

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {

Result<std::vector<AuditEvent>> list_audit_events(DbState& db, std::optional<std::string> module,
                                                  std::optional<std::string> action,
                                                  std::optional<std::string> search) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "audit.view"));
  // An absent filter is bound as NULL and makes its "IS NULL" arm true, so one statement serves
  // every combination. A search of "12" becomes the pattern "%12%", which a row without a
  // reference cannot match.
  return conn->query_all(
      "SELECT id,occurred_at,user_id,action,module,object_type,object_id,reference,before_json,after_json,"
      "context,result FROM audit_events "
      "WHERE (?1 IS NULL OR module = ?1) AND (?2 IS NULL OR action = ?2) "
      "AND (?3 IS NULL OR reference LIKE '%' || ?3 || '%') "
      "ORDER BY id DESC LIMIT 500",
      [](const db::Row& r) -> Result<AuditEvent> {
        // The indexes follow the SELECT list, so the two must change together.
        return AuditEvent{.id = TRY(r.get<int64_t>(0)),
                          .occurred_at = TRY(r.get<std::string>(1)),
                          .user_id = TRY(r.get<std::optional<int64_t>>(2)),
                          .action = TRY(r.get<std::string>(3)),
                          .module = TRY(r.get<std::string>(4)),
                          .object_type = TRY(r.get<std::optional<std::string>>(5)),
                          .object_id = TRY(r.get<std::optional<int64_t>>(6)),
                          .reference = TRY(r.get<std::optional<std::string>>(7)),
                          .before_json = TRY(r.get<std::optional<std::string>>(8)),
                          .after_json = TRY(r.get<std::optional<std::string>>(9)),
                          .context = TRY(r.get<std::optional<std::string>>(10)),
                          .result = TRY(r.get<std::string>(11))};
      },
      module, action, search);
}

}  // namespace orv
