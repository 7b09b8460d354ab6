// What the computer that restores a backup is to the shop, when the backup was written by another
// computer (its `device_id` differs from this base's, or either file has none and the two cannot
// be told apart): it replaces that computer ("replace": it continues that computer's numbering
// from a number the user gives, past the last one that computer issued, and sends its waiting
// entries) or is added beside it ("added": it numbers in a series of its own, schema/numbering_series.h,
// and holds the inherited waiting records unsent until the echo of the other computer's push
// links them, marketplace/sync/restored_twins.h). Nothing is assumed when no answer is given.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

struct BackupComputer {
  bool other_computer = false;  // the backup was written by another computer: the restore asks
  std::string series;           // the backup's numbering series ("" for the first computer)
  int64_t series_floor = 1;     // the least number a replacing computer continues that series from
  std::vector<std::string> seen_series;  // the letters the backup's file has seen

  static constexpr std::string_view record_name = "BackupComputer";
  static constexpr auto fields() {
    return std::tuple{field("otherComputer", &BackupComputer::other_computer),
                      field("series", &BackupComputer::series),
                      field("seriesFloor", &BackupComputer::series_floor),
                      field("seenSeries", &BackupComputer::seen_series)};
  }
};

// The answer as the restore applies it: nothing to do for this computer's own backup, the
// backup's series and the number it continues from for "replace", the mark for "added".
struct RestoreRole {
  std::optional<std::string> added_mark;
  std::optional<std::string> continued_mark;
  int64_t continue_from = 1;
};

// Reads the backup's copy (`backup`, only read) against the live database.
Result<BackupComputer> read_backup_computer(db::Connection& live, const std::filesystem::path& backup);

// Checks the answer ("replace" with the number it continues from, or "added" with its letter)
// before anything is written. A backup of this computer needs none.
Result<RestoreRole> restore_role_of(const BackupComputer& computer, const std::optional<std::string>& role,
                                    const std::optional<std::string>& series, std::optional<int64_t> continue_from);

// Writes the answer into the staged copy.
Result<void> apply_restore_role(const std::filesystem::path& staged, const RestoreRole& role);

}  // namespace orv
