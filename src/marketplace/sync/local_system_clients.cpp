#include "marketplace/sync/local_system_clients.h"

#include <cstdio>

#include <fmt/format.h>

#include "db/db_state.h"
#include "schema/outbox_triggers.h"
#include "parties/system_clients.h"

namespace orv {
namespace {

// The program's own rows, and copies of another computer's pulled by an earlier release.
#define ORV_SYSTEM_CLIENTS                                                                 \
  "SELECT id FROM clients WHERE is_system=1 OR external_key IN ('system-counter-client', " \
  "'system-deleted-client-history')"

// Run at every start: the program's own rows are read from the partial index of the rows whose
// is_system IS NOT 0, which SQLite uses only when the query names that condition itself.
constexpr std::string_view kNeedsRepairSql =
    "SELECT EXISTS(SELECT 1 FROM clients WHERE is_system=0 AND external_key IN ('system-counter-client', "
    "'system-deleted-client-history')) OR EXISTS(SELECT 1 FROM clients c WHERE c.is_system IS NOT 0 AND "
    "c.is_system=1 AND ("
    "c.remote_id IS NOT NULL OR c.identity_key IS NOT NULL OR "
    "EXISTS(SELECT 1 FROM sync_queue q WHERE q.entity_type='client' AND q.local_id=c.id AND q.status IN "
    "('pending','failed','conflict')) OR "
    "EXISTS(SELECT 1 FROM remote_mappings m WHERE m.entity_type='client' AND m.local_id=c.id) OR "
    "EXISTS(SELECT 1 FROM client_remote_identities i WHERE i.client_id=c.id) OR "
    "EXISTS(SELECT 1 FROM sync_seller_aside a WHERE a.entity_type='client' AND a.local_id=c.id) OR "
    "EXISTS(SELECT 1 FROM sync_conflicts k WHERE k.entity_type='client' AND k.local_id=c.id AND k.status='open')))";

constexpr std::string_view kRepairSql =
    "DELETE FROM sync_queue WHERE entity_type='client' AND status IN ('pending','failed','conflict') AND local_id IN "
    "(" ORV_SYSTEM_CLIENTS ");"
    "DELETE FROM sync_seller_aside WHERE entity_type='client' AND local_id IN (" ORV_SYSTEM_CLIENTS ");"
    "DELETE FROM remote_mappings WHERE entity_type='client' AND local_id IN (" ORV_SYSTEM_CLIENTS ");"
    "DELETE FROM client_remote_identities WHERE client_id IN (" ORV_SYSTEM_CLIENTS ");"
    "UPDATE sync_sent_ids SET awaiting_echo=0 WHERE entity_type='client' AND awaiting_echo=1 AND local_id IN "
    "(" ORV_SYSTEM_CLIENTS ");"
    "UPDATE sync_conflicts SET status='local', resolved_at=datetime('now') WHERE entity_type='client' AND "
    "status='open' AND local_id IN (" ORV_SYSTEM_CLIENTS ");"
    // Another computer's row: nobody's client here; its documents keep naming it.
    "UPDATE clients SET external_key=NULL, remote_id=NULL, identity_key=NULL, "
    "archived_at=COALESCE(archived_at, datetime('now')), updated_at=datetime('now') WHERE is_system=0 AND "
    "external_key IN ('system-counter-client', 'system-deleted-client-history');"
    "UPDATE clients SET remote_id=NULL, identity_key=NULL, remote_source='system' WHERE is_system=1 AND "
    "(remote_id IS NOT NULL OR identity_key IS NOT NULL OR remote_source IS NOT 'system');";

#undef ORV_SYSTEM_CLIENTS

}  // namespace

Result<void> keep_system_clients_local(DbState& db) {
  auto conn = TRY(db.lock());
  if (TRY(conn->query_value<int64_t>(kNeedsRepairSql)) == 0) return {};
  const bool pulled_walk_in = TRY(conn->query_value<int64_t>(
                                  "SELECT EXISTS(SELECT 1 FROM clients WHERE is_system=0 AND "
                                  "external_key='system-counter-client')")) != 0;
  auto tx = TRY(db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY(db::run_without_outbox(*conn, [&]() -> Result<void> {
    TRY(conn->exec(kRepairSql));
    // The till's own, in place of the copy that held its key.
    if (pulled_walk_in) TRY(walk_in_client(*conn));
    return {};
  }));
  TRY(tx.commit());
  fmt::print(stderr, "[Orvanta] fiches système : liens de synchronisation retirés\n");
  std::fflush(stderr);
  return {};
}

}  // namespace orv
