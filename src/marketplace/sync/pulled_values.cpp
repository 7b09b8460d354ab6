/*
 * Reads single values out of received JSON objects, in two manners. The lenient readers turn a
 * missing or mistyped member into nothing, zero or false, while the strict ones accept absence and
 * null but fail on any other unexpected form. Strict number and integer reading first tries the
 * JSON value itself, then hands a text to the decimal parsers, which must consume it whole. The
 * functions keep no state, so they can be called in any order, but the amount checks are separate
 * calls that the readers don't make.
 */
#include "marketplace/sync/pulled_values.h"

#include <charconv>
#include <cmath>

#include <limits>

#include <fmt/format.h>

#include "marketplace/account/http_client.h"

namespace orv::pulled {

std::optional<std::string> text_member(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> integer_member(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  return v == nullptr ? std::nullopt : json_i64(*v);
}

std::optional<double> number_member(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

double amount_member(const Json& obj, std::string_view key) { return number_member(obj, key).value_or(0.0); }

Result<void> require_finite(std::initializer_list<double> amounts) {
  for (double a : amounts) {
    if (!std::isfinite(a)) return fail(std::string(kNotFiniteAmount));
  }
  return {};
}

Result<void> require_finite_numbers(const Json& value) {
  // Only floating-point values need the test, because a JSON integer converted to double is always
  // finite.
  if (value.is_number_float()) return require_finite({value.get<double>()});
  if (value.is_structured()) {
    // Iterating an object visits its values, so arrays and objects share this loop; the first
    // failure ends the whole walk.
    for (const Json& e : value) TRY(require_finite_numbers(e));
  }
  return {};
}

bool true_member(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::optional<int64_t> parse_decimal_id(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '+' || negative)) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as a negative magnitude so that the most negative value fits like every other.
  int64_t value = 0;
  // The sign is applied last: "-12" and "12" both go 0, -1, -12, and only the second is then
  // negated.
  for (char c : text) {
    const int digit = c - '0';
    // Tests before multiplying, since signed overflow is undefined. From -922337203685477580, a
    // digit 8 passes and lands exactly on the minimum, while a 9 makes the bound
    // -922337203685477579 and is refused.
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    // "9223372036854775808" without a minus gets here, and its negation would not fit.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

std::string wrong_form(std::string_view key) { return fmt::format("valeur invalide pour « {} »", key); }

std::optional<double> parse_decimal_number(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  const size_t dot = digits.find('.');
  const std::string_view whole = digits.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : digits.substr(dot + 1);
  const auto all_digits = [](std::string_view t) {
    return !t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos;
  };
  // Checking the shape first keeps out forms from_chars would accept, such as "1e5", "inf", "5."
  // and ".5".
  if (!all_digits(whole) || (dot != std::string_view::npos && !all_digits(fraction))) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

Result<std::optional<std::string>> strict_text(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>{};
  if (v->is_string()) return std::optional<std::string>(v->get<std::string>());
  return fail(wrong_form(key));
}

Result<std::optional<double>> strict_number(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (v == nullptr || v->is_null()) return std::optional<double>{};
  if (v->is_number()) return std::optional<double>(v->get<double>());
  if (v->is_string()) {
    // A text that doesn't parse, the empty one included, falls through to the failure instead of
    // counting as absent.
    if (auto n = parse_decimal_number(v->get_ref<const std::string&>())) return n;
  }
  return fail(wrong_form(key));
}

Result<std::optional<int64_t>> strict_integer(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (v == nullptr || v->is_null()) return std::optional<int64_t>{};
  if (auto n = json_i64(*v)) return n;
  if (v->is_string()) {
    // The two text grammars differ: "+12" is read here but refused by strict_number, and "12.0"
    // the reverse.
    if (auto n = parse_decimal_id(v->get_ref<const std::string&>())) return n;
  }
  return fail(wrong_form(key));
}

Result<void> require_texts(const Json& obj, std::initializer_list<std::string_view> keys) {
  // The texts read are discarded; the first key in list order with a wrong kind supplies the
  // error.
  for (std::string_view key : keys) TRY(strict_text(obj, key));
  return {};
}

Result<std::optional<int64_t>> position_member(const Json& obj, std::string_view key) {
  const Json* v = json_member(obj, key);
  if (v == nullptr || v->is_null()) return std::optional<int64_t>{};
  if (auto n = json_i64(*v)) return n;
  if (v->is_string()) {
    if (auto n = parse_decimal_id(v->get_ref<const std::string&>())) return n;
  }
  // Accepts the same forms as strict_integer, but the error condemns the reply rather than naming
  // a key.
  return fail(unreadable_reply_text("Synchronisation pull", decoding_error()));
}

}  // namespace orv::pulled
