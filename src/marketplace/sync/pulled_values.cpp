#include "marketplace/sync/pulled_values.h"

#include <cmath>

#include <limits>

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
  if (value.is_number_float()) return require_finite({value.get<double>()});
  if (value.is_structured()) {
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
  for (char c : text) {
    const int digit = c - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

}  // namespace orv::pulled
