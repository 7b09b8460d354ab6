// Amounts, quantities and rates are doubles; every computed amount is brought to cents.
#pragma once

#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// Two amounts closer than this are the same amount; two stock quantities closer than
// kQuantityTolerance are the same quantity.
inline constexpr double kMoneyTolerance = 0.005;
inline constexpr double kQuantityTolerance = 1e-4;

// Cents, rounded half away from zero: round2(2.675) follows the double's own value, as the shop's
// other tools do (times 100, std::round, divided by 100). A value that is not finite is returned
// as it is.
inline double round2(double value) { return std::round(value * 100.0) / 100.0; }

inline bool same_amount(double a, double b) { return std::fabs(a - b) < kMoneyTolerance; }

// The largest amount, price, rate, quantity or count of cash a command accepts, either sign: far
// beyond any shop's figure, and small enough that the sums and products made of such values stay
// finite, so that what is stored can always be read back and corrected.
inline constexpr double kAmountLimit = 1e12;

inline bool within_amount_limit(double value) { return std::isfinite(value) && std::fabs(value) <= kAmountLimit; }

// The refusal of a value beyond the limit for a field whose record has no text of its own, and of
// a computed amount that is not finite; `key` is the field's JSON key.
inline Result<void> check_amount(double value, std::string_view key, double limit = kAmountLimit) {
  if (std::isfinite(value) && std::fabs(value) <= limit) return {};
  return fail_fmt("Montant hors limites : {}", key);
}
// A computed amount or quantity about to be stored: any finite value.
inline Result<void> check_stored_amount(double value, std::string_view key) {
  return check_amount(value, key, std::numeric_limits<double>::max());
}

// A quantity as the shop reads it in a message: the shortest decimal that reads back to the same
// number, without exponent and without a trailing ".0" (5, 2.5, 0.0001).
inline std::string quantity_text(double value) {
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace orv
