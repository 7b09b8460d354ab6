// Products the marketplace server sends (a pull's catalogue, its item operations, an item
// conflict settled in the server's favour), written into the local product tables: the item row,
// its default price, its vehicle compatibilities, its variants and its item mapping.
//
// A product is known locally by its mapping (entity type 'item', the product's integer `id` in
// decimal). An item whose own change still waits in the outbox is never overwritten: when the
// server's copy has not moved since the last synchronisation the product is skipped, otherwise
// one open conflict is recorded and the item stays as it is. Products are never deleted or
// archived here.
#pragma once

#include "core/json.h"
#include "core/result.h"
#include "marketplace/sync/sync_reports.h"

namespace orv {

namespace db {
class Connection;
}

// The whole list in one transaction with the outbox switched off inside it, so nothing written
// is queued back to the server; any database failure rolls all of it back and is answered
// bare. Warns "Aucun moteur officiel reçu du référentiel serveur" when a non-empty list carried
// no compatibility with an official engine. The caller holds the lock and no transaction.
Result<SyncReport> apply_remote_products(db::Connection& conn, const Json& products);

// The same list inside the caller's transaction, which keeps it all or nothing (the pulled
// operations), without the warning. No savepoint spans the list: each product's own savepoint
// is then the only one open, and SQLite's sub-journal starts again empty at each product
// instead of growing over the whole page and spilling to a temporary file.
Result<SyncReport> apply_pulled_products(db::Connection& conn, const Json& products);

// The work for each product (anything but an array is an empty list), inside the caller's
// transaction with the outbox already switched off. A product without an integer `id` is
// refused in `errors` ("Produit distant sans id") and the list goes on; every other failure
// ends the call with its text and no report.
Result<SyncReport> upsert_item_from_remote(db::Connection& conn, const Json& products);

}  // namespace orv
