#include "core/clock.h"

#include <atomic>
#include <ctime>

namespace orv {
namespace {

std::string format_at(std::time_t instant, const char* pattern) {
  std::tm local{};
  localtime_r(&instant, &local);
  char text[32];
  size_t n = std::strftime(text, sizeof text, pattern, &local);
  return std::string(text, n);
}

std::atomic<std::time_t> g_test_clock{0};

std::string format_now(const char* pattern) { return format_at(clock_now(), pattern); }

bool digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int number(std::string_view text) {
  int n = 0;
  for (char c : text) n = n * 10 + (c - '0');
  return n;
}

// "YYYY-MM" with four and two digits and a month 01-12; the month's number, else 0.
int month_of(std::string_view text) {
  if (text.size() != 7 || text[4] != '-' || !digits(text.substr(0, 4)) || !digits(text.substr(5, 2))) return 0;
  const int month = number(text.substr(5, 2));
  return month >= 1 && month <= 12 ? month : 0;
}

}  // namespace

std::time_t clock_now() {
  const std::time_t set = g_test_clock.load(std::memory_order_relaxed);
  return set != 0 ? set : std::time(nullptr);
}

void set_test_clock(std::time_t instant) { g_test_clock.store(instant, std::memory_order_relaxed); }

std::string local_date_today() { return format_now("%Y-%m-%d"); }
std::string local_file_stamp() { return format_now("%Y%m%d-%H%M%S"); }
std::string local_period_today() { return format_now("%Y-%m"); }

std::string local_date_at(std::time_t instant) { return format_at(instant, "%Y-%m-%d"); }
std::string local_date_time_at(std::time_t instant) { return format_at(instant, "%Y-%m-%d %H:%M:%S"); }
std::string local_compact_date_at(std::time_t instant) { return format_at(instant, "%Y%m%d"); }

std::string utc_time_text(std::time_t instant) {
  std::tm utc{};
  gmtime_r(&instant, &utc);
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

bool is_calendar_period(std::string_view text) { return month_of(text) != 0; }

int days_in_month(std::string_view period) {
  const int month = month_of(period);
  if (month == 0) return 0;
  const int year = number(period.substr(0, 4));
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

bool is_calendar_date(std::string_view text) {
  if (text.size() != 10 || text[7] != '-' || !digits(text.substr(8, 2))) return false;
  const int last = days_in_month(text.substr(0, 7));
  const int day = number(text.substr(8, 2));
  return last != 0 && day >= 1 && day <= last;
}

Result<void> check_calendar_date(std::string_view text, std::string_view key) {
  if (!is_calendar_date(text)) return fail_fmt("Date invalide : {}", key);
  return {};
}

Result<void> check_not_after_today(std::string_view day) {
  if (day > local_date_today()) return fail("La date d'émission ne peut pas être postérieure à aujourd'hui.");
  return {};
}

}  // namespace orv
