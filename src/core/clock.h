// Local calendar texts. Stored time stamps are SQLite's datetime('now') (UTC); these are for what
// the shop sees as "today" and for file names. Days are std::chrono's calendar; texts are fmt's
// chrono formatting, the machine's time zone read through fmt::localtime (the standard library of
// the build has no time-zone database).
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// The instant "now" is read from: the machine's clock, unless a test has set its own.
std::time_t clock_now();
// For tests that live through days and years (a month closed, a year ended): every text below
// and clock_now() read this instant until it is set back to 0, the machine's clock.
void set_test_clock(std::time_t instant);

// Today in the machine's time zone, "YYYY-MM-DD".
std::string local_date_today();

// Now in the machine's time zone, "%Y%m%d-%H%M%S" (backup and safety-copy names).
std::string local_file_stamp();

// The current period in the machine's time zone, "YYYY-MM".
std::string local_period_today();

// The shop's calendar date ("YYYY-MM-DD") and clock time ("YYYY-MM-DD HH:MM:SS") at an instant, in
// the machine's time zone: what a record made at that instant is dated. Callers that date several
// rows take the instant once, so a sale made at midnight carries one date throughout.
std::string local_date_at(std::time_t instant);
std::string local_date_time_at(std::time_t instant);
// "YYYYMMDD" at an instant (sale numbers).
std::string local_compact_date_at(std::time_t instant);
// An instant in UTC as ISO 8601 text, "YYYY-MM-DDTHH:MM:SSZ", as the front end reads instants.
std::string utc_time_text(std::time_t instant);

// A real calendar day written YYYY-MM-DD (month 01-12, the month's own number of days, leap years).
bool is_calendar_date(std::string_view text);
// That day, nothing for a text that is not one.
std::optional<std::chrono::sys_days> calendar_day(std::string_view text);
// A day written YYYY-MM-DD.
std::string calendar_date_text(std::chrono::sys_days day);
// "Date invalide : {key}" unless `text` is such a day.
Result<void> check_calendar_date(std::string_view text, std::string_view key);
// "La date d'émission ne peut pas être postérieure à aujourd'hui." for a day to come: no document
// and no movement of goods is dated ahead of the shop's calendar.
Result<void> check_not_after_today(std::string_view day);
// A month written YYYY-MM, month 01-12.
bool is_calendar_period(std::string_view text);
// The number of days of a "YYYY-MM" month (leap years counted), 0 when the text is not one.
int days_in_month(std::string_view period);

}  // namespace orv
