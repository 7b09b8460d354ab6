// The payroll arithmetic without a database: the monthly IRG, the brackets text, and the amounts
// and lines of one payslip, on the shop's worked figures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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
      {"40000 a month", 40000, 3600, 40, nullptr, 423.2},
      {"100000 a month", 100000, 9000, 40, nullptr, 8542},
      {"30000: under the exemption", 30000, 2700, 40, nullptr, 0},
      {"38000: the reduced formula ends below 0", 38000, 3420, 40, nullptr, 0},
      {"38000 without abatement", 38000, 3420, 0, nullptr, 5517.53},
      {"taxed at exactly the special threshold", 35000, 0, 40, nullptr, 0},
      // One cent above the special threshold the full monthly tax applies at once.
      {"one cent above the special threshold", 35000.01, 0, 40, nullptr, 230},
      {"the open top bracket", 1000000, 90000, 40, nullptr, 171300},
      // The part above the last bound is not taxed when the list has no open top.
      {"no open top", 100000, 9000, 40, R"([{"upTo":240000,"rate":0},{"upTo":480000,"rate":23}])", 4600},
      // Walked as listed: the second bound lies below the first, so its slice is empty and the
      // open bracket starts again from 240000.
      {"unsorted brackets", 100000, 9000, 40,
       R"([{"upTo":480000,"rate":23},{"upTo":240000,"rate":0},{"upTo":null,"rate":35}])", 21310},
      {"a bracket without upTo is open", 100000, 9000, 40, R"([{"rate":10}])", 5460},
      {"brackets as arrays", 100000, 9000, 40, R"([[240000,0],[null,23]])", 7958},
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

TEST(ComputeIrg, AnUnreadableListFailsOnlyTaxedSalaries) {
  PayrollSettings s = seed_settings();
  s.irg_brackets_json = "";
  // Exactly at the exemption threshold: the list is never read.
  auto at_threshold = compute_irg(32700, 2700, s);
  ASSERT_TRUE(at_threshold) << at_threshold.error();
  EXPECT_EQ(*at_threshold, 0);
  auto above = compute_irg(32700.01, 2700, s);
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
};

TEST(ComputePayslip, WorkedFigures) {
  const std::vector<PayslipCase> cases = {
      {"40000", employee(40000), std::nullopt, 9, 40000, 3600, 423.2, 35976.8, 0, {{1, 40000}, {6, 3600}, {7, 423.2}}},
      {"100000", employee(100000), std::nullopt, 9, 100000, 9000, 8542, 82458, 0, {{1, 100000}, {6, 9000}, {7, 8542}}},
      {"30000", employee(30000), std::nullopt, 9, 30000, 2700, 0, 27300, 0, {{1, 30000}, {6, 2700}}},
      {"38000", employee(38000), std::nullopt, 9, 38000, 3420, 0, 34580, 0, {{1, 38000}, {6, 3420}}},
      {"all eight lines",
       employee(50000, 5000),
       PayrollAdjustment{7, 2000, 1000, 3000, 500, std::nullopt},
       9,
       55000,
       4950,
       2306.9,
       47243.1,
       500,
       {{1, 50000}, {2, 5000}, {3, 2000}, {4, 1000}, {5, 3000}, {6, 4950}, {7, 2306.9}, {8, 500}}},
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
    auto f = compute_payslip(c.employee, c.adjustment ? &*c.adjustment : nullptr, s);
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

}  // namespace
}  // namespace orv
