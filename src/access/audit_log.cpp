/*
 * Inserts one audit row under the fixed module 'users', leaving the columns it does not name to
 * the table's defaults.
 */
#include "access/audit_log.h"

#include "db/connection.h"

namespace orv {

void log_user_audit(db::Connection& conn, const AuditEntry& entry) {
  (void)conn.run(
      "INSERT INTO audit_events(user_id,action,module,object_type,object_id,reference,result) "
      "VALUES(?1,?2,'users',?3,?4,?5,?6)",
      entry.user_id, entry.action, entry.object_type, entry.object_id, entry.reference, entry.result);
}

}  // namespace orv
