/*
 * Turns statement rows into JSON payload members, driven by tables that pair a key with a storage
 * kind. read_columns walks such a table and hands each column to column_value, which picks the
 * typed read; object_from_row, object_by_id and array_by_id build whole objects and lists on top
 * of it. The first error travels up unchanged through all of them, so a caller gets a complete
 * value or none.
 */
#include "marketplace/outbox/outbox_columns.h"

#include <cmath>
#include <optional>
#include <string>

#include "catalog/json_columns.h"

namespace orv::outbox {
namespace {

// The database keeps whatever bytes were written; a payload must be text the server can read.
Result<PayloadJson> text_value(std::string text, int index) {
  // The index reported is the zero-based statement column, not the payload key.
  if (invalid_utf8_at(text) != std::string_view::npos) return fail_fmt("Invalid UTF-8 text at index: {}", index);
  return text;
}

// JSON has no form for NaN or infinity. Keeping the double type makes a stored 19 go out as 19.0.
PayloadJson number_value(double d) {
  if (!std::isfinite(d)) return nullptr;
  return d;
}

Result<PayloadJson> column_value(const db::Row& row, int index, Kind kind) {
  switch (kind) {
    case Kind::text:
      return text_value(TRY(row.get<std::string>(index)), index);
    case Kind::optional_text: {
      auto v = TRY(row.get<std::optional<std::string>>(index));
      if (!v) return nullptr;
      return text_value(std::move(*v), index);
    }
    case Kind::integer:
      return TRY(row.get<int64_t>(index));
    case Kind::optional_integer: {
      auto v = TRY(row.get<std::optional<int64_t>>(index));
      if (!v) return nullptr;
      return *v;
    }
    case Kind::number:
      return number_value(TRY(row.get<double>(index)));
    case Kind::optional_number: {
      auto v = TRY(row.get<std::optional<double>>(index));
      if (!v) return nullptr;
      return number_value(*v);
    }
    case Kind::flag:
      return TRY(row.get<int64_t>(index)) != 0;
  }
  // Every Kind returns above; only a value outside the enumeration gets here.
  return nullptr;
}

}  // namespace

Result<void> read_columns(const db::Row& row, std::span<const Column> columns, PayloadJson& out, int first_index) {
  int index = first_index;
  // The index moves once per entry, so the table must follow the SELECT without gaps: with
  // first_index 10, the third entry reads column 12.
  for (const Column& c : columns) out[std::string(c.key)] = TRY(column_value(row, index++, c.kind));
  return {};
}

Result<PayloadJson> object_from_row(const db::Row& row, std::span<const Column> columns) {
  PayloadJson out = PayloadJson::object();
  TRY(read_columns(row, columns, out));
  return out;
}

Result<PayloadJson> object_by_id(db::Connection& conn, std::string_view sql, std::span<const Column> columns,
                                 int64_t id) {
  return conn.query_one(
      sql, [columns](const db::Row& row) { return object_from_row(row, columns); }, id);
}

Result<PayloadJson> array_by_id(db::Connection& conn, std::string_view sql, Result<PayloadJson> (*make)(const db::Row&),
                                int64_t id) {
  db::Statement st = TRY(conn.prepare(sql));
  TRY(st.bind(id));
  // Starts as an explicit array because a default PayloadJson is null, which is what a statement
  // without rows would otherwise give.
  PayloadJson out = PayloadJson::array();
  while (TRY(st.step())) out.push_back(TRY(make(st.row())));
  return out;
}

}  // namespace orv::outbox
