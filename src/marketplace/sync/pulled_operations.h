// The server's recorded operations that a pull carries (`operations`): the changes made for this
// seller, in the form desktops push them, this desktop's own included. Its own echoes, deletions
// and types other than clients and products are passed over; client operations become client
// records and item operations marketplace products, each list applied once, clients first.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "marketplace/sync/sync_reports.h"

namespace orv {

namespace db {
class Connection;
}

// Runs under the caller's database lock and opens no transaction of its own (the products are
// one transaction of theirs). A failed echo test or a failed applier ends the call with its text
// and no report, so nothing is acknowledged; client records applied before a product failure
// stay applied. An item operation without a usable identifier is reported in `errors`
// ("Opération produit sans identifiant distant") and writes nothing.
Result<PullOperationsReport> apply_pulled_operations(db::Connection& conn, const Json& operations);

// Until its echo comes, an acknowledged push of a record makes the pull pass over the other
// desktops' operations of that record: they precede it in the server's order. A page without
// operations shows the log read to its end: an echo still awaited then will not come, and the
// pushes stop waiting for one.
Result<void> stop_awaiting_echoes(db::Connection& conn);

}  // namespace orv
