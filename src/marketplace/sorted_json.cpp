/*
 * Puts JSON objects in ascending key order, either as a new tree or directly as text. Both ways
 * recurse through objects and arrays, sort pointers to the members instead of moving values, and
 * leave array elements in their order. The text form appends to one string shared by the whole
 * recursion.
 */
#include "marketplace/sorted_json.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace orv {

Json sorted_keys_copy(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& e : value) out.push_back(sorted_keys_copy(e));
    return out;
  }
  if (!value.is_object()) return value;
  // The views and pointers refer into value, which must stay unchanged until the loop below has
  // copied the members.
  std::vector<std::pair<std::string_view, const Json*>> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) {
    members.emplace_back(it.key(), &it.value());
  }
  // char_traits<char> compares as unsigned char: byte order.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [key, v] : members) out[std::string(key)] = sorted_keys_copy(*v);
  return out;
}

// Appends without clearing out, so text already there stays in front. An object with b set to 1
// and a set to 2 is written with a first.
void write_sorted_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      std::vector<std::pair<std::string_view, const Json*>> members;
      members.reserve(value.size());
      // Spares the sort when keys already ascend: a, b, c passes, while a, c, b clears the flag at
      // b.
      bool in_order = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!members.empty() && !(members.back().first < it.key())) in_order = false;
        members.emplace_back(it.key(), &it.value());
      }
      if (!in_order)
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      for (size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out += ',';
        write_json_string(out, members[i].first);
        out += ':';
        write_sorted_json(out, *members[i].second);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : value) {
        if (!first) out += ',';
        first = false;
        write_sorted_json(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::string:
      write_json_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_integer:
      fmt::format_to(std::back_inserter(out), "{}", value.get<int64_t>());
      return;
    // Kept apart from signed integers because values above the int64_t maximum, such as
    // 18446744073709551615, would not fit there.
    case Json::value_t::number_unsigned:
      fmt::format_to(std::back_inserter(out), "{}", value.get<uint64_t>());
      return;
    default:
      out += dump_json(value);
      return;
  }
}

std::string sorted_json_text(const Json& value) {
  std::string out;
  write_sorted_json(out, value);
  return out;
}

}  // namespace orv
