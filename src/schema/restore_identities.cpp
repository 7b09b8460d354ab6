#include "schema/restore_identities.h"

#include <map>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/ids.h"
#include "core/json.h"
#include "schema/app_settings.h"
#include "schema/numbering_series.h"
#include "schema/record_devices.h"

namespace fs = std::filesystem;

namespace orv::db {
namespace {

// What the replaced file had given out: its AUTOINCREMENT counters by table and its document
// counters by kind.
struct GivenOut {
  std::map<std::string, int64_t> sequences;
  std::map<std::string, int64_t> next_seq;
  std::map<std::string, std::string> sign_in;  // the sign-in keys it held, by key
};

// Who is signed in at this desk: the marketplace session and the sub-account keys that the
// permission gate reads. They belong to the desk and the moment, not to the backup.
constexpr std::string_view kSignInKeys[] = {
    "miravex_access_token_dpapi", "miravex_access_token", "seller_id",         "seller_name",
    "seller_email",               "shop_id",              "shop_name",         "subaccount_id",
    "subaccount_username",        "subaccount_name",      "subaccount_role",   "subaccount_permissions",
    "subaccount_session_ended"};
constexpr std::string_view kSellerKey = "seller_id";
constexpr std::string_view kSessionEndedKey = "subaccount_session_ended";

Result<GivenOut> read_given_out(const fs::path& replaced) {
  GivenOut out;
  std::error_code ec;
  if (!fs::is_regular_file(replaced, ec)) return out;
  // Only read: the replaced file is the user's last state and is kept as it is.
  auto conn = TRY(Connection::open_existing(replaced));
  if (TRY(has_table(conn, "sqlite_sequence"))) {
    auto rows = TRY(conn.query_all("SELECT name, seq FROM sqlite_sequence WHERE typeof(seq)='integer'",
                                   [](const Row& r) -> Result<std::pair<std::string, int64_t>> {
                                     return std::pair{TRY(r.get<std::string>(0)), TRY(r.get<int64_t>(1))};
                                   }));
    for (auto& [name, seq] : rows) out.sequences[name] = std::max(out.sequences[name], seq);
  }
  if (TRY(has_table(conn, "document_counters"))) {
    auto rows = TRY(conn.query_all("SELECT doc_type, next_seq FROM document_counters WHERE typeof(next_seq)='integer'",
                                   [](const Row& r) -> Result<std::pair<std::string, int64_t>> {
                                     return std::pair{TRY(r.get<std::string>(0)), TRY(r.get<int64_t>(1))};
                                   }));
    for (auto& [type, seq] : rows) out.next_seq[type] = seq;
  }
  if (TRY(has_table(conn, "sync_state"))) {
    for (std::string_view key : kSignInKeys) {
      auto value = TRY(conn.query_optional("SELECT CAST(value AS TEXT) FROM sync_state WHERE key=?1",
                                           [](const Row& r) { return r.get<std::optional<std::string>>(0); }, key));
      if (value && *value) out.sign_in.emplace(key, std::move(**value));
    }
  }
  return out;
}

// The restored file takes this desk's sign-in as it stands: a sub-account signed in here stays
// signed in with its own limits, whatever the backup's keys said. A file made under another
// seller (or under one where this desk has none) keeps nothing of this desk's session, and its
// own keys say nobody any more: the gate stays closed until the next sign-in, which then takes
// the file's data over from its seller as any change of seller does.
Result<void> carry_sign_in_forward(Connection& restored, const std::map<std::string, std::string>& desk) {
  constexpr std::string_view upsert =
      "INSERT INTO sync_state(key,value,updated_at) VALUES(?1,?2,datetime('now')) "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value,updated_at=datetime('now')";
  const auto restored_seller =
      TRY(restored.query_optional("SELECT CAST(value AS TEXT) FROM sync_state WHERE key=?1",
                                  [](const Row& r) { return r.get<std::optional<std::string>>(0); }, kSellerKey));
  const std::string file_seller = restored_seller && *restored_seller ? **restored_seller : "";
  const auto desk_seller = desk.find(std::string(kSellerKey));
  if (file_seller != (desk_seller == desk.end() ? "" : desk_seller->second)) {
    TRY(restored.run(upsert, kSessionEndedKey, "1"));
    return {};
  }
  for (std::string_view key : kSignInKeys) {
    if (auto held = desk.find(std::string(key)); held != desk.end()) {
      TRY(restored.run(upsert, key, held->second));
    } else {
      TRY(restored.run("DELETE FROM sync_state WHERE key=?1", key));
    }
  }
  return {};
}

std::string too_large_text(std::string_view table, int64_t value) {
  return fmt::format(
      "Le compteur d'identifiants de la table « {} » ({}) dépasse la limite de 2^53 : ce fichier ne peut pas être "
      "restauré.",
      table, value);
}

std::string skipped_numbers_text(std::string_view doc_type, int64_t first, int64_t resume) {
  const std::string next = document_number_text(doc_type, resume);
  if (resume - first == 1) {
    return fmt::format("Le numéro {} a été émis après cette sauvegarde ; la numérotation reprend à {}.",
                       document_number_text(doc_type, first), next);
  }
  return fmt::format("Les numéros {} à {} ont été émis après cette sauvegarde ; la numérotation reprend à {}.",
                     document_number_text(doc_type, first), document_number_text(doc_type, resume - 1), next);
}

// A backup of this very computer (both files name the same device): the documents it changed
// after the backup come back as the backup holds them, while the server may hold their later
// state. None is named when the replaced file cannot be read so; the restore goes on.
std::optional<std::string> changed_since_backup_text(Connection& restored, const fs::path& replaced) {
  std::error_code ec;
  if (!fs::is_regular_file(replaced, ec)) return std::nullopt;
  if (!restored.run("ATTACH DATABASE ?1 AS replaced_file", replaced.string())) return std::nullopt;
  auto changed = restored.query_all(
      "SELECT r.number FROM replaced_file.documents r JOIN main.documents d ON d.id=r.id AND d.number=r.number "
      "WHERE (r.status IS NOT d.status OR r.updated_at IS NOT d.updated_at OR r.total_ttc IS NOT d.total_ttc) "
      "AND (SELECT value FROM replaced_file.sync_state WHERE key='device_id')=(SELECT value FROM main.sync_state "
      "WHERE key='device_id') ORDER BY r.id",
      [](const Row& r) { return r.get<std::string>(0); });
  (void)restored.exec("DETACH DATABASE replaced_file");
  if (!changed || changed->empty()) return std::nullopt;
  return fmt::format(
      "Ces documents ont été modifiés sur cet ordinateur après cette sauvegarde et reviennent à leur état de la "
      "sauvegarde : {}. Le serveur peut en tenir l’état plus récent : vérifiez-les avant de les modifier.",
      listed_numbers(*changed));
}

}  // namespace

Result<bool> has_table(Connection& conn, std::string_view name) {
  return TRY(conn.query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1", name)) > 0;
}

std::string listed_numbers(const std::vector<std::string>& numbers, std::string_view one_more, std::string_view more) {
  constexpr size_t kListed = 20;
  if (numbers.size() <= kListed) return fmt::format("{}", fmt::join(numbers, ", "));
  const size_t rest = numbers.size() - kListed;
  return fmt::format("{} et {} {}", fmt::join(numbers.begin(), numbers.begin() + kListed, ", "), rest,
                     rest == 1 ? one_more : more);
}

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string document_number_text(std::string_view doc_type, int64_t seq) {
  // A counter of another series is keyed "invoice:B": its numbers carry the mark.
  const size_t colon = doc_type.find(':');
  if (colon == std::string_view::npos) return series_number_text(doc_type, seq, "");
  return series_number_text(doc_type.substr(0, colon), seq, doc_type.substr(colon + 1));
}

Result<CarriedIdentities> carry_identities_forward(Connection& restored, const fs::path& replaced) {
  const GivenOut given = TRY_PREFIX("Lecture des compteurs de la base remplacée", read_given_out(replaced));
  const auto uuid = random_uuid();
  if (!uuid) return fail("Identifiant d'appareil impossible à créer : source aléatoire indisponible.");
  CarriedIdentities carried{.device_id = uuid_hex(*uuid)};

  // Read before the transaction, which an ATTACH cannot run in.
  const std::optional<std::string> changed_since = changed_since_backup_text(restored, replaced);

  constexpr std::string_view step = "Reprise des compteurs après restauration";
  auto tx = TRY_PREFIX(step, Transaction::begin(restored, Transaction::Mode::immediate));
  for (const auto& [table, seq] : given.sequences) {
    // Only the counters of tables the restored file has: SQLite reads no others.
    if (!TRY_PREFIX(step, has_table(restored, table))) continue;
    const int64_t changed =
        TRY_PREFIX(step, restored.run("UPDATE sqlite_sequence SET seq=?2 WHERE name=?1 AND seq<?2", table, seq));
    if (changed == 0) {
      TRY_PREFIX(step, restored.run("INSERT INTO sqlite_sequence(name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                                    "(SELECT 1 FROM sqlite_sequence WHERE name=?1)",
                                    table, seq));
    }
  }
  for (const auto& [doc_type, next] : given.next_seq) {
    const auto mine = TRY_PREFIX(step, restored.query_optional(
                                           "SELECT next_seq FROM document_counters WHERE doc_type=?1",
                                           [](const Row& r) { return r.get<int64_t>(0); }, doc_type));
    if (mine && *mine >= next) continue;
    TRY_PREFIX(step, restored.run("INSERT INTO document_counters(doc_type, next_seq) VALUES(?1, ?2) "
                                  "ON CONFLICT(doc_type) DO UPDATE SET next_seq=excluded.next_seq",
                                  doc_type, next));
    const std::string_view kind = std::string_view(doc_type).substr(0, doc_type.find(':'));
    if (mine && (kind == "invoice" || kind == "quote" || kind == "delivery"))
      carried.notices.push_back(skipped_numbers_text(doc_type, *mine, next));
  }
  // The file is now another desktop for the marketplace: its new records can never be taken for
  // those the replaced file (or the computer the backup came from) already pushed. Its records so
  // far stay the device's it pushed them as.
  const auto earlier_device = TRY_PREFIX(
      step, restored.query_optional("SELECT CAST(value AS TEXT) FROM sync_state WHERE key='device_id'",
                                    [](const Row& r) { return r.get<std::optional<std::string>>(0); }));
  if (earlier_device && *earlier_device) TRY_PREFIX(step, keep_record_devices(restored, **earlier_device));
  constexpr std::string_view upsert =
      "INSERT INTO sync_state(key,value,updated_at) VALUES(?1,?2,datetime('now')) "
      "ON CONFLICT(key) DO UPDATE SET value=excluded.value,updated_at=datetime('now')";
  TRY_PREFIX(step, restored.run(upsert, "device_id", carried.device_id));
  TRY_PREFIX(step, restored.run(upsert, "pull_before_push", "1"));
  TRY_PREFIX(step, carry_sign_in_forward(restored, given.sign_in));
  // What the file held when it was restored: its waiting entries and its products, the only ones
  // its catch-up pull may take for records the server holds under another push of them.
  TRY_PREFIX(step, restored.exec("DELETE FROM sync_restored_entries; INSERT OR IGNORE INTO "
                                 "sync_restored_entries(sync_id) SELECT sync_id FROM sync_queue WHERE status IN "
                                 "('pending','failed')"));
  TRY_PREFIX(step, restored.run(upsert, "restored_items_until",
                                TRY_PREFIX(step, restored.query_value<std::string>(
                                                     "SELECT CAST(COALESCE(MAX(id),0) AS TEXT) FROM items"))));
  // Kept for the user until the front end has shown them.
  if (changed_since) carried.notices.push_back(*changed_since);
  // Notices the staging left for the switch (a text that is no JSON array of texts is none).
  if (const auto staged = TRY_PREFIX(step, read_setting(restored, kStagedRestoreNoticesKey))) {
    if (const auto texts = parse_json(*staged); texts && texts->is_array())
      for (const Json& text : *texts)
        if (text.is_string()) carried.notices.push_back(text.get<std::string>());
  }
  TRY_PREFIX(step, remove_setting(restored, kStagedRestoreNoticesKey));
  TRY_PREFIX(step, write_setting(restored, kRestoreNoticesKey, Json(carried.notices).dump()));
  TRY_PREFIX(step, tx.commit());
  return carried;
}

Result<void> settle_identity_counters(Connection& copy) {
  if (!TRY(has_table(copy, "sqlite_sequence"))) return {};
  struct Counter {
    std::string table;
    std::optional<int64_t> seq;
  };
  auto counters = TRY(copy.query_all(
      "SELECT s.name, CASE WHEN typeof(s.seq)='integer' THEN s.seq END FROM sqlite_sequence s JOIN sqlite_master m "
      "ON m.type='table' AND m.name=s.name",
      [](const Row& r) -> Result<Counter> {
        return Counter{TRY(r.get<std::string>(0)), TRY(r.get<std::optional<int64_t>>(1))};
      }));
  for (const Counter& c : counters) {
    if (c.seq && *c.seq > kLargestCounter) {
      return fail(too_large_text(c.table, *c.seq));
    }
  }
  // A counter below its table's largest id would give out an id again once the largest row is
  // deleted; one missing beside rows the same.
  auto tables = TRY(copy.query_all(
      "SELECT name FROM sqlite_master WHERE type='table' AND sql LIKE '%AUTOINCREMENT%' AND name NOT LIKE 'sqlite_%'",
      [](const Row& r) { return r.get<std::string>(0); }));
  for (const std::string& table : tables) {
    const auto largest = TRY(
        copy.query_value<std::optional<int64_t>>(fmt::format("SELECT MAX(rowid) FROM {}", quoted_identifier(table))));
    if (!largest) continue;
    if (*largest > kLargestCounter) {
      return fail(too_large_text(table, *largest));
    }
    TRY(copy.run("UPDATE sqlite_sequence SET seq=?2 WHERE name=?1 AND (typeof(seq)<>'integer' OR seq<?2)", table,
                 *largest));
    TRY(
        copy.run("INSERT INTO sqlite_sequence(name, seq) SELECT ?1, ?2 WHERE NOT EXISTS "
                 "(SELECT 1 FROM sqlite_sequence WHERE name=?1)",
                 table, *largest));
  }
  return {};
}

}  // namespace orv::db
