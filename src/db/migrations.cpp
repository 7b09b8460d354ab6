#include "db/migrations.h"

#include "db/outbox_triggers.h"

namespace orv::db {

// TODO(next step): the versioned migration 109 and its bookkeeping go here. Until then a new
// database keeps user_version 0 and an empty schema_migrations.
Result<void> run_migrations(Connection&) { return {}; }

// TODO(next step): the twelve start-up steps go here, in their order. Until then only the trigger
// re-creation that two of them end with is done, so that the client, product and document
// triggers already have their current form after every start: the client set (last batch of the
// client-columns step) and the product and document sets (last batch of the sync-queue step).
Result<void> run_startup_additions(Connection& conn) {
  TRY_PREFIX("Initialisation synchronisation clients", recreate_outbox_triggers(conn, OutboxTriggers::clients));
  std::string batch = recreate_outbox_triggers_sql(OutboxTriggers::items);
  batch += recreate_outbox_triggers_sql(OutboxTriggers::documents);
  TRY_PREFIX("Initialisation de l'outbox runtime", conn.exec(batch));
  return {};
}

}  // namespace orv::db
