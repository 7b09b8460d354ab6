// calculate_payroll for a shop of 200 active employees, half of them with adjustments for the
// month, through the command table to the JSON text of its answer (the whole run with every
// payslip and its lines). Two figures: the first calculation of a month, and a recalculation of
// the same draft run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

constexpr int kEmployees = 200;

Json payroll_args(std::string period) {
  Json adjustments = Json::array();
  for (int id = 1; id <= kEmployees; id += 2) {
    adjustments.push_back({{"employeeId", id},
                           {"variableAllowances", 1500 + id},
                           {"taxableBenefits", id % 3 == 0 ? 2000 : 0},
                           {"absences", id % 5 == 0 ? 1200.5 : 0},
                           {"otherDeductions", 300},
                           {"paymentMethod", id % 4 == 1 ? Json("cash") : Json(nullptr)}});
  }
  return {{"period", std::move(period)}, {"adjustments", std::move(adjustments)}};
}

void fill_employees(test::TestApp& app) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  auto r = (*conn)->exec(fmt::format(
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {}) "
      "INSERT INTO employees (first_name, last_name, nas, hire_date, position, contract_type, base_salary, "
      "fixed_allowances, bank_name, bank_account, payment_method) "
      "SELECT 'Prénom ' || x, 'Nom ' || x, 'NAS' || (100000 + x), '2020-01-01', 'Vendeur', 'cdi', "
      "25000 + (x * 733) % 120000, CASE WHEN x % 2 = 0 THEN 4000 ELSE 0 END, 'CPA', '00400' || x, 'bank' FROM seq;",
      kEmployees));
  if (!r) throw std::runtime_error(r.error());
}

void check(benchmark::State& state, const std::string& text) {
  if (!text.starts_with("{\"ok\":")) state.SkipWithError(text.substr(0, 200).c_str());
}

void BM_CalculatePayrollFirst200(benchmark::State& state) {
  test::TestApp app;
  fill_employees(app);
  int month = 0;
  for (auto _ : state) {
    // A month with no run yet at every iteration.
    state.PauseTiming();
    const Json args = payroll_args(fmt::format("{}-{:02d}", 2027 + month / 12, 1 + month % 12));
    ++month;
    state.ResumeTiming();
    std::string text = run_call_text(app.state(), "calculate_payroll", &args);
    check(state, text);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CalculatePayrollFirst200)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RecalculatePayrollDraft200(benchmark::State& state) {
  test::TestApp app;
  fill_employees(app);
  const Json args = payroll_args("2026-03");
  check(state, run_call_text(app.state(), "calculate_payroll", &args));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "calculate_payroll", &args);
    check(state, text);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RecalculatePayrollDraft200)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orv
