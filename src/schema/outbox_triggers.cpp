/*
 * Builds and installs the SQL triggers of each outbox set, whose text is embedded in the program.
 * One path drops and recreates a whole set; the other compares each trigger with the one stored in
 * the file and touches only those that differ. Separately, a piece of work can run with the
 * suppress_outbox flag of sync_runtime raised.
 */
#include "schema/outbox_triggers.h"

#include "schema/schema.h"
#include "schema/schema_objects.h"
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
  return {};
}

namespace {
// "CREATE TRIGGER IF NOT EXISTS <name> ..." → name.
std::string_view trigger_name(std::string_view statement) {
  // Each statement must begin with exactly this text, since its length is cut off unchecked.
  constexpr std::string_view head = "CREATE TRIGGER IF NOT EXISTS ";
  statement.remove_prefix(head.size());
  return statement.substr(0, statement.find_first_of(" \n"));
}

// The table a trigger statement of ours is on: the word after its first " ON ".
std::string trigger_table(std::string_view statement) {
  const std::string text = normalised_definition(statement);
  const size_t on = text.find(" ON ");
  if (on == std::string::npos) return {};
  const size_t start = on + 4;
  // With no space after the table name, the count is huge and substr stops at the end of the text.
  return text.substr(start, text.find(' ', start) - start);
}

// The drop and creation of every trigger of the set that the file lacks or holds in another form.
Result<std::string> outdated_triggers_sql(Connection& conn, OutboxTriggers set) {
  std::string batch;
  for (std::string_view statement : split_sql_statements(outbox_trigger_sql(set))) {
    const std::string_view name = trigger_name(statement);
    const auto stored = TRY(stored_object(conn, name));
    if (stored && stored->type == "trigger" && stored->table == trigger_table(statement) &&
        same_definition(stored->sql, statement)) {
      continue;
    }
    // The drop must come first: IF NOT EXISTS would otherwise keep the outdated trigger. The
    // statement must carry its own semicolon, as only a newline follows it.
    batch += "DROP TRIGGER IF EXISTS ";
    batch += name;
    batch += ";\n";
    batch += statement;
    batch += "\n";
  }
  return batch;
}
}  // namespace

// The names to drop come from the current text, so a trigger removed from the set stays in the
// file.
std::string recreate_outbox_triggers_sql(OutboxTriggers set) {
  const std::string_view creates = outbox_trigger_sql(set);
  std::string batch;
  for (std::string_view statement : split_sql_statements(creates)) {
    batch += "DROP TRIGGER IF EXISTS ";
    batch += trigger_name(statement);
    batch += ";\n";
  }
  batch += creates;
  return batch;
}

Result<void> recreate_outbox_triggers(Connection& conn, OutboxTriggers set) {
  return conn.exec(recreate_outbox_triggers_sql(set));
}

Result<void> refresh_outbox_triggers(Connection& conn, std::initializer_list<OutboxTriggers> sets) {
  std::string batch;
  for (OutboxTriggers set : sets) batch += TRY(outdated_triggers_sql(conn, set));
  // When nothing differs, no savepoint is opened and nothing is written.
  if (batch.empty()) return {};
  auto sp = TRY(Savepoint::begin(conn));
  TRY(conn.exec(batch));
  return sp.release();
}

Result<void> run_without_outbox(Connection& conn, const std::function<Result<void>()>& work) {
  auto sp = TRY(Savepoint::begin(conn));
  // The earlier value is put back rather than '0', so a nested call leaves the flag at '1' for the
  // outer one. A missing row reads as '0' and exists afterwards.
  const std::string before = TRY(conn.query_value<std::string>(
      "SELECT COALESCE((SELECT value FROM sync_runtime WHERE key='suppress_outbox'),'0')"));
  TRY(
      conn.run("INSERT INTO sync_runtime(key,value,updated_at) VALUES('suppress_outbox','1',datetime('now')) "
               "ON CONFLICT(key) DO UPDATE SET value='1',updated_at=datetime('now')"));
  TRY(work());
  TRY(conn.run("UPDATE sync_runtime SET value=?1,updated_at=datetime('now') WHERE key='suppress_outbox'", before));
  return sp.release();
}

}  // namespace orv::db
