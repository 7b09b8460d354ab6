// The outbox triggers: database triggers that queue every change of a synchronised table into
// sync_queue. They stay silent while sync_runtime.suppress_outbox is "1" (a command rewriting
// synchronised rows itself), all but those of suppliers, expenses and stock movements, which always
// fire.
//
// Each set is one SQL text of CREATE TRIGGER IF NOT EXISTS statements. The schema script creates
// every set once (the scoped client set included); the start-up then brings the client, product
// and document sets to their current definition (refresh_outbox_triggers), so those three always
// have it while the others keep whatever definition a database already holds.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

enum class OutboxTriggers {
  web_clients,     // client triggers limited to client_scope 'web': schema script and scope migration
  clients,         // client triggers with the waiting-row re-arm: what every start leaves in place
  purchases,       // suppliers and the purchase tables (orders, receipts, invoices, payments)
  items,           // products
  documents,       // quotes and invoices
  expenses_stock,  // expenses and stock movements
};

// The set's CREATE TRIGGER IF NOT EXISTS statements.
std::string_view outbox_trigger_sql(OutboxTriggers set);

// A batch that drops the set's triggers and creates them again, for use alone or inside a larger
// start-up batch.
std::string recreate_outbox_triggers_sql(OutboxTriggers set);

// Runs recreate_outbox_triggers_sql; the error is the database error's text.
Result<void> recreate_outbox_triggers(Connection& conn, OutboxTriggers set);

// Gives the sets' triggers their current definition: a trigger whose stored statement is the
// set's own (normalised text, kind and table) is left untouched, so a file already current is not
// written at all; the others are dropped and created again, all in one savepoint, so another
// connection sees the old triggers or the new ones, never none. The error is the database's text.
Result<void> refresh_outbox_triggers(Connection& conn, std::initializer_list<OutboxTriggers> sets);

// Runs `work` with the outbox switched off (sync_runtime.suppress_outbox at "1"), then puts the
// switch back as it was: for bookkeeping that rewrites synchronised rows without editing them,
// which the marketplace must not see as edits. The switch, the work and the switch back are one
// savepoint: a failure or a cut leaves none of them. Needs the sync_runtime table.
Result<void> run_without_outbox(Connection& conn, const std::function<Result<void>()>& work);

}  // namespace orv::db
