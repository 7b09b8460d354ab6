// What a restored database must not take back: the identities given out since its backup was
// taken. A backup restored on this computer, or on another one set up from it, would otherwise
// number its new records, documents and till sales from where the backup left off, and present
// itself to the marketplace as the desktop that wrote it: the server would take its new client 2
// for the client 2 the replaced file already pushed, and overwrite that one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/connection.h"

namespace orv::db {

// The highest identity counter a file may hold: the largest integer that every reader of the
// numbers (the front end's JSON among them) still counts exactly.
inline constexpr int64_t kLargestCounter = int64_t{1} << 53;

// The texts that tell which document numbers were given out after the backup: for each kind of
// document whose counter the replaced file had moved further, "Les numéros FAC001581 à FAC001583
// ont été émis après cette sauvegarde ; la numérotation reprend à FAC001584." (one number: "Le
// numéro … a été émis …").
struct CarriedIdentities {
  std::vector<std::string> notices;  // the skipped numbers' texts, then the staged copy's own
  std::string device_id;  // the restored file's own, new device identifier
};

// The `app_settings` key under which the texts of the last restore wait to be shown, as a JSON
// array of texts.
inline constexpr std::string_view kRestoreNoticesKey = "restore_notices";
// What the staged copy itself has to say (written when the restore is staged, a JSON array of
// texts): shown after the skipped numbers' texts, the key removed at the switch.
inline constexpr std::string_view kStagedRestoreNoticesKey = "restore_staged_notices";

// On `restored`, at the current schema, in one transaction: every AUTOINCREMENT counter and every
// `document_counters.next_seq` is raised to at least the one of the file it replaces (`replaced`,
// only read; none when it does not exist), the `device_id` of the link store is a new one, the
// next synchronisation pulls before it pushes (`sync_state` "pull_before_push" "1"), the file's
// waiting entries are listed in `sync_restored_entries` and its largest product id is kept
// ("restored_items_until"), the records pushed so far stay those of the device that pushed them
// (schema/record_devices.h), and the skipped numbers' texts, then the staged copy's own, then (a backup
// of this very computer) the documents it changed after the backup, wait under
// kRestoreNoticesKey. Who is
// signed in at this desk comes from `replaced` too: when both files name the same seller (or none),
// the marketplace session and sub-account keys of `sync_state` (token, seller, shop, sub-account,
// role, permissions, ended session) are those of `replaced`, keys it lacks removed; otherwise none
// is carried and "subaccount_session_ended" is "1", which keeps the permission gate closed until
// the next sign-in. Nothing is written on a failure.
Result<CarriedIdentities> carry_identities_forward(Connection& restored, const std::filesystem::path& replaced);

// Whether the file holds the table `name`.
Result<bool> has_table(Connection& conn, std::string_view name);

// "A, B, C" of at most twenty numbers, then "et 1 `one_more`" or "et N `more`": the numbers a
// restore's notice names.
std::string listed_numbers(const std::vector<std::string>& numbers, std::string_view one_more = "autre",
                           std::string_view more = "autres");

// The number of a document of `doc_type` ("invoice", "quote", "delivery") and sequence `seq`.
std::string document_number_text(std::string_view doc_type, int64_t seq);

// `name` as an SQL identifier in double quotes.
std::string quoted_identifier(std::string_view name);

// The checks of a file about to be restored, on its own copy: a counter above kLargestCounter is
// refused with a text naming its table; one below its table's largest id (or missing beside rows)
// is raised to it.
Result<void> settle_identity_counters(Connection& copy);

}  // namespace orv::db
