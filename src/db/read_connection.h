// Connections of their own for the commands marked as reads, beside the program's one writer.
//
// Each is opened on the live database file after the start-up has switched in any staged restore
// and done the schema work, with `PRAGMA query_only` on: a command run on it that tries to write
// fails ("attempt to write a readonly database") instead of writing beside the writer. The file
// is in write-ahead logging, so such a connection reads the last committed state while the writer
// works, and the writer never waits for it.
#pragma once

#include <filesystem>
#include <memory>

#include "core/result.h"
#include "db/db_state.h"

namespace orv::db {

// A read-only connection on `path`, which must exist and be in WAL mode: the same busy time-out
// and functions as the writer's, a page cache of its own.
Result<Connection> open_read_connection(const std::filesystem::path& path);

// A DbState of its own over a read connection on the live file of `live`, for one thread of
// reads: its lock and its statement cache are its own. It holds no folder lock (the live
// DbState holds it for the process).
Result<std::unique_ptr<DbState>> open_read_state(const DbState& live);

}  // namespace orv::db
