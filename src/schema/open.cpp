#include "schema/open.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "db/data_folder.h"
#include "schema/migrations.h"
#include "schema/restore_audit.h"
#include "schema/restore_identities.h"
#include "schema/schema.h"
#include "schema/staged_restore.h"
#include "schema/table_definitions.h"

namespace fs = std::filesystem;

namespace orv::db {

fs::path default_data_dir() {
  constexpr std::string_view app_id = "com.orvanta.app";
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / app_id;
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    home = env;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  if (home.empty()) return {};
  return fs::path(home) / ".local" / "share" / app_id;
}

namespace {

// The connection with its settings, the newer schema refused, before any schema work.
Result<Connection> open_configured(const fs::path& path) {
  auto conn = Connection::open(path);
  if (!conn) return fail_fmt("Impossible d'ouvrir la base SQLite ({}): {}", path.string(), conn.error());
  // Before the pragmas: switching to write-ahead logging rewrites the header of a file that a
  // newer release wrote, and such a file must be left exactly as it is.
  TRY(refuse_newer_schema(*conn));
  if (auto r = conn->exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"); !r) {
    return fail_fmt("PRAGMA failed: {}", r.error());
  }
  // The books and the long lists read most of the file at every visit; SQLite's default page
  // cache of 2 MiB would read the same pages back from the system at each call. The pages are
  // taken only as they are used.
  if (auto r = conn->exec("PRAGMA cache_size = -65536;"); !r) return fail_fmt("PRAGMA failed: {}", r.error());
  return std::move(*conn);
}

constexpr std::string_view kLocked = "database is locked";

// Whether another process holds the file's write lock right now; asked without waiting.
Result<bool> write_lock_held_elsewhere(Connection& conn) {
  const int64_t waits = TRY(conn.query_value<int64_t>("PRAGMA busy_timeout"));
  TRY(conn.exec("PRAGMA busy_timeout = 0"));
  auto begun = conn.exec("BEGIN IMMEDIATE");
  if (begun) (void)conn.exec("ROLLBACK");
  TRY(conn.exec(fmt::format("PRAGMA busy_timeout = {}", waits)));
  if (begun) return false;
  if (begun.error().find(kLocked) != std::string::npos) return true;
  return fail(std::move(begun).error());
}

// The live file, brought to the current schema. The schema work writes (and so waits for the
// write lock) even where it finds nothing to do; while another program writes to the file, a file
// that needs no work opens without it, so reading it never waits for that program. When the lock
// is free, the work runs as at any start.
Result<Connection> open_live_database(const fs::path& path) {
  Connection conn = TRY(open_configured(path));
  if (!TRY(write_lock_held_elsewhere(conn)) || !TRY(schema_needs_no_work(conn))) TRY(init_schema(conn));
  return conn;
}

}  // namespace

Result<Connection> open_at_current_schema(const fs::path& path) {
  Connection conn = TRY(open_configured(path));
  TRY(init_schema(conn));
  return conn;
}

namespace {

void report_refused_restore(std::string_view reason, const Result<fs::path>& kept) {
  if (kept) {
    fmt::print(stderr, "[Orvanta] restauration préparée refusée : {} (fichier conservé : {})\n", reason,
               kept->string());
  } else {
    fmt::print(stderr, "[Orvanta] restauration préparée refusée : {} ({})\n", reason, kept.error());
  }
  std::fflush(stderr);
}

// A restore that cannot become the live database must not cost the shop its live one: a staged
// file that fails its checks, or a switched-in file that the schema work refuses, is kept aside
// for the user and the program starts on the live database as it was.
Result<Connection> open_with_staged_restore(const fs::path& staged, const fs::path& live) {
  // The schema work runs on the staged file where it lies, before anything moves. A start cut
  // short at any point then leaves the live database in its place, or the restored file there
  // ready to open; never the live data under the set-aside name and, in its place, a file that
  // the schema work refuses at every later start. The identities the live file gave out since
  // the backup are carried over then too, while it is still at hand, and so is its audit trail.
  std::vector<std::string> skipped;
  auto ready = [&]() -> Result<void> {
    TRY(check_staged_restore(staged));
    Connection prepared = TRY(open_at_current_schema(staged));
    skipped = TRY(carry_identities_forward(prepared, live)).notices;
    TRY(carry_audit_trail(prepared, live));
    TRY(prepared.close());
    return {};
  }();
  if (!ready) {
    report_refused_restore(ready.error(), keep_refused_restore(staged));
    return open_at_current_schema(live);
  }
  std::error_code ec;
  const bool had_live = fs::exists(live, ec);
  auto switched = switch_staged_restore(staged, live);
  if (!switched) {
    // A live file that a failed activation could not move back: opening now would create an empty
    // database in its place.
    if (had_live && !fs::exists(live, ec)) return fail(std::move(switched).error());
    report_refused_restore(switched.error(), keep_refused_restore(staged));
    return open_at_current_schema(live);
  }
  auto conn = open_at_current_schema(live);
  if (conn) {
    for (const std::string& text : skipped) fmt::print(stderr, "[Orvanta] restauration : {}\n", text);
    std::fflush(stderr);
    return conn;
  }
  report_refused_restore(conn.error(), revert_staged_restore(*switched, live));
  return open_at_current_schema(live);
}

// SQLite opens a file it may not write read-only without a word, and gives the "-wal" and "-shm"
// it creates the file's mode: a read-only "-shm" then breaks every later start, also once the
// file is writable again, with a text that names no file. So a start checks first.
Result<void> refuse_read_only(const fs::path& db_path) {
  std::error_code ec;
  const bool exists = fs::exists(db_path, ec);
  if ((exists && ::access(db_path.c_str(), W_OK) != 0) || ::access(db_path.parent_path().c_str(), W_OK) != 0) {
    return fail_fmt("La base de données {} est en lecture seule.", db_path.string());
  }
  return {};
}

// The companions a failed start created, removed once no other process has the folder open: an
// empty log holds nothing, and the shared-memory index is rebuilt by the next open.
class CreatedCompanions {
 public:
  explicit CreatedCompanions(const fs::path& db_path)
      : wal_(db_path.string() + "-wal"),
        shm_(db_path.string() + "-shm"),
        had_wal_(present(wal_)),
        had_shm_(present(shm_)) {}

  void remove_after_failure(FolderLock& folder_lock) const {
    if (!folder_lock.try_exclusive()) return;
    std::error_code ec;
    if (!had_wal_ && present(wal_) && fs::file_size(wal_, ec) == 0 && !ec) fs::remove(wal_, ec);
    if (!had_shm_ && present(shm_)) fs::remove(shm_, ec);
  }

 private:
  static bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  }
  fs::path wal_, shm_;
  bool had_wal_, had_shm_;
};

// A repair or purge whose process ended mid-way (killed, or after its commit but before its
// bookkeeping) would otherwise show 'running' for ever. Asked only by a start that has the folder
// to itself, so no run of another window still at work is touched. Best effort: a database where
// this fails is still opened.
void fail_interrupted_runs(Connection& conn) {
  // Looked for first: a start with none must not wait for another program's write.
  auto running = conn.query_value<int64_t>("SELECT EXISTS(SELECT 1 FROM data_repair_runs WHERE status='running')");
  if (!running || *running == 0) return;
  (void)conn.run(
      "UPDATE data_repair_runs SET status='failed',completed_at=datetime('now'),"
      "error_message='Interrompu par l''arrêt du programme.' WHERE status='running'");
}

}  // namespace

namespace {

bool folder_has_no_room(const fs::path& folder) {
  struct statvfs room {};
  if (::statvfs(folder.c_str(), &room) != 0) return false;
  return room.f_bavail == 0 || (room.f_files > 0 && room.f_favail == 0);
}

bool mentions(std::string_view error, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (error.find(w) != std::string_view::npos) return true;
  return false;
}

std::string full_disk_text(const fs::path& folder) {
  return fmt::format("Le disque du dossier de données {} est plein : libérez de la place puis relancez.",
                     folder.string());
}

}  // namespace

std::optional<std::string> storage_failure_text(const fs::path& folder, std::string_view error) {
  // SQLite's texts for SQLITE_BUSY and SQLITE_LOCKED, SQLITE_FULL, and the system's for ENOSPC and
  // EDQUOT (a copy of a file); a write that failed with an I/O error on a folder with no room
  // left is the same full disk.
  if (mentions(error, {kLocked, "database table is locked"})) {
    return std::string("La base est occupée par un autre programme ; réessayez.");
  }
  if (mentions(error, {"database or disk is full", "No space left on device", "Disk quota exceeded"}) ||
      (mentions(error, {"disk I/O error"}) && folder_has_no_room(folder))) {
    return full_disk_text(folder);
  }
  return std::nullopt;
}

std::string start_failure_text(const fs::path& folder, std::string error) {
  if (auto text = storage_failure_text(folder, error)) return std::move(*text);
  if (folder_has_no_room(folder)) return full_disk_text(folder);
  return error;
}

Result<std::unique_ptr<DbState>> open_database(const fs::path& data_dir) {
  const auto start = std::chrono::steady_clock::now();
  // The folder, the database and its companions are the user's alone.
  PrivateFileMode private_files;

  if (data_dir.empty()) return fail("Impossible de résoudre le dossier de données : no home folder");
  std::error_code ec;
  const fs::path folder = fs::absolute(data_dir, ec).lexically_normal();
  if (ec) return fail_fmt("Impossible de résoudre le dossier de données : {}", ec.message());
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("Impossible de créer le dossier de données : {}", ec.message());

  const fs::path db_path = folder / "orvanta.db";
  if (!db_path.has_parent_path()) return fail("Dossier de données SQLite introuvable.");

  TRY(refuse_read_only(db_path));
  auto locked = FolderLock::open(db_path.parent_path());
  if (!locked) return fail(start_failure_text(folder, std::move(locked).error()));
  FolderLock folder_lock = std::move(*locked);
  const CreatedCompanions companions(db_path);
  const fs::path staged = db_path.parent_path() / "orvanta.restore-pending.db";
  std::optional<Connection> conn;
  if (fs::is_regular_file(staged, ec)) {
    // The start that is alone switches the restore in, and keeps the folder to itself until the
    // restored file has passed the schema work or been set aside. While another process writes to
    // the live file, switching would lose what it confirms from now on; and switching at some
    // later lone start would move out everything recorded meanwhile. So the staged file is kept
    // aside, never switched in.
    if (folder_lock.try_exclusive()) {
      auto opened = open_with_staged_restore(staged, db_path);
      if (!opened) return fail(start_failure_text(folder, std::move(opened).error()));
      conn = std::move(*opened);
    } else {
      report_refused_restore("une autre instance utilise le dossier de données", keep_refused_restore(staged));
    }
  }
  TRY(folder_lock.share());
  if (!conn) {
    auto opened = open_live_database(db_path);
    if (!opened) {
      companions.remove_after_failure(folder_lock);
      return fail(start_failure_text(folder, std::move(opened).error()));
    }
    conn = std::move(*opened);
  }
  if (folder_lock.try_exclusive()) fail_interrupted_runs(*conn);
  TRY(folder_lock.share());

  auto state = std::make_unique<DbState>(db_path, std::move(*conn), std::move(folder_lock));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  fmt::print(stderr, "[Orvanta] SQLite prête en {} ms\n", ms.count());
  std::fflush(stderr);
  return state;
}

}  // namespace orv::db
