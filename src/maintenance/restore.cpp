#include "maintenance/restore.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "schema/app_settings.h"
#include "schema/column_kinds.h"
#include "db/data_folder.h"
#include "db/db_state.h"
#include "db/folder_users.h"
#include "schema/migration_v109.h"
#include "schema/open.h"
#include "schema/outbox_triggers.h"
#include "schema/restore_audit.h"
#include "schema/restore_identities.h"
#include "schema/schema_objects.h"
#include "schema/search_indexes.h"
#include "schema/startup_additions.h"
#include "schema/table_definitions.h"
#include "maintenance/backup.h"
#include "maintenance/restore_computer.h"
#include "maintenance/work_progress.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

// A restore and an inspection run beside the writer, and each works on files of fixed names in
// the data folder: one at a time.
std::mutex& restore_work_mutex() {
  static std::mutex mu;
  return mu;
}

// The text after the last full stop of the file name, exactly "db"; a name whose only full stop
// is its first character has none.
bool has_db_extension(const fs::path& path) {
  const std::string name = path.filename().string();
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "db";
}

// The live file under another spelling (a link, a path through "..", a hard link) is the same
// file: staged without its write-ahead log, it would bring back a stale copy at the next start.
bool is_live_database(const fs::path& chosen, const fs::path& live) {
  if (chosen == live) return true;
  std::error_code ec;
  return fs::equivalent(chosen, live, ec) && !ec;
}

// A consistent copy of the chosen file as one self-contained file, whatever its write-ahead log
// still holds and even while another program writes to it.
Result<void> stage_copy(const fs::path& source, const fs::path& target) {
  db::PrivateFileMode private_files;
  auto from = TRY(db::Connection::open_existing(source));
  auto to = TRY(db::Connection::open(target));
  TRY(db::copy_database(from, to));
  TRY(to.close());
  return {};
}

Result<void> remove_if_present(const fs::path& path, std::string_view step) {
  std::error_code ec;
  if (fs::exists(path, ec)) {
    fs::remove(path, ec);
    if (ec) return fail_fmt("{} : {}", step, ec.message());
  }
  return {};
}

Result<void> open_copy_as_live(const fs::path& copy) {
  db::PrivateFileMode private_files;
  auto conn = TRY(db::open_at_current_schema(copy));
  TRY(conn.close());
  return {};
}

// The first table of the copy whose definition is not the program's, or empty.
Result<std::string> altered_table(const fs::path& copy, db::Absent absent) {
  auto conn = TRY(db::Connection::open_existing(copy));
  const std::vector<std::string> differing = TRY(db::tables_differing_from_own(conn, nullptr, absent));
  TRY(conn.close());
  return differing.empty() ? std::string() : differing.front();
}

// Refuses a copy whose tables are not the program's own, naming the first.
Result<void> require_own_tables(const fs::path& copy, db::Absent absent = db::Absent::refused) {
  auto altered = altered_table(copy, absent);
  if (!altered) return fail_fmt("Validation du fichier de restauration : {}", altered.error());
  if (!altered->empty()) return fail(db::altered_backup_table_text(*altered));
  return {};
}

// The table of an older copy that its schema work stopped on for want of a column (or of the whole
// table) that the program's own table has and no step of that work adds: every release had it, so
// the file was edited. Found from the words of the failure, and only when the copy's table indeed
// lacks that column; empty otherwise.
std::string table_lacking_what_failed(const fs::path& copy, std::string_view failure) {
  auto word_after = [&](std::string_view marker) -> std::string {
    const size_t at = failure.find(marker);
    if (at == std::string_view::npos) return {};
    std::string_view word = failure.substr(at + marker.size());
    word = word.substr(0, word.find_first_of(" ,;:)\n"));
    if (const size_t dot = word.rfind('.'); dot != std::string_view::npos) word = word.substr(dot + 1);
    return std::string(word);
  };
  const std::string column = [&] {
    std::string named = word_after("no such column: ");
    return named.empty() ? word_after("has no column named ") : named;
  }();
  const std::string table = word_after("no such table: ");
  if (column.empty() && table.empty()) return {};
  auto file = db::Connection::open_existing(copy);
  auto own = db::open_at_current_schema(":memory:");
  if (!file || !own) return {};
  auto columns_of = [](db::Connection& conn, const std::string& name) {
    return conn
        .query_all("SELECT name FROM pragma_table_info(?1)", [](const db::Row& r) { return r.get<std::string>(0); }, name)
        .value_or(std::vector<std::string>{});
  };
  auto tables = own->query_all("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                               "ORDER BY name",
                               [](const db::Row& r) { return r.get<std::string>(0); });
  if (!tables) return {};
  for (const std::string& name : *tables) {
    const std::vector<std::string> in_file = columns_of(*file, name);
    if (!table.empty()) {
      if (name == table && in_file.empty()) return name;
      continue;
    }
    const std::vector<std::string> wanted = columns_of(*own, name);
    if (!in_file.empty() && std::ranges::count(wanted, column) != 0 && std::ranges::count(in_file, column) == 0) {
      return name;
    }
  }
  return {};
}

// Refuses a copy holding a value of another kind than its column's: its screen would not open.
Result<void> require_own_kinds(const fs::path& copy) {
  constexpr std::string_view step = "Validation du fichier de restauration";
  auto conn = TRY_PREFIX(step, db::Connection::open_existing(copy));
  const auto misplaced = TRY_PREFIX(step, db::values_of_another_kind(conn, 1));
  TRY_PREFIX(step, conn.close());
  if (!misplaced.empty()) return fail(db::misplaced_backup_value_text(misplaced.front()));
  return {};
}

Result<void> rebuild_search_out_of_step(const fs::path& copy) {
  auto conn = TRY(db::Connection::open_existing(copy));
  if (!TRY(db::search_indexes_out_of_step(conn)).empty()) TRY(db::rebuild_search_indexes(conn));
  // The products page's copies and counts, kept by triggers the same way, are made again the same way.
  const std::vector<std::string> kept = TRY(db::item_page_copies_out_of_step(conn));
  if (!kept.empty()) {
    TRY(db::run_without_outbox(conn, [&]() -> Result<void> {
      TRY(db::refill_item_page_columns(conn, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()));
      return db::recount_item_page_scopes(conn);
    }));
  }
  TRY(conn.close());
  return {};
}

// The copy with whatever companions a failed trial left beside it.
void remove_database_file(const fs::path& path) {
  std::error_code ec;
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + std::string(suffix), ec);
}

// The chosen file and its write-ahead log as they lie, copied into the data folder; removed with
// their companions when the restore ends, whatever its outcome.
struct ChosenCopy {
  fs::path path;
  explicit ChosenCopy(fs::path at) : path(std::move(at)) {}
  ChosenCopy(const ChosenCopy&) = delete;
  ChosenCopy& operator=(const ChosenCopy&) = delete;
  ~ChosenCopy() { remove_database_file(path); }

  Result<void> take(const fs::path& chosen) const {
    db::PrivateFileMode private_files;
    remove_database_file(path);
    const fs::path chosen_wal = chosen.string() + "-wal";
    std::error_code ec;
    const bool has_wal = fs::exists(chosen_wal, ec);
    if (::access(chosen.c_str(), R_OK) != 0 || (has_wal && ::access(chosen_wal.c_str(), R_OK) != 0)) {
      return fail("Le fichier choisi ne peut pas être lu (support en lecture seule ?) : copiez-le d'abord sur le disque.");
    }
    fs::copy_file(chosen, path, ec);
    if (!ec && has_wal) fs::copy_file(chosen_wal, path.string() + "-wal", ec);
    // A file from a read-only medium comes with its read-only mode; the copy is this program's.
    constexpr auto mine = fs::perms::owner_read | fs::perms::owner_write;
    if (!ec) fs::permissions(path, mine, ec);
    if (!ec && has_wal) fs::permissions(path.string() + "-wal", mine, ec);
    if (ec) {
      remove_database_file(path);
      return fail_fmt("Préparation de la restauration complète : {}", ec.message());
    }
    return {};
  }
};

// The safety copy of a live file that "VACUUM INTO" cannot read through (a damaged page): the
// file as it lies with its write-ahead log, taken under the lock so that no commit of this
// process lands in between. It keeps the damaged database recoverable, as the copy made by
// VACUUM keeps a sound one. Nothing stays of a copy that fails.
Result<std::string> byte_copy_of_live(const fs::path& live, const fs::path& folder) {
  db::PrivateFileMode private_files;
  const fs::path target = unused_stamped_path(folder, "orvanta-backup");
  const fs::path live_wal = live.string() + "-wal";
  const fs::path target_wal = target.string() + "-wal";
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec)) || fs::exists(fs::symlink_status(target_wal, ec))) {
    return fail("Creation sauvegarde : output file already exists");
  }
  fs::copy_file(live, target, ec);
  if (!ec && fs::exists(live_wal)) fs::copy_file(live_wal, target_wal, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(target, ignored);
    fs::remove(target_wal, ignored);
    return fail_fmt("Creation sauvegarde : {}", ec.message());
  }
  return target.string();
}

struct SchemaObject {
  std::string type, table, name, sql, original;
  auto key() const { return std::tie(type, table, sql); }
};

constexpr std::string_view kSchemaObjectsSql =
    "SELECT type, tbl_name, name, COALESCE(sql,'') FROM sqlite_master WHERE type IN ('trigger','view','index') "
    "AND name NOT LIKE 'sqlite_autoindex_%' ORDER BY CASE type WHEN 'trigger' THEN 0 WHEN 'view' THEN 1 ELSE 2 END, "
    "name";

Result<std::vector<SchemaObject>> schema_objects(db::Connection& conn) {
  return conn.query_all(kSchemaObjectsSql, [](const db::Row& r) -> Result<SchemaObject> {
    std::string original = TRY(r.get<std::string>(3));
    std::string sql = db::normalised_definition(original);
    return SchemaObject{TRY(r.get<std::string>(0)), TRY(r.get<std::string>(1)), TRY(r.get<std::string>(2)),
                        std::move(sql), std::move(original)};
  });
}

// The triggers, views and indexes that the program's own schema defines: those of a database that
// its start-up builds from nothing, in the order they are built again (indexes, views, triggers).
Result<std::vector<SchemaObject>> own_schema_objects() {
  auto fresh = TRY(db::open_at_current_schema(":memory:"));
  auto own = TRY(schema_objects(fresh));
  std::stable_sort(own.begin(), own.end(), [](const SchemaObject& a, const SchemaObject& b) {
    auto rank = [](const std::string& type) { return type == "index" ? 0 : type == "view" ? 1 : 2; };
    return rank(a.type) < rank(b.type);
  });
  return own;
}

// A backup may carry triggers, views and indexes of its own (a trigger that empties the audit
// log, one that clears the sub-account's keys), or objects under the program's names with other
// bodies (an outbox trigger that queues nothing, a plain index where the program's is UNIQUE):
// they would ride into the live database and run there at every write. Every object that is not
// one of the program's own definitions is dropped from the copy, and said on the error output;
// the program's schema work then builds its own in their place. The SQLite-made indexes of UNIQUE
// columns are the tables' own.
Result<std::vector<std::string>> drop_foreign_schema_objects(const fs::path& copy) {
  const std::vector<SchemaObject> own = TRY(own_schema_objects());
  std::set<std::tuple<std::string, std::string, std::string>> own_keys;
  for (const SchemaObject& o : own) own_keys.insert(o.key());
  auto conn = TRY(db::Connection::open_existing(copy));
  std::vector<std::string> dropped;
  for (const SchemaObject& o : TRY(schema_objects(conn))) {
    if (own_keys.contains(o.key())) continue;
    const std::string_view kind = o.type == "trigger" ? "TRIGGER" : o.type == "view" ? "VIEW" : "INDEX";
    TRY(conn.exec(fmt::format("DROP {} IF EXISTS {}", kind, db::quoted_identifier(o.name))));
    dropped.push_back(fmt::format("{} {}", o.type, o.name));
  }
  // The identity counters the copy brings: none beyond what the program can count, none behind
  // the rows it holds.
  TRY(db::settle_identity_counters(conn));
  TRY(conn.close());
  return dropped;
}

// Some of the program's objects are built once, by the migration that brought them, and not by
// every start: in a file already at the current schema, those dropped (or missing) are built
// here, after the copy's start-up work, which adds the columns and tables the program gained
// since the file was written (an object may read them). An older file gets them from its
// migrations.
Result<void> build_missing_own_objects(const fs::path& copy) {
  auto conn = TRY(db::Connection::open_existing(copy));
  if (TRY(conn.query_value<int64_t>("PRAGMA user_version")) == db::kSchemaVersion) {
    std::set<std::tuple<std::string, std::string, std::string>> present;
    for (const SchemaObject& o : TRY(schema_objects(conn))) present.insert(o.key());
    for (const SchemaObject& o : TRY(own_schema_objects())) {
      // A search index whose keepers were missing or changed missed the writes made meanwhile: the
      // start-up work makes the whole group again and fills the index from its table.
      if (present.contains(o.key()) || o.original.empty() || db::is_search_object(o.name)) continue;
      TRY_PREFIX("Erreur lors de l'initialisation du schéma", conn.exec(o.original));
    }
  }
  TRY(conn.close());
  return {};
}

}  // namespace

Result<int64_t> validate_backup_file(const fs::path& path) {
  auto conn = TRY_PREFIX("Ouverture de la sauvegarde", db::Connection::open_existing(path));
  TRY_PREFIX("Validation de la sauvegarde", conn.exec("PRAGMA foreign_keys=ON;"));
  const std::string quick =
      TRY_PREFIX("Contrôle d'intégrité de la sauvegarde", conn.query_value<std::string>("PRAGMA quick_check"));
  if (quick != "ok") return fail_fmt("La sauvegarde SQLite est invalide : {}", quick);
  const int64_t tables =
      TRY_PREFIX("Identification de la sauvegarde",
                 conn.query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                                           "('clients','documents','items','app_settings')"));
  if (tables < 4) return fail("Ce fichier n'est pas une sauvegarde MiravexBelvano complète.");
  constexpr std::string_view fk_step = "Contrôle des clés étrangères";
  auto fk_check = TRY_PREFIX(fk_step, conn.prepare("PRAGMA foreign_key_check"));
  const int64_t violations = TRY_PREFIX(fk_step, db::count_result_rows(fk_check));
  if (violations > 0) return fail_fmt("La sauvegarde contient {} violation(s) de clés étrangères.", violations);
  const int64_t version =
      TRY_PREFIX("Lecture de la version de la sauvegarde", conn.query_value<int64_t>("PRAGMA user_version"));
  if (version > db::kSchemaVersion) {
    return fail_fmt("Cette sauvegarde utilise le schéma {}, plus récent que celui pris en charge ({}).", version,
                    db::kSchemaVersion);
  }
  return version;
}

Result<RestoreResult> restore_database(DbState& db, std::string backup_path, std::optional<std::string> computer_role,
                                       std::optional<std::string> series, std::optional<int64_t> continue_from) {
  const fs::path chosen(backup_path);
  std::error_code ec;
  if (!has_db_extension(chosen) || !fs::is_regular_file(chosen, ec)) {
    return fail("Sélectionnez une sauvegarde .db valide.");
  }
  if (is_live_database(chosen, db.path)) {
    return fail("Choisissez un fichier de sauvegarde, pas la base actuellement ouverte.");
  }
  const fs::path folder = db.path.parent_path();
  if (folder.empty()) return fail("Dossier de données MiravexBelvano introuvable.");
  std::lock_guard one_at_a_time(restore_work_mutex());
  // Seconds of copies and checks at a large shop: the till goes on selling meanwhile, and the page
  // shows the step under way.
  WorkProgress progress("restore");
  progress.step("Contrôle d'intégrité");
  // Every check reads a copy: SQLite would write to the chosen file itself (fold its log in and
  // delete it), and cannot open a logged file on a read-only medium at all.
  const ChosenCopy source(folder / "orvanta.restore-source.tmp");
  TRY(source.take(chosen));
  const int64_t version = TRY(validate_backup_file(source.path));
  {
    auto conn = TRY(db.lock());
    TRY(require_permission(*conn, "backup.restore"));
  }
  // What this computer is to the shop when another one wrote the backup: checked before anything
  // is written.
  RestoreRole role;
  db::RestoreRecord record{.file = chosen.string(), .asked_at = utc_time_text(clock_now())};
  {
    auto conn = TRY(db.lock());
    const BackupComputer computer = TRY(read_backup_computer(*conn, source.path));
    role = TRY(restore_role_of(computer, computer_role, series, continue_from));
    record.computer = !computer.other_computer ? "same" : role.added_mark ? "added" : "replace";
    record.series = role.added_mark.value_or("");
    record.by = TRY(db::restorer_of(*conn));
  }
  // Another window on the folder would go on writing to the live file after this one restarts,
  // and the next start could not switch the restore in without losing that.
  if (db::folder_used_by_others(folder)) {
    return fail("Une autre fenêtre de MiravexBelvano utilise ce dossier de données : fermez-la avant de restaurer.");
  }
  std::string safety;
  {
    // The safety copy reads a snapshot on a connection of its own, as a backup does, and the
    // writer goes on meanwhile: what is written from then on is in the live file, which the next
    // start sets aside.
    progress.step("Copie de la base");
    auto copied = [&]() -> Result<std::string> {
      auto snapshot = TRY(db::Connection::open_existing(db.path));
      return write_backup_file(snapshot, folder, /*free_name=*/true, &progress);
    }();
    // A restore is how a damaged database is mended: it must not depend on reading that database
    // whole. When the copy fails for want of room, the byte copy fails the same way.
    if (!copied) {
      auto conn = TRY(db.lock());
      auto bytes = byte_copy_of_live(db.path, folder);
      if (!bytes) return fail(std::move(copied).error());
      copied = std::move(bytes);
    }
    safety = std::move(*copied);
  }
  progress.step("Préparation de la restauration");

  const fs::path staged = folder / "orvanta.restore-pending.db";
  const fs::path temp = folder / "orvanta.restore-pending.tmp";
  TRY(remove_if_present(staged, "Suppression d'une restauration précédente"));
  TRY(remove_if_present(temp, "Nettoyage de la restauration temporaire"));
  if (auto copied = stage_copy(source.path, temp); !copied) {
    // A copy cut short (a full disk) is no restore and only holds the room it took.
    remove_database_file(temp);
    return fail_fmt("Préparation de la restauration complète : {}", copied.error());
  }
  TRY(validate_backup_file(temp));
  // A file at the current schema has its tables compared before anything is built on them: an
  // index on a table without one of its columns would be refused in SQLite's words, naming no table.
  // What the start-up work adds may be missing (a backup of an earlier release, at the same schema
  // version, lacks the tables and columns added since): a missing column that an index needs stops
  // the trial open below, which names its table.
  if (version == db::kSchemaVersion) {
    if (auto own = require_own_tables(temp, db::Absent::allowed); !own) {
      remove_database_file(temp);
      return fail(std::move(own).error());
    }
  }
  // A value of another kind than its column's is refused by name, before the start-up work, which
  // reads some of them as strictly as the screens do.
  if (auto kinds = require_own_kinds(temp); !kinds) {
    remove_database_file(temp);
    return fail(std::move(kinds).error());
  }
  auto dropped = drop_foreign_schema_objects(temp);
  if (!dropped) {
    remove_database_file(temp);
    return fail_fmt("Validation du fichier de restauration : {}", dropped.error());
  }
  if (!dropped->empty()) {
    fmt::print(stderr, "[Orvanta] restauration : objets inconnus du programme retirés de la copie : {}\n",
               fmt::join(*dropped, ", "));
    std::fflush(stderr);
  }
  // A file that only looks like a backup (the right table names, other columns), or one whose
  // rows a start-up step refuses, would pass the checks and then stop every start: the copy goes
  // through the program's own open and schema work before it is staged.
  if (auto trial = open_copy_as_live(temp); !trial) {
    const std::string lacking = table_lacking_what_failed(temp, trial.error());
    remove_database_file(temp);
    if (!lacking.empty()) return fail(db::altered_backup_table_text(lacking));
    return fail_fmt("Validation du fichier de restauration : {}", trial.error());
  }
  if (auto built = build_missing_own_objects(temp); !built) {
    remove_database_file(temp);
    return fail_fmt("Validation du fichier de restauration : {}", built.error());
  }
  // An index that its file let fall out of step (triggers dropped then put back by hand) is made
  // again from its table: the searches would miss the rows written meanwhile.
  if (auto rebuilt = rebuild_search_out_of_step(temp); !rebuilt) {
    remove_database_file(temp);
    return fail_fmt("Validation du fichier de restauration : {}", rebuilt.error());
  }
  // The copy's tables must then be the program's own, as its start-up leaves them: a file with
  // other rules (foreign keys that cascade, another default, a UNIQUE dropped, a CHECK or a NOT
  // NULL column added) would keep them in the live database.
  if (auto own = require_own_tables(temp); !own) {
    remove_database_file(temp);
    return fail(std::move(own).error());
  }
  if (auto answered = apply_restore_role(temp, role); !answered) {
    remove_database_file(temp);
    return fail(std::move(answered).error());
  }
  // Who asked, and for what: the switch writes it to the audit log with the rows written since.
  if (auto kept = db::stage_restore_record(temp, record); !kept) {
    remove_database_file(temp);
    return fail_fmt("Validation du fichier de restauration : {}", kept.error());
  }
  fs::rename(temp, staged, ec);
  if (ec) return fail_fmt("Validation du fichier de restauration : {}", ec.message());
  return RestoreResult{.pending_path = staged.string(),
                       .safety_backup_path = std::move(safety),
                       .source_schema_version = version,
                       .restart_required = true};
}

Result<BackupComputer> inspect_backup_computer(DbState& db, std::string backup_path) {
  const fs::path chosen(backup_path);
  std::error_code ec;
  if (!has_db_extension(chosen) || !fs::is_regular_file(chosen, ec)) {
    return fail("Sélectionnez une sauvegarde .db valide.");
  }
  const fs::path folder = db.path.parent_path();
  if (folder.empty()) return fail("Dossier de données MiravexBelvano introuvable.");
  {
    auto conn = TRY(db.lock());
    TRY(require_permission(*conn, "backup.restore"));
  }
  if (is_live_database(chosen, db.path)) return BackupComputer{};
  std::lock_guard one_at_a_time(restore_work_mutex());
  const ChosenCopy source(folder / "orvanta.restore-inspect.tmp");
  TRY(source.take(chosen));
  TRY(validate_backup_file(source.path));
  auto conn = TRY(db.lock());
  return read_backup_computer(*conn, source.path);
}

Result<std::vector<std::string>> take_restore_notices(DbState& db) {
  auto conn = TRY(db.lock());
  // What a restore has to say is for whoever may restore: a session without that right (the
  // till's page, opening first) is refused and leaves the notices in place for them.
  TRY(require_permission(*conn, "backup.restore"));
  const auto stored = db::setting_if_readable(*conn, db::kRestoreNoticesKey);
  if (!stored) return std::vector<std::string>{};
  std::vector<std::string> notices;
  const Json parsed = Json::parse(*stored, nullptr, false);
  if (parsed.is_array()) {
    for (const Json& text : parsed)
      if (text.is_string()) notices.push_back(text.get<std::string>());
  }
  TRY_PREFIX("Lecture des avis de restauration",
             db::remove_setting(*conn, db::kRestoreNoticesKey));
  return notices;
}

}  // namespace orv
