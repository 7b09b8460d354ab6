// Cents rounding, the bound on amounts and the local calendar texts.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <regex>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/money.h"

namespace orv {
namespace {

// The same table is in the front end's money test: both sides must round alike.
TEST(Money, Round2IsHalfAwayFromZeroOnTheWrittenDecimal) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {
      {0.125, 0.13},     {-0.125, -0.13}, {1.005, 1.01},    {-1.005, -1.01}, {2.675, 2.68},
      {1.015, 1.02},     {0.285, 0.29},   {19.999, 20.0},   {-0.004, -0.0},  {1234567.891, 1234567.89},
      {0.0, 0.0},        {2.5, 2.5},      {1.0049999, 1.0}, {8.345, 8.35},   {1e12 + 0.005, 1e12 + 0.01},
      {217.616, 217.62}, {99.999, 100.0}, {0.004999, 0.0},  {5e-324, 0.0},   {1.23e20, 1.23e20},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(round2(c.in), c.out) << c.in;
  EXPECT_TRUE(same_amount(10.0, 10.004));
  EXPECT_FALSE(same_amount(10.0, 10.006));
}

// One line's figures: HT in cents, tax in cents from that HT, TTC their sum; totals are the sums
// of the lines' rounded figures, so HT + tax is TTC to the cent whatever the lines.
TEST(Money, LinesAndTotalsAddUpToTheCent) {
  struct Case {
    double quantity, price, rate, ht, tax, ttc;
  };
  const Case cases[] = {
      {4, 54.404, 9, 217.62, 19.59, 237.21},
      {1, 1.005, 0, 1.01, 0, 1.01},
      {0.333, 10, 19, 3.33, 0.63, 3.96},
      {1, 0.125, 100, 0.13, 0.13, 0.26},
      {2, 12345.67, 19, 24691.34, 4691.35, 29382.69},
      {3, 0.335, 9, 1.01, 0.09, 1.10},
      {1, 1, 0.5, 1.0, 0.01, 1.01},
      {0.333, 2.999, 19, 1.0, 0.19, 1.19},
      // The binary products lie a hair below the half the written decimals reach.
      {3, 1.115, 9, 3.35, 0.30, 3.65},
      {7, 0.285, 19, 2.0, 0.38, 2.38},
      {5, 1.005, 0, 5.03, 0, 5.03},
      {7, 1.335, 19, 9.35, 1.78, 11.13},
  };
  for (const Case& c : cases) {
    const CentLine line = cent_line(c.quantity, c.price, c.rate);
    EXPECT_DOUBLE_EQ(line.ht, c.ht) << c.quantity << " x " << c.price << " @ " << c.rate;
    EXPECT_DOUBLE_EQ(line.tax, c.tax) << c.quantity << " x " << c.price << " @ " << c.rate;
    EXPECT_DOUBLE_EQ(line.ttc, c.ttc) << c.quantity << " x " << c.price << " @ " << c.rate;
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

// The same table is in the front end's money test.
TEST(Money, ProductsAreRoundedFromTheExactDecimalProduct) {
  struct Case {
    double a, b;
    int shift;
    double out;
  };
  const Case cases[] = {
      {3, 1.115, 0, 3.35},     {-3, 1.115, 0, -3.35},     {3, -2.675, 0, -8.03},  {0.5, 0.01, 0, 0.01},
      {0.001, 0.005, 0, 0.0},  {1e-7, 5e6, 0, 0.5},       {2e-9, 2.5e6, 0, 0.01}, {1e14, 5, 0, 5e14},
      {10.5, 19, 2, 2.0},      {0.30000000000000004, 1, 0, 0.3},                  {1.5e-20, 1e18, 0, 0.02},
      {1e15, 2, 0, 2e15},      {12345.67, 2, 0, 24691.34}, {0, 1.115, 0, 0.0},    {4.445, 1, 0, 4.45},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(round2_product(c.a, c.b, c.shift), c.out) << c.a << " x " << c.b << " / 10^" << c.shift;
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

}  // namespace
}  // namespace orv
