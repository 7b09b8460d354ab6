#include "db/open.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  if (fs::is_regular_file(staged, ec)) {
    // Another process still writes to the live file and its log: switching now would lose what it
    // confirms from here on. The first start that is alone switches the restore in.
    if (folder_lock.try_exclusive()) {
      TRY(switch_staged_restore(staged, db_path));
    } else {
      fmt::print(stderr,
                 "[Orvanta] restauration préparée reportée : une autre instance utilise le dossier de données\n");
      std::fflush(stderr);
    }
  }
  TRY(folder_lock.share());

  auto conn = Connection::open(db_path);
  if (!conn) return fail_fmt("Impossible d'ouvrir la base SQLite ({}): {}", db_path.string(), conn.error());
  // Before the pragmas: switching to write-ahead logging rewrites the header of a file that a
  // newer release wrote, and such a file must be left exactly as it is.
  TRY(refuse_newer_schema(*conn));
  if (auto r = conn->exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;"); !r) {
    return fail_fmt("PRAGMA failed: {}", r.error());
  }
  TRY(init_schema(*conn));

  auto state = std::make_unique<DbState>(db_path, std::move(*conn), std::move(folder_lock));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  fmt::print(stderr, "[Orvanta] SQLite prête en {} ms\n", ms.count());
  std::fflush(stderr);
  return state;
}

}  // namespace orv::db
