// Amounts, quantities and rates are doubles; every computed amount is brought to cents.
#pragma once

#include <cmath>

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

}  // namespace orv
