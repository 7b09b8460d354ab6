// JSON as the command interface speaks it: ordered objects (records keep their declared key order),
// a reader that notices keys given twice, and the texts used to describe a value in a reason.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace orv {

namespace json_detail {

// A key that the text gave one object more than once: its last value, and how many members of the
// object came before its first repeat.
template <class Key, class Value>
struct RepeatedMember {
  Key key;
  Value value;
  size_t place = 0;
};

// An object's members in the order of the text and, beside them, its repeated keys: the members
// keep each key's first value, so whatever reads the tree sees every key once; record decoding
// asks for the repeats to refuse them. Copies of the tree carry them along; comparisons leave
// them out.
template <class Key, class Value, class... Rest>
struct ReceivedMembers : nlohmann::ordered_map<Key, Value, Rest...> {
  using Base = nlohmann::ordered_map<Key, Value, Rest...>;
  using Base::Base;
  std::vector<RepeatedMember<Key, Value>> repeated;

  friend bool operator==(const ReceivedMembers& a, const ReceivedMembers& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

}  // namespace json_detail

using Json = nlohmann::basic_json<json_detail::ReceivedMembers>;
using RepeatedKey = json_detail::RepeatedMember<std::string, Json>;

// Parses JSON text. A key repeated inside one object keeps its first value among the members and
// its last one among the object's repeated keys, so record decoding can refuse it with
// "duplicate field `x`" while everything else reads the first value.
Result<Json> parse_json(std::string_view text);

// The keys the text gave `object` more than once, in the order of their first repeat; none for a
// value that is no object or was built rather than read.
const std::vector<RepeatedKey>& repeated_keys(const Json& object);
// The last value the text gave `key` of `object` when it gave it more than once, else null.
const Json* repeated_value(const Json& object, std::string_view key);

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
