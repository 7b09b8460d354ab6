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

TEST(Money, Round2IsHalfAwayFromZeroOnTheScaledValue) {
  struct Case {
    double in, out;
  };
  const Case cases[] = {
      {0.125, 0.13},  {-0.125, -0.13}, {1.005, 1.0},  // 1.005 is 1.00499… as a double
      {19.999, 20.0}, {-0.004, -0.0},  {1234567.891, 1234567.89},
      {0.0, 0.0},     {2.5, 2.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(round2(c.in), c.out) << c.in;
  EXPECT_TRUE(same_amount(10.0, 10.004));
  EXPECT_FALSE(same_amount(10.0, 10.006));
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
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  EXPECT_NE(east, west);  // 26 hours apart: always different calendar days
}

}  // namespace
}  // namespace orv
