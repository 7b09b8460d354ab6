#include "schema/staged_restore.h"

#include <system_error>

#include <fmt/format.h>

#include "core/clock.h"
#include "db/connection.h"
#include "schema/migration_v109.h"

namespace fs = std::filesystem;

namespace orv::db {
namespace {

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.native() + std::string(suffix));
}

}  // namespace

// The staged file is only read here: no pragma that writes, no schema work.
Result<void> check_staged_restore(const fs::path& staged) {
  Connection conn = TRY_PREFIX("Ouverture de la restauration préparée", Connection::open(staged));
  std::string quick =
      TRY_PREFIX("Contrôle de la restauration préparée", conn.query_value<std::string>("PRAGMA quick_check"));
  if (quick != "ok") return fail_fmt("Restauration préparée invalide : {}", quick);

  int64_t version = TRY_PREFIX("Lecture de la version restaurée", conn.query_value<int64_t>("PRAGMA user_version"));
  if (version > kSchemaVersion) {
    return fail_fmt("La restauration utilise le schéma {}, plus récent que celui pris en charge ({}).", version,
                    kSchemaVersion);
  }

  int64_t tables =
      TRY_PREFIX("Identification de la restauration préparée",
                 conn.query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name IN "
                                           "('clients','documents','items','app_settings')"));
  if (tables < 4) return fail("La restauration préparée n'est pas une base MiravexBelvano complète.");

  constexpr std::string_view fk_step = "Contrôle des clés étrangères restaurées";
  auto fk_check = TRY_PREFIX(fk_step, conn.prepare("PRAGMA foreign_key_check"));
  const int64_t violations = TRY_PREFIX(fk_step, count_result_rows(fk_check));
  if (violations > 0) {
    return fail_fmt("La restauration préparée contient {} violation(s) de clés étrangères.", violations);
  }
  return {};
}

namespace {

// Changes committed by an earlier run may still sit in the live file's write-ahead log (after a
// crash, for instance). Folding them into the file first makes the set-aside copy complete on its
// own. False when that could not be done (a damaged or busy file).
bool fold_write_ahead_log(const fs::path& live) {
  auto conn = Connection::open(live);
  if (!conn) return false;
  auto busy = conn->query_value<int64_t>("PRAGMA wal_checkpoint(TRUNCATE)");
  return busy && *busy == 0;
}

fs::path refused_name(const fs::path& file) {
  return file.parent_path() / fmt::format("orvanta.restore-refused-{}.db", local_file_stamp());
}

// A database file moves with its write-ahead log, which may hold its last commits; a log already
// at the target belongs to another file and must not be read into this one. The shared-memory
// companions are only an index of a log and are dropped.
Result<void> move_database_file(const fs::path& from, const fs::path& to, std::string_view step) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return fail_fmt("{} : {}", step, ec.message());
  const fs::path from_wal = with_suffix(from, "-wal");
  const fs::path to_wal = with_suffix(to, "-wal");
  if (fs::exists(from_wal, ec)) {
    fs::rename(from_wal, to_wal, ec);
  } else if (fs::exists(to_wal, ec)) {
    fs::remove(to_wal, ec);
  }
  for (const fs::path& shm : {with_suffix(from, "-shm"), with_suffix(to, "-shm")}) {
    if (fs::exists(shm, ec)) fs::remove(shm, ec);
  }
  return {};
}

}  // namespace

Result<SwitchedRestore> switch_staged_restore(const fs::path& staged, const fs::path& live) {
  TRY(check_staged_restore(staged));

  const fs::path set_aside =
      live.parent_path() / fmt::format("orvanta-before-restore-switch-{}.db", local_file_stamp());
  std::error_code ec;
  const bool live_exists = fs::exists(live, ec);
  bool log_folded = true;
  if (live_exists) {
    log_folded = fold_write_ahead_log(live);
    fs::rename(live, set_aside, ec);
    if (ec) return fail_fmt("Mise en sécurité de la base active : {}", ec.message());
  }

  // The live companions must not stay beside the restored file. A log that could not be folded
  // in goes with the set-aside copy instead of being thrown away.
  const fs::path wal = with_suffix(live, "-wal");
  fs::path kept_wal;
  if (fs::exists(wal, ec)) {
    if (live_exists && !log_folded) {
      fs::path target = with_suffix(set_aside, "-wal");
      fs::rename(wal, target, ec);
      if (!ec) kept_wal = target;
    }
    if (kept_wal.empty()) fs::remove(wal, ec);
  }
  const fs::path shm = with_suffix(live, "-shm");
  if (fs::exists(shm, ec)) fs::remove(shm, ec);

  fs::rename(staged, live, ec);
  if (ec) {
    std::error_code ignored;
    if (fs::exists(set_aside, ignored)) fs::rename(set_aside, live, ignored);
    if (!kept_wal.empty()) fs::rename(kept_wal, wal, ignored);
    return fail_fmt("Activation de la restauration complète : {}", ec.message());
  }
  return SwitchedRestore{.set_aside = live_exists ? set_aside : fs::path()};
}

Result<fs::path> keep_refused_restore(const fs::path& staged) {
  const fs::path refused = refused_name(staged);
  TRY(move_database_file(staged, refused, "Mise à l'écart de la restauration refusée"));
  return refused;
}

Result<fs::path> revert_staged_restore(const SwitchedRestore& switched, const fs::path& live) {
  const fs::path refused = refused_name(live);
  auto kept = move_database_file(live, refused, "Mise à l'écart de la restauration refusée");
  // The live data comes first: it goes back even over a restored file that could not be moved.
  if (!switched.set_aside.empty()) {
    TRY(move_database_file(switched.set_aside, live, "Remise en place de la base active"));
  }
  TRY(kept);
  return refused;
}

}  // namespace orv::db
