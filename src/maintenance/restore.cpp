#include "maintenance/restore.h"

#include <system_error>

#include "access/permission_gate.h"
#include "db/data_folder.h"
#include "db/db_state.h"
#include "db/migration_v109.h"
#include "db/open.h"
#include "maintenance/backup.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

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

// The copy with whatever companions a failed trial left beside it.
void remove_database_file(const fs::path& path) {
  std::error_code ec;
  for (std::string_view suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path.string() + std::string(suffix), ec);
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

Result<RestoreResult> restore_database(DbState& db, std::string backup_path) {
  const fs::path chosen(backup_path);
  std::error_code ec;
  if (!has_db_extension(chosen) || !fs::is_regular_file(chosen, ec)) {
    return fail("Sélectionnez une sauvegarde .db valide.");
  }
  if (is_live_database(chosen, db.path)) {
    return fail("Choisissez un fichier de sauvegarde, pas la base actuellement ouverte.");
  }
  const int64_t version = TRY(validate_backup_file(chosen));
  {
    auto conn = TRY(db.lock());
    TRY(require_permission(*conn, "backup.restore"));
  }
  const fs::path folder = db.path.parent_path();
  if (folder.empty()) return fail("Dossier de données MiravexBelvano introuvable.");
  std::string safety;
  {
    auto conn = TRY(db.lock());
    safety = TRY(write_backup_file(*conn, folder));
  }

  const fs::path staged = folder / "orvanta.restore-pending.db";
  const fs::path temp = folder / "orvanta.restore-pending.tmp";
  TRY(remove_if_present(staged, "Suppression d'une restauration précédente"));
  TRY(remove_if_present(temp, "Nettoyage de la restauration temporaire"));
  TRY_PREFIX("Préparation de la restauration complète", stage_copy(chosen, temp));
  TRY(validate_backup_file(temp));
  // A file that only looks like a backup (the right table names, other columns), or one whose
  // rows a start-up step refuses, would pass the checks and then stop every start: the copy goes
  // through the program's own open and schema work before it is staged.
  if (auto trial = open_copy_as_live(temp); !trial) {
    remove_database_file(temp);
    return fail_fmt("Validation du fichier de restauration : {}", trial.error());
  }
  fs::rename(temp, staged, ec);
  if (ec) return fail_fmt("Validation du fichier de restauration : {}", ec.message());
  return RestoreResult{.pending_path = staged.string(),
                       .safety_backup_path = std::move(safety),
                       .source_schema_version = version,
                       .restart_required = true};
}

}  // namespace orv
