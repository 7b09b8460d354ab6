// Shared by the outbox payload builders: turning the columns of one statement row into payload
// members by a table of (key, kind), in the statement's column order, and the per-type entry
// points that the dispatch table of build_outbox_payload names.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "db/connection.h"
#include "marketplace/outbox/outbox_payload.h"

namespace orv::outbox {

// How a column must be stored. The required kinds fail on NULL as on any other storage class:
//   text      TEXT only                     integer   INTEGER only (a real fails)
//   number    REAL or INTEGER, sent as a JSON number in floating form
//   flag      INTEGER, sent as a boolean (any non-zero value is true)
enum class Kind { text, optional_text, integer, optional_integer, number, optional_number, flag };

struct Column {
  std::string_view key;
  Kind kind;
};

// Reads columns first_index, first_index + 1, … of `row` as `columns` says, setting each member of
// `out` as soon as it is read; the first column that does not fit ends the read with its error.
Result<void> read_columns(const db::Row& row, std::span<const Column> columns, PayloadJson& out, int first_index = 0);

// A new object holding the row's columns.
Result<PayloadJson> object_from_row(const db::Row& row, std::span<const Column> columns);

// The one row `sql` gives for ?1 = id, as an object ("Query returned no rows" when none).
Result<PayloadJson> object_by_id(db::Connection& conn, std::string_view sql, std::span<const Column> columns,
                                 int64_t id);

// Every row `sql` gives for ?1 = id, each made by `make`, in the statement's order; [] when none.
Result<PayloadJson> array_by_id(db::Connection& conn, std::string_view sql, Result<PayloadJson> (*make)(const db::Row&),
                                int64_t id);

// Whole entries with what the dispatch attaches to them.
Result<PayloadJson> item_entry(db::Connection& conn, int64_t id);
Result<PayloadJson> client_entry(db::Connection& conn, int64_t id);
Result<PayloadJson> supplier_entry(db::Connection& conn, int64_t id);
Result<PayloadJson> document_entry(db::Connection& conn, int64_t id);
Result<PayloadJson> stock_movement_entry(db::Connection& conn, int64_t id);
Result<PayloadJson> pos_sale_entry(db::Connection& conn, int64_t id);
Result<PayloadJson> purchase_order_entry(db::Connection& conn, int64_t id);

}  // namespace orv::outbox
