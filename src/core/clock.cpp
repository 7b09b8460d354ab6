/*
 * Turns instants into local or UTC text, and reads months and days back from text under strict
 * rules. The texts for now and today take their instant from clock_now(), so one shared atomic
 * moves them together. Parsing is layered: digits_number serves calendar_month, which calendar_day
 * builds on, and each gives an empty optional for bad text. The two check functions turn a refusal
 * into a message.
 */
#include "core/clock.h"

#include <atomic>
#include <charconv>

#include <fmt/chrono.h>

namespace orv {
namespace {

// Zero means no test instant is set, so the epoch itself cannot be used as one.
std::atomic<std::time_t> g_test_clock{0};

// The number written with exactly the digits of `text`, else nothing.
std::optional<unsigned> digits_number(std::string_view text) {
  unsigned n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first non-digit, so "1a" would read as 1 without the end test. An
  // unsigned target also refuses "-1".
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// "YYYY-MM" with four and two digits and a month 01-12.
std::optional<std::chrono::year_month> calendar_month(std::string_view text) {
  // The length is tested first so that text[4] is in range.
  if (text.size() != 7 || text[4] != '-') return std::nullopt;
  const auto year = digits_number(text.substr(0, 4));
  const auto month = digits_number(text.substr(5, 2));
  if (!year || !month) return std::nullopt;
  const std::chrono::year_month ym{std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month)};
  if (!ym.ok()) return std::nullopt;
  return ym;
}

}  // namespace

std::time_t clock_now() {
  // Loaded once, so the value tested is the value returned.
  const std::time_t set = g_test_clock.load(std::memory_order_relaxed);
  return set != 0 ? set : std::time(nullptr);
}

void set_test_clock(std::time_t instant) { g_test_clock.store(instant, std::memory_order_relaxed); }

std::string local_date_today() { return local_date_at(clock_now()); }
std::string local_file_stamp() { return fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(clock_now())); }
std::string local_period_today() { return fmt::format("{:%Y-%m}", fmt::localtime(clock_now())); }

std::string local_date_at(std::time_t instant) { return fmt::format("{:%Y-%m-%d}", fmt::localtime(instant)); }
std::string local_date_time_at(std::time_t instant) {
  return fmt::format("{:%Y-%m-%d %H:%M:%S}", fmt::localtime(instant));
}
std::string local_compact_date_at(std::time_t instant) { return fmt::format("{:%Y%m%d}", fmt::localtime(instant)); }

std::string utc_time_text(std::time_t instant) { return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(instant)); }

bool is_calendar_period(std::string_view text) { return calendar_month(text).has_value(); }

int days_in_month(std::string_view period) {
  const auto month = calendar_month(period);
  if (!month) return 0;
  // For example, "2024-02" gives 29 and "2023-02" gives 28.
  return static_cast<int>(static_cast<unsigned>((*month / std::chrono::last).day()));
}

std::optional<std::chrono::sys_days> calendar_day(std::string_view text) {
  if (text.size() != 10 || text[7] != '-') return std::nullopt;
  const auto month = calendar_month(text.substr(0, 7));
  const auto day = digits_number(text.substr(8, 2));
  if (!month || !day) return std::nullopt;
  const std::chrono::year_month_day date = *month / std::chrono::day(*day);
  // Needed before the conversion, because sys_days would carry "2023-02-30" over to 2 March.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

std::string calendar_date_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

bool is_calendar_date(std::string_view text) { return calendar_day(text).has_value(); }

Result<void> check_calendar_date(std::string_view text, std::string_view key) {
  if (!is_calendar_date(text)) return fail_fmt("Date invalide : {}", key);
  return {};
}

Result<void> check_not_after_today(std::string_view day) {
  // Compares as text, which matches date order only for zero-padded YYYY-MM-DD; the form is not
  // checked here. Today itself passes.
  if (day > local_date_today()) return fail("La date d'émission ne peut pas être postérieure à aujourd'hui.");
  return {};
}

}  // namespace orv
