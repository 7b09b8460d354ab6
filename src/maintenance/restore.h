// Restoring a backup: the chosen file is checked, a safety backup of the live database is written
// in the data folder, and a consistent copy of the chosen file, checked again and brought to the
// current schema by the program's own open on a connection of its own, is staged there as
// "orvanta.restore-pending.db". A copy that the open refuses is deleted and the restore answers
// "Validation du fichier de restauration : {}" with the refusing step's text. The live database is
// never touched; the start-up switches the staged file in at the next start that has the data
// folder to itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/result.h"
#include "maintenance/restore_computer.h"

namespace orv {

struct DbState;

struct RestoreResult {
  std::string pending_path;
  std::string safety_backup_path;
  int64_t source_schema_version = 0;
  bool restart_required = true;

  static constexpr std::string_view record_name = "RestoreResult";
  static constexpr auto fields() {
    return std::tuple{field("pendingPath", &RestoreResult::pending_path),
                      field("safetyBackupPath", &RestoreResult::safety_backup_path),
                      field("sourceSchemaVersion", &RestoreResult::source_schema_version),
                      field("restartRequired", &RestoreResult::restart_required)};
  }
};

// Checks on a connection of its own, without the lock, that `path` is an existing, healthy and
// complete database of this application that this version can open; answers its user_version.
// Never creates the file.
Result<int64_t> validate_backup_file(const std::filesystem::path& path);

// Command ("backup.restore"). `computer_role` answers, for a backup written by another computer
// (or by one that cannot be told from this one), whether this one replaces it ("replace", from
// number `continue_from` of its series) or is added beside it ("added", numbering in series
// `series`): maintenance/restore_computer.h. Such a backup is refused without an answer.
Result<RestoreResult> restore_database(DbState& db, std::string backup_path,
                                       std::optional<std::string> computer_role = std::nullopt,
                                       std::optional<std::string> series = std::nullopt,
                                       std::optional<int64_t> continue_from = std::nullopt);

// Command ("backup.restore"): whether the backup was written by another computer (the restore
// then asks), its series, the least number a replacing computer continues from and the letters
// the file has seen.
Result<BackupComputer> inspect_backup_computer(DbState& db, std::string backup_path);

// Command ("backup.restore"): the texts the last restore left for the user (the document numbers
// it skipped), once: they are forgotten as they are answered to a session allowed to restore; a
// refused session leaves them in place. Empty when there are none.
Result<std::vector<std::string>> take_restore_notices(DbState& db);

}  // namespace orv
