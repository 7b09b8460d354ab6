#include "marketplace/outbox/kept_deletion.h"

#include "core/ids.h"

namespace orv {
namespace {

Result<void> queue_deletion(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  const auto uuid = random_uuid();
  if (!uuid) return fail("Remise en file de la suppression : source aléatoire indisponible");
  TRY_PREFIX("Remise en file de la suppression",
             conn.run("INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) "
                      "VALUES(?1, ?2, 'delete', datetime('now'), 'pending', ?3)",
                      entity_type, local_id, uuid_text(*uuid)));
  return {};
}

}  // namespace

Result<bool> change_waits(db::Connection& conn, std::string_view entity_type, int64_t local_id) {
  return TRY(conn.query_value<int64_t>("SELECT EXISTS(SELECT 1 FROM sync_queue WHERE entity_type=?1 AND local_id=?2 "
                                       "AND status IN ('pending','failed'))",
                                       entity_type, local_id)) != 0;
}

Result<void> keep_deletion_over_server_version(db::Connection& conn, std::string_view entity_type, int64_t local_id,
                                               bool linked) {
  // Versions of the record that can no longer be built give way to its deletion. A deletion
  // already sent may be one the server took before the version it now holds (its reply lost):
  // sent again under that id, it would only be answered with its first acknowledgement, so it
  // counts as sent and the deletion goes again as a new operation.
  TRY(conn.run("UPDATE sync_queue SET status='sent', last_error=NULL WHERE entity_type=?1 AND local_id=?2 "
               "AND (status='conflict' OR (status IN ('pending','failed') AND sync_id IN (SELECT sync_id FROM "
               "sync_sent_ids)))",
               entity_type, local_id));
  TRY(conn.run("DELETE FROM sync_queue WHERE entity_type=?1 AND local_id=?2 AND operation='upsert' "
               "AND status IN ('pending','failed')",
               entity_type, local_id));
  if (linked && !TRY(change_waits(conn, entity_type, local_id))) TRY(queue_deletion(conn, entity_type, local_id));
  return {};
}

}  // namespace orv
