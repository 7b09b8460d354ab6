// Cents rounding, the bound on amounts and the local calendar texts.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/json.h"
#include "core/money.h"

namespace orv {
namespace {

// One table of money_cases.json, the cases the front end's money test reads too: both sides must
// round alike. Each case is an array of numbers.
Json money_cases(const char* table) {
  std::ifstream in(std::string(ORVANTA_TESTS_DIR) + "/core/money_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  EXPECT_TRUE(parsed) << "money_cases.json: " << parsed.error();
  if (!parsed || !parsed->contains(table)) {
    ADD_FAILURE() << "money_cases.json has no table " << table;
    return Json::array();
  }
  return (*parsed)[table];
}

TEST(Money, Round2IsHalfAwayFromZeroOnTheWrittenDecimal) {
  for (const Json& c : money_cases("round_cents")) {
    EXPECT_DOUBLE_EQ(round2(c[0].get<double>()), c[1].get<double>()) << c.dump();
  }
  EXPECT_TRUE(same_amount(10.0, 10.004));
  EXPECT_FALSE(same_amount(10.0, 10.006));
}

// One line's figures: HT in cents, tax in cents from that HT, TTC their sum; totals are the sums
// of the lines' rounded figures, so HT + tax is TTC to the cent whatever the lines.
TEST(Money, LinesAndTotalsAddUpToTheCent) {
  // quantity, price, rate, HT, tax, TTC
  for (const char* table : {"lines", "lines_whose_binary_product_lies_below_the_half"}) {
    for (const Json& c : money_cases(table)) {
      const CentLine line = cent_line(c[0].get<double>(), c[1].get<double>(), c[2].get<double>());
      EXPECT_DOUBLE_EQ(line.ht, c[3].get<double>()) << c.dump();
      EXPECT_DOUBLE_EQ(line.tax, c[4].get<double>()) << c.dump();
      EXPECT_DOUBLE_EQ(line.ttc, c[5].get<double>()) << c.dump();
    }
  }
  CentTotals totals;
  for (int i = 0; i < 2; ++i) totals.add(cent_line(1, 12345.67, 19));
  EXPECT_DOUBLE_EQ(totals.ht, 24691.34);
  EXPECT_DOUBLE_EQ(totals.tax, 4691.36);
  EXPECT_DOUBLE_EQ(totals.ttc, 29382.70);
  CentTotals many;
  double cents_ht = 0;
  double cents_tax = 0;
  for (int i = 0; i < 1000; ++i) {
    const CentLine line = cent_line(0.333 * (i % 7 + 1), 0.001 * (i * 7919 % 100000), (i % 4) * 9.5);
    many.add(line);
    cents_ht += std::round(line.ht * 100);
    cents_tax += std::round(line.tax * 100);
  }
  EXPECT_DOUBLE_EQ(many.ht, cents_ht / 100);
  EXPECT_DOUBLE_EQ(many.tax, cents_tax / 100);
  EXPECT_DOUBLE_EQ(many.ttc, (cents_ht + cents_tax) / 100);
}

TEST(Money, ProductsAreRoundedFromTheExactDecimalProduct) {
  // a, b, shift, cents of a × b ÷ 10^shift
  for (const Json& c : money_cases("products")) {
    EXPECT_DOUBLE_EQ(round2_product(c[0].get<double>(), c[1].get<double>(), c[2].get<int>()), c[3].get<double>())
        << c.dump();
  }
  EXPECT_TRUE(std::isnan(round2_product(std::nan(""), 1)));
}

TEST(Money, AmountsAreBoundedAtTheLimitEitherWayAndComputedOnesOnlyFinite) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double v : {0.0, -0.0, 1e12, -1e12, 0.01}) {
    EXPECT_TRUE(within_amount_limit(v)) << v;
    EXPECT_TRUE(check_amount(v, "amount")) << v;
  }
  for (double v : {std::nextafter(1e12, inf), -std::nextafter(1e12, inf), 1e308, inf, -inf, std::nan("")}) {
    EXPECT_FALSE(within_amount_limit(v)) << v;
    EXPECT_EQ(check_amount(v, "unitCost").error(), "Montant hors limites : unitCost") << v;
  }
  EXPECT_TRUE(check_stored_amount(1e308, "totalTtc"));
  EXPECT_TRUE(check_stored_amount(-1e308, "totalTtc"));
  for (double v : {inf, -inf, std::nan("")}) {
    EXPECT_EQ(check_stored_amount(v, "totalTtc").error(), "Montant hors limites : totalTtc") << v;
  }
}

TEST(Clock, LocalTextsFollowTheTimeZone) {
  EXPECT_TRUE(std::regex_match(local_date_today(), std::regex(R"(\d{4}-\d{2}-\d{2})")));
  EXPECT_TRUE(std::regex_match(local_file_stamp(), std::regex(R"(\d{8}-\d{6})")));
  EXPECT_TRUE(std::regex_match(local_period_today(), std::regex(R"(\d{4}-\d{2})")));
  EXPECT_EQ(local_date_today().substr(0, 7), local_period_today());

  // Far east and far west of UTC are a day apart for most of the day; at least they never agree
  // with a shifted clock when the machine's own zone is pinned differently.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14
  tzset();
  std::string east = local_date_today();
  setenv("TZ", "Etc/GMT+12", 1);  // UTC-12
  tzset();
  std::string west = local_date_today();
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_NE(east, west);  // 26 hours apart: always different calendar days
}

// The texts at fixed instants in Algiers (UTC+1 all year), a day that ends in UTC an hour after it
// has ended there, and the calendar's months.
TEST(Clock, TextsAtAnInstantAndTheCalendarsMonths) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Africa/Algiers", 1);
  tzset();
  const std::time_t evening = 1766000000;      // 2025-12-17 19:33:20 UTC
  const std::time_t new_year = 1767223800;     // 2025-12-31 23:30:00 UTC
  EXPECT_EQ(local_date_at(evening), "2025-12-17");
  EXPECT_EQ(local_date_time_at(evening), "2025-12-17 20:33:20");
  EXPECT_EQ(local_compact_date_at(evening), "20251217");
  EXPECT_EQ(utc_time_text(evening), "2025-12-17T19:33:20Z");
  EXPECT_EQ(local_date_at(new_year), "2026-01-01");
  EXPECT_EQ(local_date_time_at(new_year), "2026-01-01 00:30:00");
  EXPECT_EQ(utc_time_text(new_year), "2025-12-31T23:30:00Z");
  set_test_clock(new_year);
  EXPECT_EQ(local_date_today(), "2026-01-01");
  EXPECT_EQ(local_period_today(), "2026-01");
  EXPECT_EQ(local_file_stamp(), "20260101-003000");
  set_test_clock(0);
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  const std::pair<const char*, int> months[] = {{"2026-01", 31}, {"2026-02", 28}, {"2024-02", 29}, {"2000-02", 29},
                                                {"1900-02", 28}, {"2026-04", 30}, {"2026-12", 31}, {"2026-13", 0},
                                                {"2026-1", 0},   {"+026-01", 0},  {"2026-+1", 0}, {"", 0}};
  for (const auto& [month, days] : months) EXPECT_EQ(days_in_month(month), days) << month;
  for (const char* day : {"2024-02-29", "0005-03-01", "2026-12-31"}) {
    const auto parsed = calendar_day(day);
    ASSERT_TRUE(parsed) << day;
    EXPECT_EQ(calendar_date_text(*parsed), day);
  }
  EXPECT_EQ(calendar_date_text(*calendar_day("2026-12-31") + std::chrono::days(1)), "2027-01-01");
  EXPECT_FALSE(calendar_day("2026-02-29"));
}

}  // namespace
}  // namespace orv
