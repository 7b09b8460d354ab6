/*
 * Removes a client or product the server deleted, under a savepoint, then its remote mapping; a
 * client that cannot be deleted is archived and keeps its mapping.
 */
#include "marketplace/sync/pulled_deletes.h"

#include "catalog/item_write.h"
#include "db/connection.h"
#include "parties/clients.h"

namespace orv {

namespace {

// The conditions make a repeat change nothing: the first archive date stays.
constexpr std::string_view kArchiveSql =
    "UPDATE clients SET archived_at=datetime('now') WHERE id=?1 AND is_system=0 AND archived_at IS NULL "
    "AND merged_into_id IS NULL";

Result<void> drop_mapping(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  TRY(conn.run("DELETE FROM remote_mappings WHERE entity_type=?1 AND local_id=?2", entity_type, local_id));
  return {};
}

}  // namespace

Result<void> apply_pulled_client_delete(db::Connection& conn, int64_t client_id) {
  if (TRY(client_delete_refusal(conn, client_id))) {
    TRY(conn.run(kArchiveSql, client_id));
    return {};
  }
  {
    // The inner block ends the savepoint, undoing a refused deletion, before the archiving below
    // runs.
    auto sp = TRY(db::Savepoint::begin(conn));
    if (delete_client_row(conn, client_id)) {
      TRY(sp.release());
      return drop_mapping(conn, "client", client_id);
    }
  }
  // A sale's foreign key refused the deletion: the client is kept, archived.
  TRY(conn.run(kArchiveSql, client_id));
  return {};
}

Result<void> apply_pulled_item_delete(db::Connection& conn, int64_t item_id) {
  // A failure of either deletion returns before the release, so product and mapping go together or
  // both stay.
  auto sp = TRY(db::Savepoint::begin(conn));
  TRY(delete_item_row(conn, item_id));
  TRY(drop_mapping(conn, "item", item_id));
  return sp.release();
}

}  // namespace orv
