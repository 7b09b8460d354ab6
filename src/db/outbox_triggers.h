// The outbox triggers: database triggers that queue every change of a synchronised table into
// sync_queue. Thirteen of them stay silent while sync_runtime.suppress_outbox is "1" (a command
// rewriting synchronised rows itself); those of suppliers, expenses and stock movements always fire.
//
// Each set is one SQL text of CREATE TRIGGER IF NOT EXISTS statements. The schema script creates
// every set once (the scoped client set included); the start-up then drops and creates again the
// client, product and document sets, so those three always have their current definition while the
// others keep whatever definition a database already holds.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

enum class OutboxTriggers {
  web_clients,     // client triggers limited to client_scope 'web': schema script and scope migration
  clients,         // client triggers with the waiting-row re-arm: what every start leaves in place
  purchases,       // suppliers and the four purchase tables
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

}  // namespace orv::db
