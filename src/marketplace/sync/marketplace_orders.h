// Marketplace orders pulled from the server: each one is kept as a complete mirror
// (`marketplace_orders`, `marketplace_order_lines`) and becomes a local invoice "MX-FAC-{}" billed
// to the client found or made for its buyer. An order pulled again rewrites its mirror and the
// same invoice in place, whatever was done to that invoice on the desktop.
//
// The caller holds the database lock and has switched the outbox off for the whole call. No
// transaction: every statement takes effect at once, so the orders before a failure stay written
// and the next pull of the same page finds them again. The invoice is written directly: no
// stock, no posting, no numbering counter.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace orv {

namespace db {
class Connection;
}

// A string as it stands (the empty one too), a JSON integer within i64 as its decimal text;
// anything else, or no value, gives nothing.
std::optional<std::string> json_to_opt_string(const Json* value);

// An object copied, a string read as JSON text (whatever value it holds; nothing when it is not
// JSON); anything else, or no value, gives nothing.
std::optional<Json> parse_json_field(const Json* value);

struct RemoteLineAmounts {
  double quantity = 1;
  double unit_price = 0;
  double line_total = 0;
};

// The quantity (1 when not a number, at least 0.01), unit price and line total of one order
// line, from whichever of the price and total keys it carries. Amounts are not rounded.
RemoteLineAmounts remote_line_amounts(const Json& line);

// Mirrors and invoices every order of the list (anything but an array is an empty list). An
// order without a usable `id` is skipped; one whose `id` is a text ends the import with
// "Commande distante sans identifiant". Database failures end it with their text, bare.
Result<void> import_marketplace_order(db::Connection& conn, const Json& orders);
// The same with each order that fails undone and named in `skipped` ("orders {id} : {failure}"),
// the list going on; null makes it the form above.
Result<void> import_marketplace_order(db::Connection& conn, const Json& orders, std::vector<std::string>* skipped);

}  // namespace orv
