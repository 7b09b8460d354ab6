/*
 * Keeps the audit trail continuous across a restore. Before the switch, restorer_of words who is
 * asking and stage_restore_record leaves a record inside the staged file, where it travels with
 * the database. Once that file is live, carry_audit_trail finds the record, attaches the replaced
 * database, copies over the events the backup lacks, writes one event for the restore itself and
 * removes the record.
 */
#include "db/restore_audit.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/json.h"
#include "db/app_settings.h"

namespace fs = std::filesystem;

namespace orv::db {
namespace {

// A missing row, a NULL and an empty string all come back as no value, so callers need only one
// test.
Result<std::optional<std::string>> sync_value(Connection& conn, std::string_view key) {
  auto value = TRY(conn.query_optional(
      "SELECT CAST(value AS TEXT) FROM sync_state WHERE key=?1",
      [](const Row& r) { return r.get<std::optional<std::string>>(0); }, key));
  if (!value || !*value || (*value)->empty()) return std::optional<std::string>();
  return std::move(*value);
}

// The user id is kept only if the restored database has the same id with the same username. If id
// 7 is "caisse" in the replaced file and "bureau" in the restored one, user_id becomes NULL and
// the context names "caisse" instead. Row ids are not copied, as the restored trail may already
// use them; ORDER BY hands out new ones in the old order. IS is used in the comparison so that two
// NULLs count as equal.
constexpr std::string_view kCarrySql =
    "INSERT INTO main.audit_events(occurred_at,user_id,action,module,object_type,object_id,reference,before_json,"
    "after_json,context,result) "
    "SELECT p.occurred_at, CASE WHEN mu.id IS NOT NULL THEN p.user_id END, p.action, p.module, p.object_type, "
    "p.object_id, p.reference, p.before_json, p.after_json, "
    "CASE WHEN p.user_id IS NOT NULL AND mu.id IS NULL AND ru.username IS NOT NULL "
    "THEN COALESCE(p.context || ' ; ', '') || 'utilisateur « ' || ru.username || ' » de la base remplacée' "
    "ELSE p.context END, p.result "
    "FROM replaced.audit_events p LEFT JOIN replaced.users ru ON ru.id = p.user_id "
    "LEFT JOIN main.users mu ON mu.id = p.user_id AND mu.username = ru.username "
    "WHERE (CASE WHEN ?1 THEN p.id > ?2 ELSE p.occurred_at >= ?3 END) "
    "AND NOT EXISTS (SELECT 1 FROM main.audit_events r WHERE r.occurred_at IS p.occurred_at AND r.action IS p.action "
    "AND r.module IS p.module AND r.object_type IS p.object_type AND r.object_id IS p.object_id "
    "AND r.reference IS p.reference AND r.result IS p.result) "
    "ORDER BY p.id";

// The replaced rows newer than the backup. The two trails share their rows up to the backup when
// it was taken from this one (or from the file it came from): then every later id of the replaced
// trail is newer, whatever the backup added after them. A trail sharing none (a backup of another
// computer) gives the rows written from the restored trail's last one on. A row the restored file
// already holds is not written twice.
Result<int64_t> carry_rows(Connection& restored) {
  // The highest id at which both trails hold the same event. If they agree up to 100 and the
  // replaced trail runs to 140, rows 101 to 140 are candidates, even if the restored trail has its
  // own row 101.
  const auto shared = TRY(restored.query_value<std::optional<int64_t>>(
      "SELECT MAX(r.id) FROM main.audit_events r JOIN replaced.audit_events p ON p.id = r.id "
      "AND p.occurred_at IS r.occurred_at AND p.action IS r.action AND p.module IS r.module "
      "AND p.reference IS r.reference"));
  // An empty trail gives '', and every text time compares as at least that, so nothing is held
  // back by date.
  const std::string last_time = TRY(restored.query_value<std::string>(
      "SELECT COALESCE((SELECT occurred_at FROM main.audit_events ORDER BY id DESC LIMIT 1), '')"));
  return restored.run(kCarrySql, shared.has_value(), shared.value_or(0), last_time);
}

std::string computer_text(const Json& record) {
  const std::string computer = record.value("computer", std::string());
  if (computer == "replace") return " ; cet ordinateur remplace celui qui a écrit la sauvegarde";
  if (computer == "added") {
    return fmt::format(" ; cet ordinateur est ajouté à côté de celui qui a écrit la sauvegarde (série « {} »)",
                       record.value("series", std::string()));
  }
  return "";
}

}  // namespace

// The sub-account is tested first, so it is named even when a seller id is stored too. Once
// subaccount_session_ended has a value, neither is named. Each name falls back step by step:
// username, name, then id for a sub-account; name, e-mail, then a bare label for the main account.
Result<std::string> restorer_of(Connection& live) {
  const auto ended = TRY(sync_value(live, "subaccount_session_ended"));
  const auto subaccount = TRY(sync_value(live, "subaccount_id"));
  if (subaccount && !ended) {
    auto name = TRY(sync_value(live, "subaccount_username"));
    if (!name) name = TRY(sync_value(live, "subaccount_name"));
    return fmt::format("le sous-compte « {} »", name.value_or(*subaccount));
  }
  if (TRY(sync_value(live, "seller_id")) && !ended) {
    auto name = TRY(sync_value(live, "seller_name"));
    if (!name) name = TRY(sync_value(live, "seller_email"));
    return name ? fmt::format("le compte principal « {} »", *name) : std::string("le compte principal");
  }
  return std::string("aucune session ouverte");
}

Result<void> stage_restore_record(const fs::path& staged, const RestoreRecord& record) {
  // The keys must match those carry_audit_trail and computer_text read back; askedAt is not read
  // by itself but reaches the audit event with the whole object.
  const Json json = {{"file", record.file},
                     {"by", record.by},
                     {"computer", record.computer},
                     {"series", record.series},
                     {"askedAt", record.asked_at}};
  auto conn = TRY(Connection::open_existing(staged));
  TRY(write_setting(conn, kRestoreRecordKey, json.dump()));
  // Closed explicitly so that an error in closing is returned to the caller instead of being lost.
  TRY(conn.close());
  return {};
}

Result<int64_t> carry_audit_trail(Connection& restored, const fs::path& replaced) {
  constexpr std::string_view step = "Reprise du journal d'audit après restauration";
  const auto stored = TRY_PREFIX(step, read_setting(restored, kRestoreRecordKey));
  // No record means this start follows no recorded restore, and nothing is touched.
  if (!stored) return int64_t{0};
  // Parsing without exceptions yields a non-object on damaged text; the empty object put in its
  // place still lets the restore be logged, with the default wording.
  Json record = Json::parse(*stored, nullptr, false);
  if (!record.is_object()) record = Json::object();

  std::error_code ec;
  const bool has_replaced = fs::is_regular_file(replaced, ec);
  std::string unreadable;
  if (has_replaced) {
    // Only read: a plain path, never created (it exists), and nothing written to it.
    if (auto attached = restored.run("ATTACH DATABASE ?1 AS replaced", replaced.string()); !attached) {
      // Kept as text instead of returned: an unreadable old trail is mentioned in the restore
      // event but does not prevent it.
      unreadable = attached.error();
    }
  }
  int64_t carried = 0;
  // A lambda, so that a TRY failing inside it leaves only the lambda and the detach below still
  // runs, after the transaction object is gone; SQLite will not detach a database that a
  // transaction is using.
  auto written = [&]() -> Result<void> {
    auto tx = TRY(Transaction::begin(restored, Transaction::Mode::immediate));
    if (has_replaced && unreadable.empty()) {
      // Sets the copy apart from the rest of the transaction: a failure here is noted in
      // unreadable, carried stays 0, and the restore event is still written.
      auto sp = TRY(Savepoint::begin(restored));
      if (auto rows = carry_rows(restored); rows) {
        carried = *rows;
        TRY(sp.release());
      } else {
        unreadable = rows.error();
      }
    }
    const std::string file = record.value("file", std::string());
    std::string context = fmt::format("Restauration de la sauvegarde « {} » par {}{}.", file,
                                      record.value("by", std::string("une session inconnue")), computer_text(record));
    if (!unreadable.empty()) {
      context += fmt::format(" Le journal de la base remplacée n'a pas pu être lu : {}.", unreadable);
    } else if (has_replaced) {
      context +=
          fmt::format(" {} ligne(s) du journal écrites depuis la sauvegarde reprises de la base remplacée.", carried);
    }
    record["carriedRows"] = carried;
    // The reference holds only the file's name, "/a/b/copie.db" giving "copie.db"; the context and
    // the JSON keep the path as recorded.
    TRY(
        restored.run("INSERT INTO audit_events(action,module,object_type,reference,after_json,context,result) "
                     "VALUES('restore','backup','database',?1,?2,?3,'success')",
                     fs::path(file).filename().string(), record.dump(), context));
    // Removed in the same transaction as the event, so a start that fails before the commit finds
    // the record again, while a completed one does not log the restore twice.
    TRY(remove_setting(restored, kRestoreRecordKey));
    TRY(tx.commit());
    return {};
  }();
  // After a failed attach there is nothing to detach, and the error of this statement is dropped.
  if (has_replaced) (void)restored.exec("DETACH DATABASE replaced");
  if (!written) return fail_fmt("{} : {}", step, written.error());
  if (!unreadable.empty()) {
    fmt::print(stderr, "[Orvanta] restauration : journal d'audit de la base remplacée illisible : {}\n", unreadable);
    std::fflush(stderr);
  }
  return carried;
}

}  // namespace orv::db
