// Marketplace customers as local clients. A customer is named by a source ("marketplace",
// "desktop", …) and a remote id; its identity key "source:remote id" leads to exactly one local
// client, found again by its identity, else by its client mapping, else created. The server's
// version of the customer is merged into it unless a local edit of that client still waits: then
// both versions become an open conflict and the local edit stays until the user resolves it.
//
// A source exactly "marketplace" makes a web client (scope 'web', locked against local edits and
// deletion); any other source a local one. Both functions run on the caller's connection under
// the caller's database lock and open no transaction: what was written before a failure stays.
// Database failures are their display text, bare.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

// The local client standing for the customer (source, remote id):
//   - the client holding that identity, revived when archived or merged, with the source's scope;
//   - else the client mapped to the identity key, once the identity is registered for it (an
//     archived or merged one is refused: "Client {} n'existe pas ou est archivé");
//   - else a new client made from `customer`, named `default_contact_name` when it has no name.
// `address`, when given and not null, is the new client's address as it stands (a text) or as
// compact JSON text (any other value); otherwise the customer's trimmed `address` is used.
Result<int64_t> find_or_create_remote_client(db::Connection& conn, std::string_view source, std::string_view remote_id,
                                             const Json& customer, std::string_view default_contact_name,
                                             const Json* address);

// Applies a list of customers (anything but an array is an empty list): each one with a remote
// id, the first of each identity key, is found or created, receives the customer's names and
// the fields it gives, keeps the local value of fields it leaves blank and gets its identity and
// mapping. A known client whose own change still waits (pending or failed) is not merged: the
// server's version and the local one are recorded as an open conflict and the waiting entry
// stays. The first failure ends the list.
Result<void> merge_remote_customer(db::Connection& conn, const Json& customers);
// The run's form: each customer that fails is undone and named in `skipped` ("customers {identity
// key} : {failure}"), the list going on. Null makes it the form above.
Result<void> merge_remote_customer(db::Connection& conn, const Json& customers, std::vector<std::string>* skipped);

// "Client {source} #{remote id}": the name of a customer that gives none.
std::string default_customer_contact_name(std::string_view source, std::string_view remote_id);

}  // namespace orv
