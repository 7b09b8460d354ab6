#include "marketplace/sorted_json.h"

#include <algorithm>
#include <vector>

namespace orv {

Json sorted_json(const Json& value) {
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& e : value) out.push_back(sorted_json(e));
    return out;
  }
  if (!value.is_object()) return value;
  std::vector<std::pair<std::string_view, const Json*>> members;
  members.reserve(value.size());
  for (auto it = value.begin(); it != value.end(); ++it) {
    std::string_view original;
    if (is_duplicate_key_marker(it.key(), original)) continue;
    members.emplace_back(it.key(), &it.value());
  }
  // char_traits<char> compares as unsigned char: byte order.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (const auto& [key, v] : members) out[std::string(key)] = sorted_json(*v);
  return out;
}

std::string sorted_json_text(const Json& value) { return dump_json(sorted_json(value)); }

}  // namespace orv
