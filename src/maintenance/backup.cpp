#include "maintenance/backup.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include <fmt/format.h>
#include <sqlite3.h>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/ids.h"
#include "core/text.h"
#include "schema/app_settings.h"
#include "db/data_folder.h"
#include "db/db_state.h"
#include "maintenance/work_progress.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

constexpr int64_t kDefaultIntervalHours = 24;

// One optional sign, then decimal digits and nothing else, within 64 bits.
std::optional<int64_t> strict_integer(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // from_chars takes a minus sign but no plus sign.
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

BackupSettings read_backup_settings(db::Connection& conn) {
  BackupSettings s;
  s.enabled = db::setting_if_readable(conn, "backup_enabled") == "1";
  s.directory = db::setting_if_readable(conn, "backup_directory");
  std::optional<int64_t> interval;
  if (auto text = db::setting_if_readable(conn, "backup_interval_hours")) interval = strict_integer(*text);
  s.interval_hours = std::max<int64_t>(interval.value_or(kDefaultIntervalHours), 1);
  s.last_backup_at = db::setting_if_readable(conn, "backup_last_at");
  return s;
}

namespace {

// How far a copy has gone: the bytes of its file so far, out of the live file's pages. Looked at
// every so many of SQLite's steps while the copy is written.
struct CopyWatch {
  WorkProgress* progress;
  std::string file;
  int64_t total;
};

int watch_copy(void* p) {
  auto* w = static_cast<CopyWatch*>(p);
  std::error_code ec;
  const auto size = fs::file_size(w->file, ec);
  if (!ec) w->progress->advance(std::min<int64_t>(static_cast<int64_t>(size), w->total), w->total);
  return 0;
}

}  // namespace

Result<void> vacuum_into(db::Connection& conn, const std::string& path, WorkProgress* progress) {
  std::error_code ec;
  // A file already there is VACUUM INTO's own refusal, and stays. Otherwise the copy is written
  // under a name of its own and renamed once whole, so that a copy cut short (the program killed,
  // the machine switched off) never lies under a backup's name.
  const bool had_target = fs::exists(fs::symlink_status(path, ec));
  const std::string written = had_target ? path : path + ".partial";
  const std::string journal = written + "-journal";
  if (!had_target) fs::remove(written, ec);  // what an earlier copy cut short left
  const bool had_journal = fs::exists(fs::symlink_status(journal, ec));
  std::optional<CopyWatch> watch;
  if (progress) {
    auto pages = conn.query_value<int64_t>("PRAGMA page_count");
    auto page_size = conn.query_value<int64_t>("PRAGMA page_size");
    watch.emplace(CopyWatch{progress, written, pages && page_size ? *pages * *page_size : 0});
    progress->advance(0, watch->total);
    sqlite3_progress_handler(conn.handle(), 20000, &watch_copy, &*watch);
  }
  auto copied = conn.run("VACUUM INTO ?1", written);
  if (progress) {
    sqlite3_progress_handler(conn.handle(), 0, nullptr, nullptr);
    progress->advance(watch->total, watch->total);
  }
  if (copied && written != path) {
    fs::rename(written, path, ec);
    if (!ec) return {};
    copied = fail(ec.message());
  }
  if (copied) return {};
  // A partial copy keeps the disk full: the shop could not even record a client afterwards.
  if (!had_target) fs::remove(written, ec);
  if (!had_journal) fs::remove(journal, ec);
  return fail(std::move(copied).error());
}

void remove_abandoned_partial_copies(const fs::path& folder) {
  const auto before = fs::file_time_type::clock::now() - kAbandonedAfter;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("orvanta-") || !(name.ends_with(".db.partial") || name.ends_with(".db.partial-journal")))
      continue;
    std::error_code file_ec;
    if (!it->is_regular_file(file_ec) || file_ec) continue;
    const auto written = it->last_write_time(file_ec);
    if (!file_ec && written < before) fs::remove(it->path(), file_ec);
  }
}

fs::path unused_stamped_path(const fs::path& folder, std::string_view prefix) {
  const std::string stamp = local_file_stamp();
  const auto taken = [](const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec)) || fs::exists(fs::symlink_status(path.string() + "-wal", ec));
  };
  fs::path path = folder / fmt::format("{}-{}.db", prefix, stamp);
  for (int n = 2; taken(path); ++n) path = folder / fmt::format("{}-{}-{}.db", prefix, stamp, n);
  return path;
}

Result<std::string> write_backup_file(db::Connection& conn, const fs::path& folder, bool free_name,
                                      WorkProgress* progress) {
  db::PrivateFileMode private_files;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail_fmt("Creation dossier sauvegarde : {}", ec.message());
  remove_abandoned_partial_copies(folder);
  const std::string path = free_name ? unused_stamped_path(folder, "orvanta-backup").string()
                                     : (folder / fmt::format("orvanta-backup-{}.db", local_file_stamp())).string();
  TRY_PREFIX("Creation sauvegarde", vacuum_into(conn, path, progress));
  return path;
}

Result<std::string> backup_database(DbState& db, std::string directory) {
  std::error_code ec;
  if (directory.empty() || !fs::is_directory(directory, ec)) return fail("Le dossier de sauvegarde est introuvable.");
  {
    auto conn = TRY(db.lock());
    TRY(require_permission(*conn, "backup.create"));
    // The copy names the computer that wrote it, signed in or not: a computer that restores it can
    // then tell whether it is its own.
    if (auto uuid = random_uuid()) {
      TRY_PREFIX("Identité de cet ordinateur",
                 conn->run("INSERT INTO sync_state(key, value, updated_at) VALUES('device_id', ?1, datetime('now')) "
                           "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at "
                           "WHERE COALESCE(sync_state.value, '') = ''",
                           uuid_hex(*uuid)));
    }
  }
  // The copy reads a snapshot of the last committed state on a connection of its own (not
  // query_only: VACUUM INTO is refused there), beside the writer: in write-ahead logging neither
  // waits for the other, and the writer's lock is taken again only to record the copy's time.
  WorkProgress progress("backup");
  progress.step("Copie de la base");
  auto snapshot = TRY_PREFIX("Creation sauvegarde", db::Connection::open_existing(db.path));
  std::string path = TRY(write_backup_file(snapshot, directory, false, &progress));
  progress.step("Enregistrement de la sauvegarde");
  auto conn = TRY(db.lock());
  const auto now = TRY_PREFIX("Historique sauvegarde", conn->query_value<std::string>("SELECT datetime('now')"));
  TRY_PREFIX("Historique sauvegarde", db::write_setting(*conn, "backup_last_at", now));
  return path;
}

Result<BackupSettings> get_backup_settings(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "backup.create"));
  return read_backup_settings(*conn);
}

Result<BackupSettings> set_backup_settings(DbState& db, bool enabled, std::optional<std::string> directory,
                                           int64_t interval_hours) {
  if (interval_hours < 1) return fail("La frequence doit etre d'au moins une heure.");
  if (enabled && (!directory || text::is_blank(*directory))) return fail("Choisissez un dossier de sauvegarde.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "backup.create"));
  // Three statements, each committed on its own: a failure leaves the earlier ones written.
  TRY_PREFIX("Parametre sauvegarde", db::write_setting(*conn, "backup_enabled", std::string(enabled ? "1" : "0")));
  TRY_PREFIX("Dossier sauvegarde", db::write_setting(*conn, "backup_directory", directory));
  TRY_PREFIX("Frequence sauvegarde", db::write_setting(*conn, "backup_interval_hours", std::to_string(interval_hours)));
  return read_backup_settings(*conn);
}

}  // namespace orv
