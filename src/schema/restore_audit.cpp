#include "schema/restore_audit.h"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/json.h"
#include "schema/app_settings.h"

namespace fs = std::filesystem;

namespace orv::db {
namespace {

Result<std::optional<std::string>> sync_value(Connection& conn, std::string_view key) {
  auto value = TRY(conn.query_optional(
      "SELECT CAST(value AS TEXT) FROM sync_state WHERE key=?1",
      [](const Row& r) { return r.get<std::optional<std::string>>(0); }, key));
  if (!value || !*value || (*value)->empty()) return std::optional<std::string>();
  return std::move(*value);
}

// A row's content as one text: what a row of the trail says, without its place (the id) and
// without what the carry itself may rewrite (the user and the context). quote() keeps NULL, a
// number, a text and a blob apart whatever they hold.
#define ORV_AUDIT_ROW_KEY(t)                                                                                   \
  "quote(" t ".occurred_at)||','||quote(" t ".action)||','||quote(" t ".module)||','||quote(" t              \
  ".object_type)||','||quote(" t ".object_id)||','||quote(" t ".reference)||','||quote(" t                    \
  ".before_json)||','||quote(" t ".after_json)||','||quote(" t ".result)"

// The replaced rows the restored file does not hold, in the replaced trail's order. A row held by
// both under the same id and content is the same row; the others are paired by content, the n-th
// like row of one trail with the n-th of the other, so two like rows written in one second are
// two. Nothing in the backup's trail (its times, its ids, rows added or removed by hand) can hide
// a replaced row it does not hold: a file is not trusted to say when it was taken.
constexpr std::string_view kCarrySql =
    "WITH rk AS (SELECT id, " ORV_AUDIT_ROW_KEY("a") " AS k FROM main.audit_events a), "
    "pk AS (SELECT id, " ORV_AUDIT_ROW_KEY("a") " AS k FROM replaced.audit_events a), "
    "same AS (SELECT p.id FROM pk p JOIN rk r ON r.id = p.id AND r.k = p.k), "
    "rn AS (SELECT k, ROW_NUMBER() OVER (PARTITION BY k ORDER BY id) AS n FROM rk "
    "WHERE id NOT IN (SELECT id FROM same)), "
    "pn AS (SELECT id, k, ROW_NUMBER() OVER (PARTITION BY k ORDER BY id) AS n FROM pk "
    "WHERE id NOT IN (SELECT id FROM same)), "
    "missing AS (SELECT pn.id FROM pn LEFT JOIN rn ON rn.k = pn.k AND rn.n = pn.n WHERE rn.k IS NULL) "
    "INSERT INTO main.audit_events(occurred_at,user_id,action,module,object_type,object_id,reference,before_json,"
    "after_json,context,result) "
    "SELECT p.occurred_at, CASE WHEN mu.id IS NOT NULL THEN p.user_id END, p.action, p.module, p.object_type, "
    "p.object_id, p.reference, p.before_json, p.after_json, "
    "CASE WHEN p.user_id IS NOT NULL AND mu.id IS NULL AND ru.username IS NOT NULL "
    "THEN COALESCE(p.context || ' ; ', '') || 'utilisateur « ' || ru.username || ' » de la base remplacée' "
    "ELSE p.context END, p.result "
    "FROM missing m JOIN replaced.audit_events p ON p.id = m.id LEFT JOIN replaced.users ru ON ru.id = p.user_id "
    "LEFT JOIN main.users mu ON mu.id = p.user_id AND mu.username = ru.username "
    "ORDER BY p.id";
#undef ORV_AUDIT_ROW_KEY

Result<int64_t> carry_rows(Connection& restored) { return restored.run(kCarrySql); }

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
  const Json json = {{"file", record.file},
                     {"by", record.by},
                     {"computer", record.computer},
                     {"series", record.series},
                     {"askedAt", record.asked_at}};
  auto conn = TRY(Connection::open_existing(staged));
  TRY(write_setting(conn, kRestoreRecordKey, json.dump()));
  TRY(conn.close());
  return {};
}

Result<int64_t> carry_audit_trail(Connection& restored, const fs::path& replaced) {
  constexpr std::string_view step = "Reprise du journal d'audit après restauration";
  const auto stored = TRY_PREFIX(step, read_setting(restored, kRestoreRecordKey));
  if (!stored) return int64_t{0};
  Json record = Json::parse(*stored, nullptr, false);
  if (!record.is_object()) record = Json::object();

  std::error_code ec;
  const bool has_replaced = fs::is_regular_file(replaced, ec);
  std::string unreadable;
  if (has_replaced) {
    // Only read: a plain path, never created (it exists), and nothing written to it.
    if (auto attached = restored.run("ATTACH DATABASE ?1 AS replaced", replaced.string()); !attached) {
      unreadable = attached.error();
    }
  }
  int64_t carried = 0;
  auto written = [&]() -> Result<void> {
    auto tx = TRY(Transaction::begin(restored, Transaction::Mode::immediate));
    if (has_replaced && unreadable.empty()) {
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
    TRY(
        restored.run("INSERT INTO audit_events(action,module,object_type,reference,after_json,context,result) "
                     "VALUES('restore','backup','database',?1,?2,?3,'success')",
                     fs::path(file).filename().string(), record.dump(), context));
    TRY(remove_setting(restored, kRestoreRecordKey));
    TRY(tx.commit());
    return {};
  }();
  if (has_replaced) (void)restored.exec("DETACH DATABASE replaced");
  if (!written) return fail_fmt("{} : {}", step, written.error());
  if (!unreadable.empty()) {
    fmt::print(stderr, "[Orvanta] restauration : journal d'audit de la base remplacée illisible : {}\n", unreadable);
    std::fflush(stderr);
  }
  return carried;
}

}  // namespace orv::db
