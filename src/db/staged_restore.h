// The staged restore switch: a complete database written by the restore command as
// "orvanta.restore-pending.db" becomes the live database at the next start, once it has passed
// every check; the live file is kept beside it as "orvanta-before-restore-switch-<time>.db".
#pragma once

#include <filesystem>

#include "core/result.h"

namespace orv::db {

// Checks `staged` and, when sound, puts it in place of `live`. A failed check or a failed move
// leaves both files as they were (the staged file stays for the next start) and answers the
// step's text.
Result<void> switch_staged_restore(const std::filesystem::path& staged, const std::filesystem::path& live);

}  // namespace orv::db
