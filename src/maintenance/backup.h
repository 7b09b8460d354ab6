// Backups of the live database and the automatic-backup settings. A backup is one complete,
// self-contained file written by "VACUUM INTO" on a connection of its own beside the writer (a
// consistent copy of the write-ahead-logged database's last committed state, never a byte copy), named "orvanta-backup-%Y%m%d-%H%M%S.db" from
// the local time. The core runs no scheduler and never prunes backups: the front end calls
// backup_database on its timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct DbState;
class WorkProgress;
namespace db {
class Connection;
}

struct BackupSettings {
  bool enabled = false;
  std::optional<std::string> directory;
  int64_t interval_hours = 24;
  std::optional<std::string> last_backup_at;  // the database's UTC time of the last backup

  static constexpr std::string_view record_name = "BackupSettings";
  static constexpr auto fields() {
    return std::tuple{field("enabled", &BackupSettings::enabled), field("directory", &BackupSettings::directory),
                      field("intervalHours", &BackupSettings::interval_hours),
                      field("lastBackupAt", &BackupSettings::last_backup_at)};
  }
};

// "{folder}/{prefix}-{local stamp}.db", or "-2", "-3"… after the stamp when that file (or its
// write-ahead log) is already there: two copies made within one second each keep a file of their own.
std::filesystem::path unused_stamped_path(const std::filesystem::path& folder, std::string_view prefix);

// The settings as stored, with their fallbacks: only exactly "1" enables; the interval is a strict
// integer text (one optional sign, digits, 64 bits), 24 otherwise, and at least 1. Cannot fail.
BackupSettings read_backup_settings(db::Connection& conn);

// "VACUUM INTO" a new file at `path`, answering the database's error text. A copy that fails (a
// full disk, a file-size limit) leaves nothing behind: the target and its "-journal" are removed
// when this call created them, never an earlier file of that name.
// With `progress`, the copy's bytes so far are told there as it is written.
Result<void> vacuum_into(db::Connection& conn, const std::string& path, WorkProgress* progress = nullptr);

// A copy cut short (the program killed, the machine switched off) leaves its "orvanta-*.db.partial"
// file, and perhaps its "-journal", in the folder: those last written more than this long ago
// belong to no copy still under way, and go. Never fails.
inline constexpr std::chrono::minutes kAbandonedAfter{10};
void remove_abandoned_partial_copies(const std::filesystem::path& folder);

// Writes one backup into `folder` (created with its parents), after removing the abandoned partial
// copies there, and answers its path. `conn` is a connection of its own on the live file (the
// copy reads its snapshot beside the writer) or the writer's under its lock; it must not be
// inside a transaction.
// A backup asked for by the user keeps the name of its second, and fails when that name is taken;
// a safety copy (`free_name`, as before a restore) takes "-2", "-3"… after the stamp instead, so
// a restore is never refused because a backup was written in the same second.
Result<std::string> write_backup_file(db::Connection& conn, const std::filesystem::path& folder,
                                      bool free_name = false, WorkProgress* progress = nullptr);

// Commands ("backup.create").
Result<std::string> backup_database(DbState& db, std::string directory);
Result<BackupSettings> get_backup_settings(DbState& db);
Result<BackupSettings> set_backup_settings(DbState& db, bool enabled, std::optional<std::string> directory,
                                           int64_t interval_hours);

}  // namespace orv
