#include "db/staged_restore.h"

#include <system_error>

#include <fmt/format.h>

#include "core/clock.h"
#include "db/connection.h"
#include "db/migration_v109.h"

namespace fs = std::filesystem;

namespace orv::db {
namespace {

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  return fs::path(path.native() + std::string(suffix));
}

Result<int64_t> count_rows(Connection& conn, std::string_view sql) {
  auto st = TRY(conn.prepare(sql));
  int64_t rows = 0;
  while (TRY(st.step())) ++rows;
  return rows;
}

// The staged file is only read here: no pragma that writes, no schema work.
Result<void> check_staged_file(const fs::path& staged) {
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

  int64_t violations =
      TRY_PREFIX("Contrôle des clés étrangères restaurées", count_rows(conn, "PRAGMA foreign_key_check"));
  if (violations > 0) {
    return fail_fmt("La restauration préparée contient {} violation(s) de clés étrangères.", violations);
  }
  return {};
}

// Changes committed by an earlier run may still sit in the live file's write-ahead log (after a
// crash, for instance). Folding them into the file first makes the set-aside copy complete on its
// own. False when that could not be done (a damaged or busy file).
bool fold_write_ahead_log(const fs::path& live) {
  auto conn = Connection::open(live);
  if (!conn) return false;
  auto busy = conn->query_value<int64_t>("PRAGMA wal_checkpoint(TRUNCATE)");
  return busy && *busy == 0;
}

}  // namespace

Result<void> switch_staged_restore(const fs::path& staged, const fs::path& live) {
  TRY(check_staged_file(staged));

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
  return {};
}

}  // namespace orv::db
