// The payroll arithmetic without a database: the monthly IRG, the brackets text, and the amounts
// and lines of one payslip. The IRG follows the legal monthly rule (abatement on the tax, between
// its floor and its cap, the taxable pay rounded down to the ten dinars); the worked figures of an
// earlier rule, which took the abatement off the taxable pay, no longer hold and are replaced
// here by figures computed by hand from the legal scale.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/money.h"
#include "hr/irg.h"
#include "hr/payroll_calculation.h"
#include "hr_test_util.h"

namespace orv {
namespace {

using ::testing::StartsWith;

PayrollSettings seed_settings() {
  return PayrollSettings{.id = 1,
                         .effective_from = "2026-01",
                         .cnas_employee_rate = 9,
                         .cnas_employer_rate = 26,
                         .irg_exemption_threshold = 30000,
                         .irg_special_threshold = 35000,
                         .irg_abatement_rate = 40,
                         .irg_brackets_json = test::kSeedBrackets};
}

struct IrgCase {
  const char* what;
  double gross;
  double cnas;
  double abatement;
  const char* brackets;  // null: the seed list
  double irg;
};

TEST(ComputeIrg, WorkedFiguresAndThresholds) {
  const std::vector<IrgCase> cases = {
      // 36,400 taxable: 16,400 × 23 % = 3,772; 40 % is 1,508.80, capped at 1,500.
      {"40000 a month", 40000, 3600, 40, nullptr, 2272},
      // 91,000 taxable: 4,600 + 10,800 + 3,300 = 18,700, less the cap.
      {"100000 a month", 100000, 9000, 40, nullptr, 17200},
      {"30000: under the exemption", 30000, 2700, 40, nullptr, 0},
      // 34,580 taxable: 3,353.40 − 1,341.36 = 2,012.04, smoothed × 137/51 − 3,490.625.
      {"38000: smoothed", 38000, 3420, 40, nullptr, 1914.27},
      // A rate of 0 still takes the floor of 1,000 off the tax.
      {"38000 with an abatement rate of 0", 38000, 3420, 0, nullptr, 2831.25},
      // Both thresholds see the pay brought down to the tens. Up to 30,009.99 the scale would see
      // 30,000, which is exempt.
      {"one cent above the exemption", 30000.01, 0, 40, nullptr, 0},
      {"the last cent before the next ten", 30009.99, 0, 40, nullptr, 0},
      // 10,010 × 23 % = 2,302.30, less the floor of 1,000: 1,302.30 × 137 ÷ 51 − 3,490.625.
      {"the first taxed ten", 30010, 0, 40, nullptr, 7.71},
      // 34,990: 14,990 × 23 % = 3,447.70 less 40 % (1,379.08) = 2,068.62, smoothed.
      {"the last ten below the special threshold", 34999.99, 0, 40, nullptr, 2066.26},
      // 15,000 × 23 % = 3,450 less 1,380: at the threshold itself there is no smoothing.
      {"taxed at exactly the special threshold", 35000, 0, 40, nullptr, 2070},
      {"one cent above the special threshold", 35000.01, 0, 40, nullptr, 2070},
      {"within the ten of the special threshold", 35009.99, 0, 40, nullptr, 2070},
      // 15,010 × 23 % = 3,452.30 less 1,380.92.
      {"the next ten above it", 35010, 0, 40, nullptr, 2071.38},
      // The scale sees 40,000: the 9.99 above the last ten dinars are not taxed.
      {"rounded down to the ten dinars", 40009.99, 0, 40, nullptr, 3100},
      // 910,000 taxable: 4,600 + 10,800 + 24,000 + 52,800 + 206,500, less the cap.
      {"the open top bracket", 1000000, 90000, 40, nullptr, 297200},
      // The part above the last bound is not taxed when the list has no open top.
      {"no open top", 100000, 9000, 40, R"([{"upTo":240000,"rate":0},{"upTo":480000,"rate":23}])", 3100},
      // Walked as listed: the second bound lies below the first, so its slice is empty and the
      // open bracket starts again from 240000.
      {"unsorted brackets", 100000, 9000, 40,
       R"([{"upTo":480000,"rate":23},{"upTo":240000,"rate":0},{"upTo":null,"rate":35}])", 32550},
      {"a bracket without upTo is open", 100000, 9000, 40, R"([{"rate":10}])", 7600},
      {"brackets as arrays", 100000, 9000, 40, R"([[240000,0],[null,23]])", 14830},
      {"an empty list taxes nothing", 100000, 9000, 40, "[]", 0},
      // The CNAS is larger than the gross: nothing is taxable.
      {"cnas above gross", 1000, 5000, 40, nullptr, 0},
  };
  for (const IrgCase& c : cases) {
    PayrollSettings s = seed_settings();
    s.irg_abatement_rate = c.abatement;
    if (c.brackets) s.irg_brackets_json = c.brackets;
    auto irg = compute_irg(c.gross, c.cnas, s);
    ASSERT_TRUE(irg) << c.what << ": " << irg.error();
    EXPECT_EQ(*irg, c.irg) << c.what;
  }
}

TEST(ComputeIrg, TheAbatementFloorAndCapAreThoseOfTheSettings) {
  struct Case {
    const char* what;
    double taxable, floor, cap, special, irg;
  };
  const std::vector<Case> cases = {
      // Without smoothing: 2,000 × 23 % = 460 is less than the floor, nothing is owed.
      {"a tax below the floor", 22000, 1000, 1500, 0, 0},
      // 3,772 at 40 % is 1,508.80: within a floor of 1,200 and a cap of 2,000.
      {"between floor and cap", 36400, 1200, 2000, 0, 2263.2},
      {"a higher cap", 91000, 1000, 2000, 35000, 16700},
      {"no floor and no real cap: 40 % of the tax", 91000, 0, 1e9, 35000, 11220},
      {"a floor above 40 % of the tax", 36400, 1600, 2000, 0, 2172},
  };
  for (const Case& c : cases) {
    PayrollSettings s = seed_settings();
    s.irg_exemption_threshold = 0;
    s.irg_special_threshold = c.special;
    s.irg_abatement_floor = c.floor;
    s.irg_abatement_cap = c.cap;
    auto irg = compute_irg(c.taxable, 0, s);
    ASSERT_TRUE(irg) << c.what << ": " << irg.error();
    EXPECT_EQ(*irg, c.irg) << c.what;
  }
}

TEST(ComputeIrg, AnUnreadableListFailsOnlyTaxedSalaries) {
  PayrollSettings s = seed_settings();
  s.irg_brackets_json = "";
  // Exactly at the exemption threshold: the list is never read.
  auto at_threshold = compute_irg(32700, 2700, s);
  ASSERT_TRUE(at_threshold) << at_threshold.error();
  EXPECT_EQ(*at_threshold, 0);
  // 30,009.99 taxable is brought down to 30,000: still exempt, the list still unread.
  auto within_ten = compute_irg(32709.99, 2700, s);
  ASSERT_TRUE(within_ten) << within_ten.error();
  EXPECT_EQ(*within_ten, 0);
  auto above = compute_irg(32710, 2700, s);
  ASSERT_FALSE(above);
  EXPECT_THAT(above.error(), StartsWith("Barème IRG invalide : "));
}

TEST(ParseIrgBrackets, ShapesAndReasons) {
  auto seed = parse_irg_brackets(test::kSeedBrackets);
  ASSERT_TRUE(seed) << seed.error();
  ASSERT_EQ(seed->size(), 6u);
  EXPECT_EQ((*seed)[1].up_to, 480000);
  EXPECT_EQ((*seed)[1].rate, 23);
  EXPECT_FALSE((*seed)[5].up_to.has_value());

  auto spaced = parse_irg_brackets(" [ {\"upTo\": 5, \"rate\": 1, \"note\": \"x\"} ]\n");
  ASSERT_TRUE(spaced) << spaced.error();
  EXPECT_EQ(spaced->size(), 1u);

  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"([{"upTo":1}])", "Barème IRG invalide : missing field `rate`"},
      {R"([{"rate":1,"rate":2}])", "Barème IRG invalide : duplicate field `rate`"},
      {"[[1]]", "Barème IRG invalide : invalid length 1, expected struct IrgBracket with 2 elements"},
      {"[[1,2,3]]", "Barème IRG invalide : invalid length 3, expected fewer elements in array"},
      {"[5]", "Barème IRG invalide : invalid type: integer `5`, expected struct IrgBracket"},
      {R"({"rate":1})", "Barème IRG invalide : invalid type: map, expected a sequence"},
      {R"([{"upTo":"240000","rate":0}])", "Barème IRG invalide : invalid type: string \"240000\", expected f64"},
  };
  for (const auto& [text, reason] : refused) {
    auto r = parse_irg_brackets(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), reason) << text;
  }
  for (const char* broken : {"", "[", "[] []", "[{}", "nul"}) {
    auto r = parse_irg_brackets(broken);
    ASSERT_FALSE(r) << broken;
    EXPECT_THAT(r.error(), StartsWith("Barème IRG invalide : ")) << broken;
  }
}

struct Line {
  int64_t position;
  double amount;
  bool operator==(const Line&) const = default;
};

std::vector<Line> lines_of(const PayslipFigures& f) {
  std::vector<Line> out;
  for (const PayslipLine& l : f.lines) out.push_back({l.position, l.amount});
  return out;
}

void PrintTo(const Line& l, std::ostream* os) { *os << "{" << l.position << ", " << l.amount << "}"; }

Employee employee(double base, double fixed = 0) {
  Employee e;
  e.id = 7;
  e.base_salary = base;
  e.fixed_allowances = fixed;
  e.payment_method = "bank";
  return e;
}

struct PayslipCase {
  const char* what;
  Employee employee;
  std::optional<PayrollAdjustment> adjustment;
  double cnas_rate;
  double gross, cnas, irg, net, other;
  std::vector<Line> lines;
  DaysEmployed employed{};
};

TEST(ComputePayslip, WorkedFigures) {
  const std::vector<PayslipCase> cases = {
      {"40000", employee(40000), std::nullopt, 9, 40000, 3600, 2272, 34128, 0, {{1, 40000}, {6, 3600}, {7, 2272}}},
      {"100000", employee(100000), std::nullopt, 9, 100000, 9000, 17200, 73800, 0, {{1, 100000}, {6, 9000}, {7, 17200}}},
      {"30000", employee(30000), std::nullopt, 9, 30000, 2700, 0, 27300, 0, {{1, 30000}, {6, 2700}}},
      {"38000", employee(38000), std::nullopt, 9, 38000, 3420, 1914.27, 32665.73, 0,
       {{1, 38000}, {6, 3420}, {7, 1914.27}}},
      {"all eight lines",
       employee(50000, 5000),
       PayrollAdjustment{7, 2000, 1000, 3000, 500, std::nullopt},
       9,
       55000,
       4950,
       5813.5,
       43736.5,
       500,
       {{1, 50000}, {2, 5000}, {3, 2000}, {4, 1000}, {5, 3000}, {6, 4950}, {7, 5813.5}, {8, 500}}},
      {"absences above the pay",
       employee(20000),
       PayrollAdjustment{7, 0, 0, 25000, 0, std::nullopt},
       9,
       0,
       0,
       0,
       0,
       0,
       {{1, 20000}, {5, 25000}, {6, 0}}},
      {"other deductions above the net",
       employee(30000),
       PayrollAdjustment{7, 0, 0, 0, 50000, std::nullopt},
       9,
       30000,
       2700,
       0,
       0,
       50000,
       {{1, 30000}, {6, 2700}, {8, 50000}}},
      // Hired on the 20th of a 31-day month: base and fixed allowances both for 12 days,
      // 65,100 × 12 ÷ 31 = 25,200; the 39,900 not paid are shown as absences.
      {"a mid-month hire with fixed allowances",
       employee(62000, 3100),
       std::nullopt,
       9,
       25200,
       2268,
       0,
       22932,
       0,
       {{1, 62000}, {2, 3100}, {5, 39900}, {6, 2268}},
       DaysEmployed{12, 31}},
      // 12.5 × 1 ÷ 100 is exactly 0.125: the half cent goes away from zero.
      {"a half-cent tie in the CNAS", employee(12.5), std::nullopt, 1, 12.5, 0.13, 0, 12.37, 0, {{1, 12.5}, {6, 0.13}}},
      // Amounts taken from the record or the input are not rounded; only CNAS and IRG lines are.
      {"stored amounts kept as they are",
       employee(1000.004, 0.006),
       PayrollAdjustment{7, 0.001, 0, 0, 0.333, "cash"},
       9,
       1000.01,
       90,
       0,
       909.68,
       0.333,
       {{1, 1000.004}, {2, 0.006}, {3, 0.001}, {6, 90}, {8, 0.333}}},
  };
  for (const PayslipCase& c : cases) {
    PayrollSettings s = seed_settings();
    s.cnas_employee_rate = c.cnas_rate;
    auto f = compute_payslip(c.employee, c.adjustment ? &*c.adjustment : nullptr, s, c.employed);
    ASSERT_TRUE(f) << c.what << ": " << f.error();
    EXPECT_EQ(f->gross, c.gross) << c.what;
    EXPECT_EQ(f->cnas, c.cnas) << c.what;
    EXPECT_EQ(f->irg, c.irg) << c.what;
    EXPECT_EQ(f->net, c.net) << c.what;
    EXPECT_EQ(f->other_deductions, c.other) << c.what;
    EXPECT_EQ(lines_of(*f), c.lines) << c.what;
  }
}

TEST(ComputePayslip, LinesCarryTheirLabelsAndTypes) {
  const PayrollAdjustment adj{7, 2000, 1000, 3000, 500, std::nullopt};
  auto f = compute_payslip(employee(50000, 5000), &adj, seed_settings());
  ASSERT_TRUE(f) << f.error();
  std::vector<std::string> shown;
  for (const PayslipLine& l : f->lines) shown.push_back(l.line_type + " " + l.label);
  EXPECT_EQ(shown,
            (std::vector<std::string>{"earning Salaire de base", "earning Primes et indemnités fixes",
                                      "earning Primes variables", "earning Avantages imposables", "deduction Absences",
                                      "deduction CNAS salariale", "deduction IRG", "deduction Autres retenues"}));
}

TEST(ComputePayslip, PaymentMethodAndRefusedAdjustments) {
  const PayrollSettings s = seed_settings();
  const Employee e = employee(40000);
  EXPECT_EQ(compute_payslip(e, nullptr, s)->payment_method, "bank");
  const PayrollAdjustment no_method{7, 0, 0, 0, 0, std::nullopt};
  EXPECT_EQ(compute_payslip(e, &no_method, s)->payment_method, "bank");
  const PayrollAdjustment empty_method{7, 0, 0, 0, 0, ""};
  EXPECT_EQ(compute_payslip(e, &empty_method, s)->payment_method, "");
  Employee without = e;
  without.payment_method.reset();
  EXPECT_EQ(compute_payslip(without, nullptr, s)->payment_method, std::nullopt);

  const double inf = std::numeric_limits<double>::infinity();
  for (const PayrollAdjustment& bad : {PayrollAdjustment{7, -1, 0, 0, 0, {}}, PayrollAdjustment{7, 0, -0.01, 0, 0, {}},
                                       PayrollAdjustment{7, 0, 0, -5, 0, {}}, PayrollAdjustment{7, 0, 0, 0, -1, {}},
                                       PayrollAdjustment{7, inf, 0, 0, 0, {}}}) {
    auto f = compute_payslip(e, &bad, s);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "Les ajustements de paie doivent être positifs.");
  }
  const PayrollAdjustment negative_zero{7, -0.0, -0.0, -0.0, -0.0, {}};
  EXPECT_TRUE(compute_payslip(e, &negative_zero, s));
}

// The published monthly rule, written out here on its own so that the program is checked against
// it and not against itself: the monthly scale, the abatement of 40 % of the tax between 1,000 and
// 1,500 DZD, nothing up to 30,000 DZD taxable and the smoothing below 35,000 DZD, both thresholds
// on the pay brought down to the ten dinars.
double legal_monthly_irg(double taxable) {
  const double base = std::floor(taxable / 10) * 10;
  if (base <= 30000) return 0;
  const std::vector<std::pair<double, double>> scale = {{20000, 0},   {40000, 23},  {80000, 27},
                                                        {160000, 30}, {320000, 33}, {1e300, 35}};
  double tax = 0;
  double from = 0;
  for (const auto& [to, rate] : scale) {
    if (base > from) tax += (std::min(base, to) - from) * rate / 100;
    from = to;
  }
  const double abatement = std::clamp(tax * 0.4, 1000.0, 1500.0);
  double irg = std::max(tax - abatement, 0.0);
  if (base < 35000) irg = irg * 137 / 51 - 27925.0 / 8;
  return round2(std::max(irg, 0.0));
}

TEST(ComputePayslip, SalariesByTheLegalRule) {
  struct Case {
    const char* what;
    double base;
    double bonus;
    DaysEmployed employed;
    double gross;  // by hand: base × days ÷ days of the month, plus the bonus
  };
  const std::vector<Case> cases = {
      {"30000", 30000, 0, {}, 30000},
      {"30001", 30001, 0, {}, 30001},
      {"34000", 34000, 0, {}, 34000},
      {"35000", 35000, 0, {}, 35000},
      {"35001", 35001, 0, {}, 35001},
      {"just under 30000 taxable", 32967.03, 0, {}, 32967.03},
      {"just over 30000 taxable", 32967.04, 0, {}, 32967.04},
      {"35000 taxable", 38461.54, 0, {}, 38461.54},
      {"just over 35000 taxable", 38461.55, 0, {}, 38461.55},
      {"38000", 38000, 0, {}, 38000},
      {"40000", 40000, 0, {}, 40000},
      {"50000 with a bonus", 50000, 7500, {}, 57500},
      {"80000", 80000, 0, {}, 80000},
      {"100000", 100000, 0, {}, 100000},
      {"160000", 160000, 0, {}, 160000},
      {"250000", 250000, 0, {}, 250000},
      {"500000", 500000, 0, {}, 500000},
      {"half of a 30-day month", 80000, 0, {15, 30}, 40000},
      {"12 days of 31", 62000, 0, {12, 31}, 24000},
      // 36,400 taxable at the 23 % rate; the bonus takes it to 45,500, into the 27 % bracket.
      {"a bonus that crosses a bracket", 40000, 10000, {}, 50000},
  };
  for (const Case& c : cases) {
    const PayrollAdjustment adj{7, c.bonus, 0, 0, 0, std::nullopt};
    auto f = compute_payslip(employee(c.base), &adj, seed_settings(), c.employed);
    ASSERT_TRUE(f) << c.what << ": " << f.error();
    const double cnas = round2(c.gross * 0.09);
    const double taxable = round2(c.gross - cnas);
    const double irg = legal_monthly_irg(taxable);
    EXPECT_EQ(f->gross, c.gross) << c.what;
    EXPECT_EQ(f->cnas, cnas) << c.what;
    EXPECT_EQ(round2(f->gross - f->cnas), taxable) << c.what;
    EXPECT_EQ(f->irg, irg) << c.what << " (taxable " << taxable << ")";
    EXPECT_EQ(f->net, round2(c.gross - cnas - irg)) << c.what;
  }
  // The three figures worked by hand from the published rule.
  const PayrollSettings s = seed_settings();
  EXPECT_EQ(compute_payslip(employee(40000), nullptr, s)->irg, 2272);
  EXPECT_EQ(compute_payslip(employee(100000), nullptr, s)->irg, 17200);
  EXPECT_EQ(compute_payslip(employee(34000), nullptr, s)->irg, 564.9);
}

TEST(DaysEmployed, FromTheHireDateToTheMonthsEnd) {
  struct Case {
    const char* hire_date;
    const char* period;
    std::optional<std::pair<int, int>> days;  // null: not paid in the period
  };
  const std::vector<Case> cases = {
      {"2024-03-01", "2026-12", std::pair{31, 31}},
      {"2026-11-30", "2026-12", std::pair{31, 31}},
      {"2026-12-01", "2026-12", std::pair{31, 31}},
      {"2026-12-20", "2026-12", std::pair{12, 31}},
      {"2026-12-31", "2026-12", std::pair{1, 31}},
      {"2028-02-15", "2028-02", std::pair{15, 29}},
      {"2027-02-15", "2027-02", std::pair{14, 28}},
      {"2027-01-01", "2026-12", std::nullopt},
      {"2027-03-01", "2026-06", std::nullopt},
      // A date that is not a calendar day cannot place the hire: the month is paid whole.
      {"01/03/2027", "2026-12", std::pair{31, 31}},
      {"2026-12-32", "2026-12", std::pair{31, 31}},
  };
  for (const Case& c : cases) {
    const auto got = days_employed(c.hire_date, c.period);
    ASSERT_EQ(got.has_value(), c.days.has_value()) << c.hire_date << " " << c.period;
    if (got) {
      EXPECT_EQ(std::pair(got->days, got->of), *c.days) << c.hire_date << " " << c.period;
    }
  }
}

}  // namespace
}  // namespace orv
