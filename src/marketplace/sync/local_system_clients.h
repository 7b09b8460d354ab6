// The program's own client rows stay on the computer that made them (parties/system_clients.h).
//
// Files written by earlier releases may hold what an earlier push or pull left of them: the
// walk-in client queued, pushed and linked to a server record like any client, or another
// computer's walk-in client pulled here as an ordinary, listed client, whose `external_key` then
// keeps this computer's till from making its own. The start-up repair mends both.
#pragma once

#include "core/result.h"

namespace orv {

struct DbState;

// Drops the waiting entries, set-aside rows, links and open conflicts of the program's own rows,
// and clears their server identifiers; a pulled copy of another computer's own row is unlinked,
// archived and its key freed, and this computer's walk-in client is made in its place. One
// transaction, the outbox off; nothing is written when there is nothing to mend.
Result<void> keep_system_clients_local(DbState& db);

}  // namespace orv
