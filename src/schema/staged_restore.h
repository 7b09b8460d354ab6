// The staged restore switch: a complete database written by the restore command as
// "orvanta.restore-pending.db" becomes the live database at the next start, once it has passed
// every check; the live file is kept beside it as "orvanta-before-restore-switch-<time>.db".
// A staged file that cannot become the live database is kept for the user as
// "orvanta.restore-refused-<time>.db", and the live database stays the one in use.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace orv::db {

// Where the switch put the live database: empty when there was none. `set_aside_wal` is the live
// write-ahead log that could not be folded into the file and went with it (empty when none).
struct SwitchedRestore {
  std::filesystem::path set_aside;
  std::filesystem::path set_aside_wal;
};

// The checks a staged file passes before the schema work and the switch: integrity, a schema this
// version can open, the tables clients, documents, items and app_settings, no broken reference.
// Reads only.
Result<void> check_staged_restore(const std::filesystem::path& staged);

// Checks `staged` and, when sound, puts it in place of `live`. A failed check or a failed move
// leaves both files where they were whenever the file system allows it (a live file that could
// not be moved back after a failed activation is the one exception) and answers the step's text.
Result<SwitchedRestore> switch_staged_restore(const std::filesystem::path& staged, const std::filesystem::path& live);

// Moves `staged` and its companions to "orvanta.restore-refused-<time>.db" in its folder and
// answers that path.
Result<std::filesystem::path> keep_refused_restore(const std::filesystem::path& staged);

// Undoes a switch whose restored file cannot be used: the restored file at `live` is kept as
// "orvanta.restore-refused-<time>.db" and the set-aside live database goes back to `live`.
// Answers the refused file's path.
Result<std::filesystem::path> revert_staged_restore(const SwitchedRestore& switched, const std::filesystem::path& live);

}  // namespace orv::db
