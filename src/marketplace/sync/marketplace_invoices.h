// Invoices the marketplace issues for the seller's orders, mirrored as received in
// `marketplace_invoices`: the main fields in columns, the whole element as JSON text. The mirror
// is only kept; it makes no local document (an order's local invoice comes from the order).
//
// The caller holds the database lock; the outbox stays on (the table has no trigger). No
// transaction: the invoices before a failure stay written.
#pragma once

#include "core/json.h"
#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

// Upserts each element of the list by its id (a text as it stands, the empty one included, or a
// JSON integer's decimal text; other ids are skipped). Every column is replaced on a repeat,
// `created_at` stays. Database failures are their text, bare.
Result<void> upsert_marketplace_invoice(db::Connection& conn, const Json& invoices);
// The same with each invoice that fails undone and named in `skipped` ("desktop_invoices {id} :
// {failure}"), the list going on; null makes it the form above.
Result<void> upsert_marketplace_invoice(db::Connection& conn, const Json& invoices,
                                        std::vector<std::string>* skipped);

}  // namespace orv
