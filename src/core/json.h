// JSON as the command interface speaks it: ordered objects (records keep their declared key order),
// a reader that notices keys given twice, and the texts used to describe a value in a reason.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace orv {

using Json = nlohmann::ordered_json;

// Parses JSON text. A key repeated inside one object keeps its first value under the key and the
// later value under `duplicate_key_marker(key)`, so record decoding can refuse it with
// "duplicate field `x`" while everything else simply ignores the marked key.
Result<Json> parse_json(std::string_view text);

std::string duplicate_key_marker(std::string_view key);
bool is_duplicate_key_marker(std::string_view key, std::string_view& original);

// Compact text, never throwing on bad UTF-8 (replaced).
std::string dump_json(const Json& value);

// Append the JSON text of one string or number exactly as dump_json writes it.
void write_json_string(std::string& out, std::string_view text);
void write_json_number(std::string& out, double value);

// How a received value is named in a type reason: "null", "boolean `true`", "integer `5`",
// "floating point `5.0`", "string \"5\"", "sequence", "map".
std::string describe_unexpected(const Json& value);

// The shortest text that reads back as `d`, without exponent, with at least one decimal ("5.0").
std::string float_text(double d);
// The same without the forced decimal, as quantities are shown to users: 0, 3, 2.5, 0.0001.
std::string plain_decimal_text(double d);

}  // namespace orv
