// The synchronisation data of one seller account in place at a time.
//
// The outbox entries still to push, the open conflicts, the links between local records and
// server records (`remote_mappings`, `client_remote_identities`) and the pull cursors belong to
// the seller account they were made under. `cursor_seller_id` (link store) names that seller. A
// sign-in of the same seller, directly or through one of its sub-accounts, keeps everything as it
// is, the cursor included: nothing of the log is applied twice. A sign-in of another seller sets
// the previous seller's data aside in `sync_seller_aside`, under that seller's id, and puts back
// what was set aside for the new one (or empty cursors). Nothing of one seller is therefore pushed,
// listed or resolved under another, and no record is pushed with another account's server id.
//
// The local records themselves stay on the desktop: under another seller they are plain local
// records (no server link, so not shown as marketplace products), and a change made to them waits
// for their own seller: before each push, waiting entries of a record whose links or entries are
// set aside for another seller join that seller's data. The exception is a visit: what came in
// from the account of a seller other than the shop's own (its buyers, its order invoices that
// nothing of this shop rests on) leaves the lists with that seller's data and comes back with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// The sign-in's step once the seller keys are written. `previous_seller_id` is the `seller_id`
// stored before the sign-in: it names the owner of the data in place when `cursor_seller_id` is
// absent (a database of an older release). With no known owner, the new seller takes the data in
// place and the cursors start again from 0. A switch waits for a synchronisation run in progress
// and is one transaction.
Result<void> take_sync_data_of_seller(DbState& db, const std::optional<std::string>& previous_seller_id,
                                      int64_t seller_id);

// Moves the waiting entries of records that belong to a seller other than the one in place to
// that seller's data; on the caller's locked connection, inside its transaction if any. The second
// form looks only at the entries whose id is in (after, last], and is needed only while
// records_of_other_sellers answers true.
Result<void> hand_entries_to_their_sellers(db::Connection& conn);
Result<void> hand_entries_to_their_sellers(db::Connection& conn, int64_t after, int64_t last);
// Whether some record may belong to a seller other than the one in place.
Result<bool> records_of_other_sellers(db::Connection& conn);

}  // namespace orv
