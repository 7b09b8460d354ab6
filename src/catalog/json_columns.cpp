#include "catalog/json_columns.h"

#include <map>
#include <type_traits>

#include "core/json_depth.h"
#include "db/connection.h"

namespace orv {
namespace {

using SortedJson = nlohmann::json;  // std::map objects: keys in byte order, the last value kept

// Rebuilds a tree in the other kind of object. From the command reader's trees, a repeated key
// keeps its last value, which the reader kept beside the object's members; stored text parsed
// into sorted objects has kept its last value already.
template <class To, class From>
To convert_json(const From& v) {
  switch (v.type()) {
    case nlohmann::detail::value_t::object: {
      To o = To::object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        if constexpr (std::is_same_v<From, Json>) {
          const Json* repeated = repeated_value(v, it.key());
          o[it.key()] = convert_json<To>(repeated != nullptr ? *repeated : it.value());
        } else {
          o[it.key()] = convert_json<To>(it.value());
        }
      }
      return o;
    }
    case nlohmann::detail::value_t::array: {
      To a = To::array();
      for (const auto& x : v) a.push_back(convert_json<To>(x));
      return a;
    }
    case nlohmann::detail::value_t::string:
      return v.template get<std::string>();
    case nlohmann::detail::value_t::boolean:
      return v.template get<bool>();
    case nlohmann::detail::value_t::number_integer:
      return v.template get<int64_t>();
    case nlohmann::detail::value_t::number_unsigned:
      return v.template get<uint64_t>();
    case nlohmann::detail::value_t::number_float:
      return v.template get<double>();
    default:
      return nullptr;
  }
}

SortedJson to_sorted(const Json& v) { return convert_json<SortedJson>(v); }
Json from_sorted(const SortedJson& v) { return convert_json<Json>(v); }

}  // namespace

size_t invalid_utf8_at(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > n) return i;
    if (p[i + 1] < lo || p[i + 1] > hi) return i;
    for (size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return i;
    }
    i += len;
  }
  return std::string_view::npos;
}

std::string json_column_text(const db::Row& row, int index, std::string_view fallback) {
  auto text = row.get<std::string>(index);
  if (!text || invalid_utf8_at(*text) != std::string_view::npos) return std::string(fallback);
  return std::move(*text);
}

Json read_sorted_json(std::string_view text, const Json& fallback) {
  // The library would skip a byte-order mark and stop at a NUL byte; neither is JSON.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return fallback;
  if (!json_nesting_within_limit(text)) return fallback;
  SortedJson parsed = SortedJson::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) return fallback;
  return from_sorted(parsed);
}

std::string dump_sorted_json(const Json& value) {
  return to_sorted(value).dump(-1, ' ', false, SortedJson::error_handler_t::replace);
}

}  // namespace orv
