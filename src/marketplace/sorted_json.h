// Free JSON values the marketplace exchanges (request bodies, replies passed on, stored catalogue
// lists): objects are written with their keys in ascending byte order at every depth, whatever
// order they were built or received in.
#pragma once

#include "core/json.h"

namespace orv {

// A copy with every object's keys in ascending byte order; a repeated key keeps its first value
// (the copy holds no repeats).
Json sorted_keys_copy(const Json& value);

// Compact text of sorted_keys_copy(value), written straight from `value` (no copy of the tree).
std::string sorted_json_text(const Json& value);
void write_sorted_json(std::string& out, const Json& value);

}  // namespace orv
