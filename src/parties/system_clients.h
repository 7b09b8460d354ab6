// The program's own client rows (`is_system` 1): the till's walk-in client and the purge's history
// client. Each computer makes its own when it first needs it, with the outbox off; they belong to
// that computer alone, so they are never listed, matched, queued, pushed or pulled.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

inline constexpr std::string_view kWalkInClientKey = "system-counter-client";
inline constexpr std::string_view kDeletedHistoryClientKey = "system-deleted-client-history";

// The `external_key` of one of the program's own rows.
bool is_system_client_key(std::string_view external_key);

// The walk-in client of this computer's till ("Client comptoir"), made the first time it is
// needed. On the caller's connection, inside its transaction if any.
Result<int64_t> walk_in_client(db::Connection& conn);

}  // namespace orv
