// What the appliers of each family of server records share: the record as read, the closing
// step that keeps their writes from being queued back, and the rule that turns a received
// reference into a local id.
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

namespace pulled {

struct ServerRecord {
  const Json& record;
  int64_t local_id;        // the identifier read as a number
  std::string identifier;  // the identifier as received: the server's text
  const Json& payload;     // an empty object when the record has none
  bool deleted;            // only the JSON value true
};

// Removes the waiting and failed outbox entries of (type, the record's local id), then links the
// record's local id to its identifier. Both use the record's own local id, even for the types
// whose row is found by its server identifier.
Result<void> close_server_record(db::Connection& conn, std::string_view entity_type, const ServerRecord& r);

// The local id a reference text names: the id `lookup_sql` (one text parameter) finds for it,
// else the text itself read as a decimal id. Nothing when neither gives an id of at least 1: the
// record is then skipped.
Result<std::optional<int64_t>> resolve_reference(db::Connection& conn, std::string_view lookup_sql,
                                                 std::string_view text);

// The supplier a purchasing record names by its `supplierId`: the supplier mapping of that text,
// else the text as a supplier id.
Result<std::optional<int64_t>> resolve_supplier(db::Connection& conn, const Json& payload);

Result<void> apply_client_record(db::Connection& conn, const ServerRecord& r);
Result<void> apply_supplier_record(db::Connection& conn, const ServerRecord& r);
Result<void> apply_purchase_order_record(db::Connection& conn, const ServerRecord& r);
Result<void> apply_purchase_receipt_record(db::Connection& conn, const ServerRecord& r);
Result<void> apply_supplier_invoice_record(db::Connection& conn, const ServerRecord& r);
Result<void> apply_supplier_payment_record(db::Connection& conn, const ServerRecord& r);

}  // namespace pulled
}  // namespace orv
