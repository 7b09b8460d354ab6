#include "parties/system_clients.h"

#include "db/cached_sql.h"
#include "schema/outbox_triggers.h"

namespace orv {
namespace {

constexpr std::string_view kWalkInClientSql =
    "SELECT id FROM clients WHERE is_system=1 AND external_key='system-counter-client' ORDER BY id LIMIT 1";

// A sale to a passing customer is the shop's, not any real client's: it goes on a technical client
// that no list shows.
constexpr std::string_view kCreateWalkInClient = R"sql(
INSERT INTO clients (contact_name, notes, external_key, remote_source, is_system)
SELECT 'Client comptoir', 'Fiche technique invisible des ventes de caisse sans client.',
       'system-counter-client', 'system', 1
WHERE NOT EXISTS (SELECT 1 FROM clients WHERE is_system=1 AND external_key='system-counter-client')
)sql";

}  // namespace

bool is_system_client_key(std::string_view external_key) {
  return external_key == kWalkInClientKey || external_key == kDeletedHistoryClientKey;
}

Result<int64_t> walk_in_client(db::Connection& conn) {
  if (auto id = TRY(db::optional_value_cached<int64_t>(conn, kWalkInClientSql))) return *id;
  TRY(db::run_without_outbox(conn, [&]() -> Result<void> {
    TRY(db::run_cached(conn, kCreateWalkInClient));
    return {};
  }));
  return db::one_value_cached<int64_t>(conn, kWalkInClientSql);
}

}  // namespace orv
