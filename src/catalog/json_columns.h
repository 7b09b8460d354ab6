// JSON kept as text in product columns (`related_category_ids`, `marketplace_json`, the tax tiers,
// `attributes_json`). Reading never fails: a column that cannot be read, or text that is not the
// JSON expected, gives an empty array or object, so one damaged row never hides a whole list.
// Writing is compact with the keys of every object in ascending byte order, so that the same
// value always gives the same text (the outbox and the server compare them).
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"

namespace orv::db {
class Row;
}

namespace orv {

// The column's text when it holds valid UTF-8 text; `fallback` for NULL, another storage class or
// bytes that are not UTF-8.
std::string json_column_text(const db::Row& row, int index, std::string_view fallback);
// The same with "[]", the fallback of every JSON-array column.
inline std::string default_json_array(const db::Row& row, int index) { return json_column_text(row, index, "[]"); }
// The same with "{}", the fallback of every JSON-object column.
inline std::string default_json_object(const db::Row& row, int index) { return json_column_text(row, index, "{}"); }

// Reads one JSON document (white space around it allowed, nothing else after it). Object keys
// come out in ascending byte order at every depth and a key given twice keeps its last value.
// Text that is not one document gives `fallback`.
Json read_sorted_json(std::string_view text, const Json& fallback);

// Compact text with every object's keys in ascending byte order. A key that the command reader
// saw twice keeps its last value, as the stored text is read back.
std::string dump_sorted_json(const Json& value);

// The first byte position where `s` stops being valid UTF-8, or npos when all of it is.
size_t invalid_utf8_at(std::string_view s);

}  // namespace orv
