// The seller's own business records as the marketplace server sends them (a pull's `records`,
// and the client operations of its `operations`): clients, suppliers, purchase orders to
// suppliers, goods receipts, supplier invoices and supplier payments.
//
// A record is {entity_type, entity_id, payload, deleted, remote_id}. Its `entity_id` must be a
// text of a positive decimal integer (an optional sign, digits only): read as a number it is the
// local id, kept as received it is the server identifier. Records of another shape or type are
// skipped without a word.
//
// Everything runs on the caller's connection under its lock, statement by statement: no
// transaction and no outbox switch. The outbox triggers fire on every write, and each record
// then removes the waiting entries of its own local id. The first failure ends the call; what was
// written before it stays, and the run that called it ends so the same page comes again.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

// Applies the list in order (anything but an array is an empty list). Failures are the
// database's text, bare, or the texts of the customer merge and the mappings.
Result<void> apply_server_record(db::Connection& conn, const Json& records);
// The same with each record that fails undone and named in `skipped` ("records {type} {id} :
// {failure}"), the list going on; null makes it the form above.
Result<void> apply_server_record(db::Connection& conn, const Json& records, std::vector<std::string>* skipped,
                                 std::string_view key);

}  // namespace orv
