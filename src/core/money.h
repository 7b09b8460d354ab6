// Amounts, quantities and rates are doubles; every computed amount is brought to cents.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// Two amounts closer than this are the same amount; two stock quantities closer than
// kQuantityTolerance are the same quantity.
inline constexpr double kMoneyTolerance = 0.005;
inline constexpr double kQuantityTolerance = 1e-4;

// Cents, rounded half away from zero on the amount as it is written: 1.005 gives 1.01 and 2.675
// gives 2.68, although both doubles lie a hair below their half. The decimal looked at is the
// shortest text that reads back to the same double, as the screens and the printed documents show
// it. A value that is not finite is returned as it is.
inline double round2(double value) {
  // Beyond 1e15 a double keeps no cents: there is nothing to round.
  if (!std::isfinite(value) || std::fabs(value) >= 1e15) return value;
  const double scaled = value * 100.0;
  const double fraction = std::fabs(scaled - std::trunc(scaled));
  // Away from a half the binary and the decimal rounding agree.
  if (std::fabs(fraction - 0.5) > 1e-6 + std::fabs(scaled) * 1e-15) return std::round(scaled) / 100.0;
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::fixed);
  const std::string_view text(buf, static_cast<size_t>(res.ptr - buf));
  const size_t dot = text.find('.');
  int64_t cents = 0;
  for (char c : text.substr(0, dot)) cents = cents * 10 + (c - '0');
  const std::string_view decimals = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  for (size_t i = 0; i < 2; ++i) cents = cents * 10 + (i < decimals.size() ? decimals[i] - '0' : 0);
  if (decimals.size() > 2 && decimals[2] >= '5') ++cents;
  const double magnitude = static_cast<double>(cents) / 100.0;
  return value < 0 ? -magnitude : magnitude;
}

// The figures of one line of a document, a sale or an expense: its HT in cents, its tax in cents
// worked out from that HT, and their sum. Every total is the sum of such lines (CentTotals), so
// that a document's HT and tax always add up to its TTC, on screen, on paper and in the books.
struct CentLine {
  double ht = 0;
  double tax = 0;
  double ttc = 0;
};

// A double as it is written, the shortest text that reads back to it: digits × 10^exponent, with
// at most 17 significant digits (1.115 is 1115 × 10^-3, 1e-7 is 1 × 10^-7).
struct WrittenDecimal {
  uint64_t digits = 0;
  int exponent = 0;
};

inline WrittenDecimal written_decimal(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v));
  WrittenDecimal w;
  bool after_dot = false;
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p == '.') {
      after_dot = true;
      continue;
    }
    w.digits = w.digits * 10 + static_cast<uint64_t>(*p - '0');
    if (after_dot) --w.exponent;
  }
  if (p < res.ptr) {
    int e = 0;
    std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, e);
    w.exponent += e;
  }
  return w;
}

// Whether a finite amount is written with at most two decimals (dinars and cents).
inline bool is_in_cents(double v) {
  if (!std::isfinite(v)) return false;
  WrittenDecimal w = written_decimal(v);
  while (w.exponent < 0 && w.digits % 10 == 0 && w.digits != 0) {
    w.digits /= 10;
    ++w.exponent;
  }
  return w.digits == 0 || w.exponent >= -2;
}

// The cents of a × b ÷ 10^shift worked out exactly on the two decimals as they are written,
// half away from zero: 3 × 1.115 is 3.345 and gives 3.35, where the binary product lies a hair
// below 3.345. A product of 1e15 or more, or one that is not finite, is answered as round2
// answers the binary product.
inline double round2_product(double a, double b, int shift = 0) {
  const double binary = a * b;
  if (!std::isfinite(binary) || std::fabs(binary) >= 1e15 || shift < 0 || shift > 4) return round2(binary);
  const WrittenDecimal x = written_decimal(a), y = written_decimal(b);
  unsigned __int128 product = static_cast<unsigned __int128>(x.digits) * y.digits;
  if (product == 0) return 0.0 * binary;
  // Cents: product × 10^scale. Scaled up, the product stays below 1e17 (the value is below 1e15).
  int scale = x.exponent + y.exponent - shift + 2;
  for (; scale > 0; --scale) product *= 10;
  unsigned __int128 cents = product;
  if (scale < 0) {
    // 10^39 exceeds the 128 bits; a product below 10^35 divided by 10^38 or more is under a half.
    if (scale < -38) return 0.0 * binary;
    unsigned __int128 divisor = 1;
    for (int i = 0; i < -scale; ++i) divisor *= 10;
    cents = product / divisor;
    if ((product % divisor) * 2 >= divisor) ++cents;
  }
  const double magnitude = static_cast<double>(static_cast<uint64_t>(cents)) / 100.0;
  return binary < 0 ? -magnitude : magnitude;
}

inline CentLine cent_line(double quantity, double unit_price, double tax_rate) {
  const double ht = round2_product(quantity, unit_price);
  const double tax = round2_product(ht, tax_rate, 2);
  return {ht, tax, round2(ht + tax)};
}

struct CentTotals {
  double ht = 0;
  double tax = 0;
  double ttc = 0;

  void add(const CentLine& line) {
    ht = round2(ht + line.ht);
    tax = round2(tax + line.tax);
    ttc = round2(ht + tax);
  }
};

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
