// What the computer that restores a backup is to the shop, when the backup was written by another
// computer (its `device_id` differs from this base's): it replaces that computer ("replace": it
// continues that computer's numbering and sends its waiting entries) or is added beside it
// ("added": it numbers in a series of its own, db/numbering_series.h, and holds the inherited
// waiting records unsent until the echo of the other computer's push links them,
// marketplace/sync/restored_twins.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

struct BackupComputer {
  bool other_computer = false;  // the backup was written by another computer: the restore asks
  std::string series;           // the backup's numbering series ("" for the first computer)
  std::string suggested_series; // the mark an added computer takes unless another is chosen

  static constexpr std::string_view record_name = "BackupComputer";
  static constexpr auto fields() {
    return std::tuple{field("otherComputer", &BackupComputer::other_computer),
                      field("series", &BackupComputer::series),
                      field("suggestedSeries", &BackupComputer::suggested_series)};
  }
};

// The answer as the restore applies it: nothing to do for "replace", the mark for "added".
struct RestoreRole {
  std::optional<std::string> added_mark;
};

// Reads the backup's copy (`backup`, only read) against the live database.
Result<BackupComputer> read_backup_computer(db::Connection& live, const std::filesystem::path& backup);

// Checks the answer ("replace", the default, or "added" with an optional mark) before anything is
// written.
Result<RestoreRole> restore_role_of(const BackupComputer& computer, const std::optional<std::string>& role,
                                    const std::optional<std::string>& series);

// Writes the answer into the staged copy.
Result<void> apply_restore_role(const std::filesystem::path& staged, const RestoreRole& role);

}  // namespace orv
