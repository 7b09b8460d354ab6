#include "maintenance/restore_computer.h"

#include <algorithm>

#include <fmt/format.h>

#include "schema/app_settings.h"
#include "db/connection.h"
#include "schema/numbering_series.h"
#include "schema/restore_identities.h"
#include "sales/numbering.h"

namespace orv {
namespace {

Result<std::optional<std::string>> stored_device(db::Connection& conn) {
  const bool has_table = TRY(conn.query_value<int64_t>(
                             "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='sync_state'")) > 0;
  if (!has_table) return std::optional<std::string>{};
  auto value = TRY(conn.query_optional(
      "SELECT value FROM sync_state WHERE key='device_id' AND value<>''",
      [](const db::Row& r) { return r.get<std::string>(0); }));
  return value;
}

// What a computer that replaces the one of the backup is told: that computer may have changed its
// documents after the backup, which this file does not hold. Its waiting ones go out as they
// stand in the backup, over what it may have sent since; its unpaid invoices may have been paid
// there since, the latest first.
Result<std::vector<std::string>> replaced_computer_notices(db::Connection& conn) {
  std::vector<std::string> notices;
  // Invoices, then quotes, then till sales, each in the order they were made.
  std::string waiting_sql =
      "SELECT d.number, d.doc_type<>'invoice', d.id FROM documents d WHERE EXISTS(SELECT 1 FROM sync_queue q WHERE "
      "q.status IN ('pending','failed') AND q.entity_type IN ('invoice','quote') AND q.local_id=d.id)";
  if (TRY(db::has_table(conn, "pos_sales"))) {
    waiting_sql +=
        " UNION ALL SELECT s.sale_number, 2, s.id FROM pos_sales s WHERE EXISTS(SELECT 1 FROM sync_queue q WHERE "
        "q.status IN ('pending','failed') AND q.entity_type='pos_sale' AND q.local_id=s.id)";
  }
  waiting_sql += " ORDER BY 2, 3";
  const auto text = [](const db::Row& r) { return r.get<std::string>(0); };
  const auto waiting = TRY(conn.query_all(waiting_sql, text));
  if (!waiting.empty()) {
    notices.push_back(fmt::format(
        "Cet ordinateur envoie au serveur, comme ceux de l’ordinateur qu’il remplace, les documents qui attendaient "
        "leur envoi dans la sauvegarde : {}. Si l’ordinateur remplacé les a modifiés après la sauvegarde, c’est leur "
        "état de la sauvegarde qui repart : vérifiez-les sur ses derniers imprimés.",
        db::listed_numbers(waiting)));
  }
  const auto unpaid = TRY(conn.query_all(
      "SELECT d.number FROM documents d WHERE d.doc_type='invoice' AND d.status NOT IN ('draft','paid','cancelled') "
      "AND NOT EXISTS(SELECT 1 FROM sync_queue q WHERE q.status IN ('pending','failed') AND q.entity_type='invoice' "
      "AND q.local_id=d.id) ORDER BY d.id DESC",
      text));
  if (!unpaid.empty()) {
    notices.push_back(fmt::format(
        "Factures non payées dans la sauvegarde, que l’ordinateur remplacé a pu encaisser depuis : {}. Vérifiez leur "
        "paiement avant de l’encaisser ici.",
        db::listed_numbers(unpaid, "plus ancienne", "plus anciennes")));
  }
  return notices;
}

}  // namespace

Result<BackupComputer> read_backup_computer(db::Connection& live, const std::filesystem::path& backup) {
  auto file = TRY_PREFIX("Ouverture de la sauvegarde", db::Connection::open_existing(backup));
  BackupComputer out;
  // The backup is not yet checked against the program's schema (the restore's trial open does
  // that): a file whose tables cannot be read so is refused there with its own text.
  const auto theirs = stored_device(file);
  const auto mine = TRY(stored_device(live));
  // Two files without a device id (a shop that never signed in) cannot be told apart: the backup
  // may well be another computer's, and is asked about as one.
  out.other_computer = !theirs || !*theirs || !mine || **theirs != *mine;
  const auto series = db::numbering_series(file);
  out.series = series ? *series : "";
  if (auto floor = db::series_floor(file, out.series)) out.series_floor = *floor;
  if (auto seen = db::seen_series_marks(file)) out.seen_series = std::move(*seen);
  return out;
}

Result<RestoreRole> restore_role_of(const BackupComputer& computer, const std::optional<std::string>& role,
                                    const std::optional<std::string>& series, std::optional<int64_t> continue_from) {
  if (!computer.other_computer) return RestoreRole{};
  if (!role) {
    return fail(
        "Cette sauvegarde peut avoir été écrite par un autre ordinateur : dites si cet ordinateur le remplace ou "
        "s'ajoute à côté de lui.");
  }
  if (*role == "replace") {
    // A backup always lags the last number its computer gave out: only the user can say how far.
    TRY(check_continue_from(continue_from, computer.series_floor));
    return RestoreRole{.continued_mark = computer.series, .continue_from = *continue_from};
  }
  if (*role != "added") return fail_fmt("Réponse inconnue sur cet ordinateur : « {} » (replace ou added).", *role);
  std::string mark = TRY(db::mark_for_computer_role(*role, series));
  if (mark == computer.series) {
    return fail_fmt(
        "La série {} est celle de l'ordinateur qui a écrit cette sauvegarde : choisissez-en une autre pour cet "
        "ordinateur.",
        mark);
  }
  if (std::find(computer.seen_series.begin(), computer.seen_series.end(), mark) != computer.seen_series.end()) {
    return fail_fmt("La série {} a déjà servi dans cette sauvegarde : choisissez une autre lettre pour cet ordinateur.",
                    mark);
  }
  return RestoreRole{.added_mark = std::move(mark)};
}

Result<void> apply_restore_role(const std::filesystem::path& staged, const RestoreRole& role) {
  if (!role.added_mark && !role.continued_mark) return {};
  constexpr std::string_view step = "Série de numérotation de cet ordinateur";
  auto conn = TRY_PREFIX(step, db::Connection::open_existing(staged));
  auto tx = TRY_PREFIX(step, db::Transaction::begin(conn, db::Transaction::Mode::immediate));
  if (role.continued_mark) {
    TRY_PREFIX(step, db::store_numbering_series(conn, *role.continued_mark));
    TRY_PREFIX(step, db::continue_series_from(conn, *role.continued_mark, role.continue_from));
    const std::vector<std::string> notices = TRY_PREFIX(step, replaced_computer_notices(conn));
    TRY_PREFIX(step, db::write_setting(conn, db::kStagedRestoreNoticesKey, Json(notices).dump()));
    TRY_PREFIX(step, tx.commit());
    return conn.close();
  }
  TRY_PREFIX(step, db::store_numbering_series(conn, *role.added_mark));
  // The computer that wrote the backup sends the clients and products it made and had not sent:
  // here they wait for the echo that links them. A record the server already holds is linked
  // here too, and its entry goes as an edit of it, as on any computer.
  TRY_PREFIX(step, conn.run("INSERT OR IGNORE INTO sync_held_records(entity_type, local_id) SELECT DISTINCT "
                            "q.entity_type, q.local_id FROM sync_queue q WHERE q.status IN ('pending','failed') "
                            "AND q.entity_type IN ('client','item') AND NOT EXISTS(SELECT 1 FROM remote_mappings m "
                            "WHERE m.entity_type=q.entity_type AND m.local_id=q.local_id)"));
  // Every other waiting entry (documents, till sales, expenses, stock movements, suppliers and
  // purchases) is the other computer's to send: the server knows those records by the device that
  // sends them, and this one's push would make each a second record.
  // They stay the seller's they were made under: a later change made here while another seller is
  // signed in waits for that seller instead of reaching the other one's account.
  TRY_PREFIX(step, conn.run("INSERT OR IGNORE INTO sync_record_sellers(entity_type, local_id, seller_id) SELECT DISTINCT "
                            "q.entity_type, q.local_id, s.value FROM sync_queue q JOIN sync_state s ON "
                            "s.key='cursor_seller_id' AND s.value<>'' WHERE q.status IN ('pending','failed') AND "
                            "q.entity_type NOT IN ('client','item')"));
  TRY_PREFIX(step, conn.run("DELETE FROM sync_queue WHERE status IN ('pending','failed') AND entity_type NOT IN "
                            "('client','item')"));
  TRY_PREFIX(step, tx.commit());
  return conn.close();
}

}  // namespace orv
