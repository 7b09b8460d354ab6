#include "core/json.h"

#include "core/json_depth.h"

#include <array>
#include <charconv>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace orv {
namespace {

// Builds the tree event by event so that repeated keys can be seen (the library's own DOM parser
// silently keeps the last one). Each open object keeps an index of its keys, so finding a repeat
// costs the same at the 80,000th key as at the first.
class DomBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  Json root;
  std::string error;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t& v) { return put(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { stack_.pop_back(); return true; }
  bool end_array() { stack_.pop_back(); return true; }
  // The first value stays among the members; a later one goes among the object's repeated keys
  // (the last of them wins there), with the place where the first repeat came.
  bool key(string_t& k) {
    Frame& frame = stack_.back();
    pending_repeat_ = position(frame, k) != kAbsent;
    if (!pending_repeat_) {
      pending_ = append(frame, std::move(k));
      return true;
    }
    auto& repeated = frame.container->get_ref<Json::object_t&>().repeated;
    auto [at, added] = frame.repeats.try_emplace(k, repeated.size());
    if (added) repeated.push_back(RepeatedKey{std::move(k), Json(), members(frame).size()});
    pending_ = at->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  static constexpr size_t kAbsent = static_cast<size_t>(-1);
  // Below this many keys a scan is cheaper than an index.
  static constexpr size_t kScanLimit = 8;

  struct Frame {
    Json* container;
    std::unordered_map<std::string, size_t> index;  // key -> place, for places below `indexed`
    size_t indexed = 0;
    std::unordered_map<std::string, size_t> repeats;  // key -> place among the repeated keys
  };

  // The object's members as the vector they are kept in: appending there skips the map's own
  // search for the key.
  using Members = Json::object_t::Container;
  static Members& members(Frame& frame) { return frame.container->get_ref<Json::object_t&>(); }

  static size_t position(Frame& frame, const std::string& k) {
    Members& obj = members(frame);
    if (obj.size() <= kScanLimit) {
      for (size_t i = 0; i < obj.size(); ++i)
        if (obj[i].first == k) return i;
      return kAbsent;
    }
    for (; frame.indexed < obj.size(); ++frame.indexed) frame.index.emplace(obj[frame.indexed].first, frame.indexed);
    auto it = frame.index.find(k);
    return it == frame.index.end() ? kAbsent : it->second;
  }

  static size_t append(Frame& frame, std::string k) {
    Members& obj = members(frame);
    obj.emplace_back(std::move(k), Json());
    return obj.size() - 1;
  }

  // Containers on the stack stay put: a parent only grows after the child on top has closed.
  std::vector<Frame> stack_;
  size_t pending_ = 0;            // the member, or the repeated key, the next value goes to
  bool pending_repeat_ = false;

  Json* place(Json v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Json& top = *stack_.back().container;
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    Json& slot = pending_repeat_ ? top.get_ref<Json::object_t&>().repeated[pending_].value
                                 : members(stack_.back())[pending_].second;
    slot = std::move(v);
    return &slot;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    if (stack_.size() >= kJsonNestingLimit) {
      error = fmt::format("invalid JSON: nesting deeper than {} levels", kJsonNestingLimit);
      return false;
    }
    stack_.push_back(Frame{place(std::move(v))});
    return true;
  }
};

void append_quoted_text(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

bool json_nesting_within_limit(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJsonNestingLimit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

const std::vector<RepeatedKey>& repeated_keys(const Json& object) {
  static const std::vector<RepeatedKey> kNone;
  return object.is_object() ? object.get_ref<const Json::object_t&>().repeated : kNone;
}

const Json* repeated_value(const Json& object, std::string_view key) {
  for (const RepeatedKey& r : repeated_keys(object)) {
    if (r.key == key) return &r.value;
  }
  return nullptr;
}

Result<Json> parse_json(std::string_view text) {
  // The library skips a leading byte-order mark and stops at a NUL byte as if the text ended
  // there; neither is JSON, and text after a NUL must not be silently dropped.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("invalid JSON: byte-order mark before the value");
  if (text.find('\0') != std::string_view::npos) return fail("invalid JSON: NUL byte in the text");
  DomBuilder builder;
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok) return fail(builder.error.empty() ? std::string("invalid JSON") : builder.error);
  return std::move(builder.root);
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
  if (n == 0 || c > 0xF4 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  if (n == 3 && ((c == 0xE0 && b(i + 1) < 0xA0) || (c == 0xED && b(i + 1) > 0x9F))) return 0;
  if (n == 4 && ((c == 0xF0 && b(i + 1) < 0x90) || (c == 0xF4 && b(i + 1) > 0x8F))) return 0;
  return n;
}

}  // namespace

// Bytes written as they are: printable ASCII but the quote and the backslash.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

void write_json_string(std::string& out, std::string_view text) {
  const size_t start = out.size();
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < text.size()) {
    // Copy the run of bytes that need nothing, then handle the one that stopped it.
    size_t run = i;
    while (run < text.size() && kPlainByte[static_cast<unsigned char>(text[run])]) ++run;
    out.append(text.data() + i, run - i);
    i = run;
    if (i == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      size_t n = utf8_sequence(text, i);
      if (n == 0) {
        // Bad UTF-8: let the library write its replacement characters.
        out.resize(start);
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
      }
      out.append(text.data() + i, n);
      i += n;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: fmt::format_to(std::back_inserter(out), "\\u{:04x}", c);
    }
    ++i;
  }
  out += '"';
}

// The library's own shortest round-trip form ("3.0", "1e-05", null for NaN and infinities), without
// building a value and a serializer for each number: long lists write millions of them.
void write_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null", 4);
    return;
  }
  std::array<char, 64> text;
  const char* end = nlohmann::detail::to_chars(text.data(), text.data() + text.size(), value);
  out.append(text.data(), static_cast<size_t>(end - text.data()));
}

std::string plain_decimal_text(double d) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string float_text(double d) {
  std::string s = plain_decimal_text(d);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: {
      std::string out = "string ";
      append_quoted_text(out, v.get_ref<const std::string&>());
      return out;
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: return "discarded";
  }
  return "unknown";
}

}  // namespace orv
