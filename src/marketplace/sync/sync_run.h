// One synchronisation run with the marketplace (`sync_now`): push the due outbox entries, settle
// them from the reply, pull the next page of server changes, apply it key by key, acknowledge the
// pulled operations, move the cursors and trim the sent history.
//
// No run-wide transaction: each step takes the database lock for its own work and never across a
// request, so other commands run between the steps; what a failing step leaves is what the steps
// before it wrote. A long step (a list of a page, the purge) is itself cut in short holds, so a
// sale never waits for more than one of them. sync_run_lock is held from the first step to the last, so runs (and catalogue
// downloads) never interleave.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "marketplace/sync/sync_reports.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

Result<SyncRunReport> sync_now(DbState& db);

// Deletes the 'sent' entries older than the retention setting (1 to 3650 days, 30 by default),
// always keeping the 100 newest sent entries of each entity type, then the sent ids older than
// the retention; answers how many entries went. Works in short holds of the lock, each one
// committed, so a sale waits for one of them at most; a failure leaves what earlier holds deleted.
Result<uint64_t> purge_sent_queue(DbState& db);

// RFC 3339 in UTC with "+00:00", the fraction of the second in 3, 6 or 9 digits (the fewest that
// hold it exactly), none when it is zero.
std::string rfc3339_utc(std::chrono::system_clock::time_point t);

// One try, no database lock, body not read: the client's text when the request fails,
// "Acquittement des opérations serveur impossible (HTTP {})." for a status outside 2xx. An empty
// list sends nothing.
Result<void> acknowledge_server_ids(std::string_view token, std::string_view device,
                                    const std::vector<int64_t>& server_ids);

// `after_id` of the pull: the stored cursor read as i64, 0 when absent or not such a text.
int64_t pull_after_id(const std::optional<std::string>& stored);

}  // namespace orv
