// The audit trail across a restore. The log is append-only: a restored file would otherwise bring
// back the backup's trail and drop every row written since, among them those of whoever asked
// for the restore. At the switch the replaced file's rows the backup does not hold are carried
// into the restored file, and one row records the restore itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// What the restore command knew of the restore it staged: kept in the staged file's
// `app_settings` under kRestoreRecordKey (a JSON object) until the switch writes its audit row.
struct RestoreRecord {
  std::string file;      // the chosen backup, as the user chose it
  std::string by;        // who asked, in French ("le sous-compte « amel »", "le compte principal …")
  std::string computer;  // "replace" or "added"
  std::string series;    // the series mark of an added computer, else ""
  std::string asked_at;  // when the restore was asked, "YYYY-MM-DDTHH:MM:SSZ"
};

inline constexpr std::string_view kRestoreRecordKey = "restore_audit_pending";

// Who is signed in at `live` as the restore's audit row names them.
Result<std::string> restorer_of(Connection& live);

// Writes `record` into the staged file `staged`.
Result<void> stage_restore_record(const std::filesystem::path& staged, const RestoreRecord& record);

// On `restored` (at the current schema, the record still in it), in one transaction: the audit
// rows of `replaced` (only read) that `restored` does not hold are appended, then the restore's own row,
// and the record is removed. A file without a record (already switched once, or not staged by the
// restore command) is left as it is. A replaced file whose trail cannot be read does not stop the
// restore: the restore's row then says so. Answers how many rows were carried.
Result<int64_t> carry_audit_trail(Connection& restored, const std::filesystem::path& replaced);

}  // namespace orv::db
