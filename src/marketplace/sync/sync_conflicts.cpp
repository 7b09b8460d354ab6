/*
 * Tries the update first and inserts only when it changed no row, which is how a record keeps a
 * single open conflict; the two statements rely on the caller's lock to stay together.
 */
#include "marketplace/sync/sync_conflicts.h"

#include "db/connection.h"

namespace orv {

Result<void> record_sync_conflict(db::Connection& conn, std::string_view entity_type, int64_t local_id,
                                  std::string_view local_json, std::string_view server_json) {
  const int64_t refreshed =
      TRY(conn.run("UPDATE sync_conflicts SET server_json=?3 WHERE entity_type=?1 AND local_id=?2 AND status='open'",
                   entity_type, local_id, server_json));
  if (refreshed > 0) return {};
  TRY(
      conn.run("INSERT INTO sync_conflicts(entity_type, local_id, local_json, server_json, status) "
               "VALUES(?1, ?2, ?3, ?4, 'open')",
               entity_type, local_id, local_json, server_json));
  return {};
}

}  // namespace orv
