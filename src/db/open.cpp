#include "db/open.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "db/data_folder.h"
#include "db/migrations.h"
#include "db/schema.h"
#include "db/staged_restore.h"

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

Result<Connection> open_at_current_schema(const fs::path& path) {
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
  TRY(init_schema(*conn));
  return std::move(*conn);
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
  if (conn) return conn;
  report_refused_restore(conn.error(), revert_staged_restore(*switched, live));
  return open_at_current_schema(live);
}

}  // namespace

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

  FolderLock folder_lock = TRY(FolderLock::open(db_path.parent_path()));
  const fs::path staged = db_path.parent_path() / "orvanta.restore-pending.db";
  std::optional<Connection> conn;
  if (fs::is_regular_file(staged, ec)) {
    // Another process still writes to the live file and its log: switching now would lose what it
    // confirms from here on. The first start that is alone switches the restore in, and keeps the
    // folder to itself until the restored file has passed the schema work or been set aside.
    if (folder_lock.try_exclusive()) {
      conn = TRY(open_with_staged_restore(staged, db_path));
    } else {
      fmt::print(stderr,
                 "[Orvanta] restauration préparée reportée : une autre instance utilise le dossier de données\n");
      std::fflush(stderr);
    }
  }
  TRY(folder_lock.share());
  if (!conn) conn = TRY(open_at_current_schema(db_path));

  auto state = std::make_unique<DbState>(db_path, std::move(*conn), std::move(folder_lock));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  fmt::print(stderr, "[Orvanta] SQLite prête en {} ms\n", ms.count());
  std::fflush(stderr);
  return state;
}

}  // namespace orv::db
