// Reading values of the marketplace's sync replies, and the compact sorted text the engine stores.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace orv {

// A JSON integer within i64: a number written without fraction or exponent. 42.0, 1e2, "42" and
// values above 2^63−1 are not.
inline std::optional<int64_t> json_i64(const Json& v) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  return std::nullopt;
}

// The member `key` of an object, or nullptr (also when `v` is not an object).
inline const Json* json_member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

}  // namespace orv
