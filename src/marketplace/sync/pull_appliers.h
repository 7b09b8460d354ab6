// The appliers of a pulled page: one function per key of the pull reply that another module
// owns. The pull calls each one with the key's value exactly as received (whatever its shape),
// on the locked connection, with no transaction open; the applier decides about its own. The
// first error it returns ends the run with that text unchanged, before the cursor moves, so the
// next run hands the same page again: every applier must accept data it has already applied.
// The appliers given a `skipped` list undo and name there each element the database refuses
// (its key, its identifier and the failure text), so that one element never stops every pull.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "marketplace/sync/sync_reports.h"

namespace orv {

namespace db {
class Connection;
}

// `operations`: the server's recorded changes. Drops this desktop's own echoes and what is not
// supported, applies client records and products, and answers the report the run shows as
// `operationsReport`; its `server_ids` (every operation's integer `server_id`, in list order,
// echoes and skipped ones included) are acknowledged to the server right after.
Result<PullOperationsReport> apply_pulled_operations(db::Connection& conn, const Json& operations);

// `catalog`: the marketplace products of the page, a non-empty array (the pull checks the count
// and passes nothing else). Runs its own transaction with the outbox switched off inside it. The
// report becomes `importReport` (with `relations` and `warnings`).
Result<SyncReport> apply_remote_products(db::Connection& conn, const Json& products);

// Adds the report of one slice of a page's `catalog` to the page's: counts and relations summed,
// errors and warnings in order, the warning of a page without any engine given once, last.
void add_products_report(SyncReport& page, const SyncReport& slice);

// `records`: server records (clients, suppliers, purchasing documents). A value that is not an
// array is an empty list. Counts are not returned: the run reports the number received.
Result<void> apply_server_record(db::Connection& conn, const Json& records);
Result<void> apply_server_record(db::Connection& conn, const Json& records, std::vector<std::string>* skipped,
                                 std::string_view key);

// `customers`: marketplace customers. The pull switches the outbox off before the call and on
// again after it, also after a failure; the applier opens no transaction and leaves the switch.
Result<void> merge_remote_customer(db::Connection& conn, const Json& customers);
Result<void> merge_remote_customer(db::Connection& conn, const Json& customers, std::vector<std::string>* skipped);

// `orders` and then `desktop_orders`: marketplace orders, one call per key, in the same outbox
// frame as `customers`. A value that is not an array is an empty list.
Result<void> import_marketplace_order(db::Connection& conn, const Json& orders);
Result<void> import_marketplace_order(db::Connection& conn, const Json& orders, std::vector<std::string>* skipped);

// `desktop_invoices`: marketplace invoices. The outbox is not switched off around this one. A
// value that is not an array is an empty list.
Result<void> upsert_marketplace_invoice(db::Connection& conn, const Json& invoices);
Result<void> upsert_marketplace_invoice(db::Connection& conn, const Json& invoices, std::vector<std::string>* skipped);

}  // namespace orv
