// Decoding command arguments and records from JSON, and encoding results back.
//
// Every type the command interface carries has a Codec<T>: `decode(json)` gives the value or the
// reader's reason ("invalid type: string \"5\", expected i64", "missing field `contactName`", …),
// `encode(value)` gives its JSON. Records describe themselves once with a field table:
//
//   struct TaxBracket {
//     std::optional<double> min_quantity;
//     std::optional<double> max_quantity;
//     double value = 0;
//     static constexpr std::string_view record_name = "TaxBracket";
//     static constexpr auto fields() {
//       return std::tuple{field("minQuantity", &TaxBracket::min_quantity),
//                         field("maxQuantity", &TaxBracket::max_quantity),
//                         field("value", &TaxBracket::value)};
//     }
//   };
//
// The same table decodes a JSON object (camelCase keys, unknown keys ignored, a key given twice
// refused) or a JSON array of the fields in declaration order, and encodes an object with the keys
// in declaration order. std::optional members may be absent or null; members declared with
// field_default() take their initial value when the key is absent (null is refused there, and
// in array form they may be left out at the end); every other member is required.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orv {

inline std::string invalid_type(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}
inline std::string invalid_value(const Json& v, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_unexpected(v), expected);
}
inline std::string invalid_length(size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

template <class T, class Enable = void>
struct Codec;

// ---- record field tables --------------------------------------------------------------------

template <class T, class M>
struct Field {
  std::string_view key;
  M T::*member;
  bool has_default;
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view key, M T::*member) {
  return {key, member, false};
}
template <class T, class M>
constexpr Field<T, M> field_default(std::string_view key, M T::*member) {
  return {key, member, true};
}

template <class T>
concept Record = requires {
  { T::record_name } -> std::convertible_to<std::string_view>;
  T::fields();
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
Result<T> decode(const Json& v) {
  return Codec<T>::decode(v);
}
template <class T>
Json encode(const T& v) {
  return Codec<T>::encode(v);
}
// Appends the JSON text of `v`: the same text as dump_json(encode(v)), without building the tree
// (a list of twenty thousand clients is written straight out).
template <class T>
void write_json(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}

// ---- scalars ------------------------------------------------------------------------------

template <>
struct Codec<int64_t> {
  static constexpr std::string_view expecting = "i64";
  static Result<int64_t> decode(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail(invalid_value(v, expecting));
      return static_cast<int64_t>(u);
    }
    return fail(invalid_type(v, expecting));
  }
  static Json encode(int64_t x) { return x; }
  static void write(std::string& out, int64_t x) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    out.append(text, static_cast<size_t>(end - text));
  }
};

// Narrow integers (a byte of a file, a small count): a JSON integer within the type's range.
template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, int64_t>>> {
  static constexpr std::string_view expecting = std::is_same_v<I, uint8_t>    ? "u8"
                                                : std::is_same_v<I, int32_t>  ? "i32"
                                                : std::is_same_v<I, uint32_t> ? "u32"
                                                : std::is_same_v<I, uint64_t> ? "u64"
                                                                              : "integer";
  static Result<I> decode(const Json& v) {
    if (v.is_number_unsigned()) {
      uint64_t u = v.get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return fail(invalid_value(v, expecting));
      return static_cast<I>(u);
    }
    if (v.is_number_integer()) {
      int64_t s = v.get<int64_t>();
      if constexpr (std::is_unsigned_v<I>) {
        // Values built in C++ keep non-negative integers signed; only the sign matters here.
        if (s < 0 || static_cast<uint64_t>(s) > static_cast<uint64_t>(std::numeric_limits<I>::max()))
          return fail(invalid_value(v, expecting));
        return static_cast<I>(s);
      } else {
        if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
          return fail(invalid_value(v, expecting));
        return static_cast<I>(s);
      }
    }
    return fail(invalid_type(v, expecting));
  }
  static Json encode(I x) { return x; }
  static void write(std::string& out, I x) { fmt::format_to(std::back_inserter(out), "{}", x); }
};

template <>
struct Codec<double> {
  static constexpr std::string_view expecting = "f64";
  static Result<double> decode(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return fail(invalid_type(v, expecting));
  }
  static Json encode(double x) { return x; }
  static void write(std::string& out, double x) { write_json_number(out, x); }
};

template <>
struct Codec<bool> {
  static constexpr std::string_view expecting = "a boolean";
  static Result<bool> decode(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return fail(invalid_type(v, expecting));
  }
  static Json encode(bool x) { return x; }
  static void write(std::string& out, bool x) { out += x ? "true" : "false"; }
};

template <>
struct Codec<std::string> {
  static constexpr std::string_view expecting = "a string";
  static Result<std::string> decode(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return fail(invalid_type(v, expecting));
  }
  static Json encode(const std::string& x) { return x; }
  static void write(std::string& out, const std::string& x) { write_json_string(out, x); }
};

// Any JSON value, kept as it came (a body that builds or stores raw JSON).
template <>
struct Codec<Json> {
  static constexpr std::string_view expecting = "any valid JSON value";
  static Result<Json> decode(const Json& v) { return v; }
  static Json encode(const Json& x) { return x; }
  static void write(std::string& out, const Json& x) { out += dump_json(x); }
};

// JSON text already written by the body (a long list written row by row as it is read, rather
// than held as records first). It is sent as it stands: the body answers for its being one valid
// JSON value.
struct JsonText {
  std::string text;
};

template <>
struct Codec<JsonText> {
  static constexpr std::string_view expecting = "any valid JSON value";
  static Result<JsonText> decode(const Json& v) { return JsonText{dump_json(v)}; }
  // Text that does not parse is the body's fault, not the caller's: the library's parse error is
  // thrown, as for any other broken invariant.
  static Json encode(const JsonText& x) { return Json::parse(x.text); }
  static void write(std::string& out, const JsonText& x) { out += x.text; }
};

// The JSON array of rows written one after another into `texts`, taken in the order of `rows`
// (each with `text_at` and `text_size` into `texts`): the lists that are put in order after
// their rows were written. `extra_room` reserves bytes for what the caller adds around it.
template <class Rows>
JsonText join_json_rows(const std::string& texts, const Rows& rows, size_t extra_room = 0) {
  JsonText out;
  out.text.reserve(texts.size() + rows.size() + 2 + extra_room);
  out.text.push_back('[');
  bool first = true;
  for (const auto& row : rows) {
    if (!first) out.text.push_back(',');
    first = false;
    out.text.append(texts, row.text_at, row.text_size);
  }
  out.text.push_back(']');
  return out;
}

// ---- containers ---------------------------------------------------------------------------

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> decode(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    return std::optional<T>(TRY(Codec<T>::decode(v)));
  }
  static Json encode(const std::optional<T>& x) { return x ? Codec<T>::encode(*x) : Json(nullptr); }
  static void write(std::string& out, const std::optional<T>& x) {
    if (x) {
      Codec<T>::write(out, *x);
    } else {
      out.append("null", 4);
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static constexpr std::string_view expecting = "a sequence";
  static Result<std::vector<T>> decode(const Json& v) {
    if (!v.is_array()) return fail(invalid_type(v, expecting));
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& e : v) out.push_back(TRY(Codec<T>::decode(e)));
    return out;
  }
  static Json encode(const std::vector<T>& xs) {
    Json a = Json::array();
    for (const T& x : xs) a.push_back(Codec<T>::encode(x));
    return a;
  }
  static void write(std::string& out, const std::vector<T>& xs) {
    out += '[';
    for (size_t i = 0; i < xs.size(); ++i) {
      if (i > 0) out += ',';
      Codec<T>::write(out, xs[i]);
    }
    out += ']';
  }
};

// ---- records ------------------------------------------------------------------------------

namespace detail {

template <class T>
constexpr size_t field_count() {
  return std::tuple_size_v<decltype(T::fields())>;
}

template <class T>
std::string struct_expecting() {
  return fmt::format("struct {}", T::record_name);
}

template <class T>
std::string struct_length_expecting() {
  constexpr size_t n = field_count<T>();
  return fmt::format("struct {} with {} element{}", T::record_name, n, n == 1 ? "" : "s");
}

// Calls f(field, index) for each field, stopping at the first error.
template <class T, class F>
Result<void> for_each_field(F&& f) {
  constexpr auto fs = T::fields();
  Result<void> r;
  [&]<size_t... I>(std::index_sequence<I...>) {
    ((r ? (void)(r = f(std::get<I>(fs), I)) : (void)0), ...);
  }(std::make_index_sequence<field_count<T>()>{});
  return r;
}

template <class M>
constexpr bool is_optional_member = is_optional<M>::value;

}  // namespace detail

template <Record T>
struct Codec<T> {
  static std::string expecting_text() { return detail::struct_expecting<T>(); }

  static Result<T> decode(const Json& v) {
    if (v.is_object()) return decode_object(v);
    if (v.is_array()) return decode_array(v);
    return fail(invalid_type(v, expecting_text()));
  }

  static Json encode(const T& x) {
    Json o = Json::object();
    constexpr auto fs = T::fields();
    std::apply([&](const auto&... f) { ((o[std::string(f.key)] = orv::encode(x.*(f.member))), ...); }, fs);
    return o;
  }

  static void write(std::string& out, const T& x) {
    constexpr auto fs = T::fields();
    if constexpr (N == 0) out.push_back('{');
    [&]<size_t... I>(std::index_sequence<I...>) {
      // One append per key: `{"id":` for the first field, `,"name":` for the others.
      ((out.append(key_prefix<I>.data(), key_prefix<I>.size()),
        Codec<std::remove_cvref_t<decltype(x.*(std::get<I>(fs).member))>>::write(out, x.*(std::get<I>(fs).member))),
       ...);
    }(std::make_index_sequence<N>{});
    out.push_back('}');
  }

 private:
  static constexpr size_t N = detail::field_count<T>();

  template <size_t I>
  static constexpr auto key_prefix = [] {
    constexpr std::string_view key = std::get<I>(T::fields()).key;
    std::array<char, key.size() + 4> text{};
    text[0] = I == 0 ? '{' : ',';
    text[1] = '"';
    std::copy(key.begin(), key.end(), text.begin() + 2);
    text[key.size() + 2] = '"';
    text[key.size() + 3] = ':';
    return text;
  }();

  // Index of the field named `key`, or N.
  static size_t index_of(std::string_view key) {
    constexpr auto fs = T::fields();
    size_t found = N;
    [&]<size_t... I>(std::index_sequence<I...>) {
      ((found == N && std::get<I>(fs).key == key ? (void)(found = I) : (void)0), ...);
    }(std::make_index_sequence<N>{});
    return found;
  }

  static Result<T> decode_object(const Json& v) {
    T out{};
    std::array<bool, N> seen{};
    // A repeat of a field is refused where the text gave it, after the members before it.
    const std::vector<RepeatedKey>& repeats = repeated_keys(v);
    auto next_repeat = repeats.begin();
    auto refuse_repeats_before = [&](size_t place) -> Result<void> {
      for (; next_repeat != repeats.end() && next_repeat->place <= place; ++next_repeat) {
        if (index_of(next_repeat->key) != N) return fail(fmt::format("duplicate field `{}`", next_repeat->key));
      }
      return {};
    };
    size_t place = 0;
    for (auto it = v.begin(); it != v.end(); ++it, ++place) {
      TRY(refuse_repeats_before(place));
      std::string_view key = it.key();
      size_t i = index_of(key);
      if (i == N) continue;
      TRY(detail::for_each_field<T>([&](const auto& f, size_t j) -> Result<void> {
        if (j != i) return {};
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        out.*(f.member) = TRY(Codec<M>::decode(it.value()));
        return {};
      }));
      seen[i] = true;
    }
    TRY(refuse_repeats_before(place));
    TRY(detail::for_each_field<T>([&](const auto& f, size_t j) -> Result<void> {
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if (seen[j] || f.has_default || detail::is_optional_member<M>) return {};
      return fail(fmt::format("missing field `{}`", f.key));
    }));
    return out;
  }

  static Result<T> decode_array(const Json& v) {
    T out{};
    const size_t given = v.size();
    TRY(detail::for_each_field<T>([&](const auto& f, size_t j) -> Result<void> {
      using M = std::remove_cvref_t<decltype(out.*(f.member))>;
      if (j >= given) {
        if (f.has_default) return {};
        return fail(invalid_length(given, detail::struct_length_expecting<T>()));
      }
      out.*(f.member) = TRY(Codec<M>::decode(v[j]));
      return {};
    }));
    if (given > N) return fail(invalid_length(given, "fewer elements in array"));
    return out;
  }
};

}  // namespace orv
