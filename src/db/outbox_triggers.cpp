/*
 * Maps each trigger set to its embedded SQL text and derives from that same text the batch that
 * replaces the triggers, so the names to drop need no list of their own.
 */
#include "db/outbox_triggers.h"

#include "db/schema.h"
#include "embedded_sql.h"

namespace orv::db {

std::string_view outbox_trigger_sql(OutboxTriggers set) {
  switch (set) {
    case OutboxTriggers::web_clients:
      return sql::outbox_clients_web;
    case OutboxTriggers::clients:
      return sql::outbox_clients;
    case OutboxTriggers::purchases:
      return sql::outbox_purchases;
    case OutboxTriggers::items:
      return sql::outbox_items;
    case OutboxTriggers::documents:
      return sql::outbox_documents;
    case OutboxTriggers::expenses_stock:
      return sql::outbox_expenses_stock;
  }
  // Reached only by a value outside the enumerators; the empty text then makes an empty batch.
  return {};
}

namespace {
// "CREATE TRIGGER IF NOT EXISTS <name> ..." → name.
std::string_view trigger_name(std::string_view statement) {
  // The prefix is cut by length without being compared, so each statement must begin with exactly
  // this text.
  constexpr std::string_view head = "CREATE TRIGGER IF NOT EXISTS ";
  statement.remove_prefix(head.size());
  return statement.substr(0, statement.find_first_of(" \n"));
}
}  // namespace

std::string recreate_outbox_triggers_sql(OutboxTriggers set) {
  const std::string_view creates = outbox_trigger_sql(set);
  std::string batch;
  for (std::string_view statement : split_sql_statements(creates)) {
    batch += "DROP TRIGGER IF EXISTS ";
    batch += trigger_name(statement);
    batch += ";\n";
  }
  // The creations say IF NOT EXISTS, so without the drops placed before them an older definition
  // would silently stay.
  batch += creates;
  return batch;
}

Result<void> recreate_outbox_triggers(Connection& conn, OutboxTriggers set) {
  return conn.exec(recreate_outbox_triggers_sql(set));
}

}  // namespace orv::db
