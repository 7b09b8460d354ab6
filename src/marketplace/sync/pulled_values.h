// Lenient reading of the JSON the marketplace server sends in a pull: a value of the wrong kind
// counts as absent, so one odd field takes its default instead of refusing the whole page.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "marketplace/sync/sync_values.h"

namespace orv::pulled {

// Typed members: absent, or present with another JSON type, give nothing.
std::optional<std::string> text_member(const Json& obj, std::string_view key);
std::optional<int64_t> integer_member(const Json& obj, std::string_view key);
std::optional<double> number_member(const Json& obj, std::string_view key);
// An amount: a JSON number as a double, anything else (a number written as a text included) 0.
double amount_member(const Json& obj, std::string_view key);
// Fails with kNotFiniteAmount when one of the values is an infinity or NaN: a record holding one
// is not stored, since every sum over its table would read null from then on.
inline constexpr std::string_view kNotFiniteAmount = "Montant non fini reçu du serveur";
Result<void> require_finite(std::initializer_list<double> amounts);
// The same over every number a received value holds, at any depth.
Result<void> require_finite_numbers(const Json& value);
// 1 only for the JSON value true.
bool true_member(const Json& obj, std::string_view key);

// An optional "+" or "-", then the digits 0-9 only, at least one, within the signed 64-bit range.
// Blanks, decimal points and overflow give nothing.
std::optional<int64_t> parse_decimal_id(std::string_view text);

// Strict readers for the values that overwrite stored data: absent and null give nothing; a
// number or an integer also taken from a decimal text ("1500.50", "12"); any other form fails with
// kWrongForm naming the key, so that the record is skipped and its stored values stay.
Result<std::optional<std::string>> strict_text(const Json& obj, std::string_view key);
Result<std::optional<double>> strict_number(const Json& obj, std::string_view key);
Result<std::optional<int64_t>> strict_integer(const Json& obj, std::string_view key);
// Every key of `keys` present in `obj` holds a text or null.
Result<void> require_texts(const Json& obj, std::initializer_list<std::string_view> keys);
std::string wrong_form(std::string_view key);

// A decimal number written as text: an optional "-", digits, and an optional "." with digits.
std::optional<double> parse_decimal_number(std::string_view text);

// A position in the server's change log (a page's `next_id`, an operation's `server_id`): a JSON
// integer, or a decimal text read as the number it writes. Absent and null give nothing; any other
// form is a reply the desktop cannot decode (unreadable_reply_text of the pull), since moving on without
// it would apply the same page at every run.
Result<std::optional<int64_t>> position_member(const Json& obj, std::string_view key);

}  // namespace orv::pulled
