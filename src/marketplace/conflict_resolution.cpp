/*
 * Lists the open rows of sync_conflicts for the conflict screen, with the permission check and the
 * query run under one hold of the database lock.
 */
#include "marketplace/conflict_resolution.h"

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {
namespace {

constexpr std::string_view kResolvePermission = "sync.resolve_conflict";

}  // namespace

Result<std::vector<SyncConflict>> list_sync_conflicts(DbState& db) {
  auto conn = TRY(db.lock());
  // Comes before the query, so a refused caller gets this error and no stored record text is read.
  TRY(require_permission(*conn, kResolvePermission));
  return conn->query_all(
      "SELECT id, entity_type, local_id, local_json, server_json, status, created_at FROM sync_conflicts "
      "WHERE status='open' ORDER BY id DESC",
      [](const db::Row& r) -> Result<SyncConflict> {
        // Indexes follow the SELECT's column order, so a column inserted there shifts those after
        // it.
        return SyncConflict{.id = TRY(r.get<int64_t>(0)),
                            .entity_type = TRY(r.get<std::string>(1)),
                            .local_id = TRY(r.get<int64_t>(2)),
                            .local = TRY(r.get<std::string>(3)),
                            .server = TRY(r.get<std::string>(4)),
                            .status = TRY(r.get<std::string>(5)),
                            .created_at = TRY(r.get<std::string>(6))};
      });
}

}  // namespace orv
