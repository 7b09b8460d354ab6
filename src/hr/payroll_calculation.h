// The monthly payroll: calculating the draft run of a period and validating it.
//
// A calculation takes the settings in force at the period, every active employee hired by the
// period's last day and the month's adjustments, and writes one payslip with its lines per such
// employee, then the run's totals (raw sums over every payslip of the run). Someone hired during
// the month is paid the base salary for the days from the hire date to the month's end. While the
// run is a draft it may be recalculated any number of times: payslips keep their ids, their lines
// are rewritten, and the payslips of employees no longer active or not employed in the period go.
// Validation freezes the run and its payslips for good.
//
// Every write of one calculation shares one transaction, and so do the two updates of a
// validation: a calculation that fails part-way leaves the run, its snapshot, payslips, lines and
// totals exactly as they were (and a first calculation that fails leaves no run).
//
// Nothing here posts to accounting or records a payment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "hr/employees.h"
#include "hr/payroll_runs.h"
#include "hr/payroll_settings.h"

namespace orv {

struct DbState;

// The month's variable elements of one employee's pay, as entered on the payroll screen.
struct PayrollAdjustment {
  int64_t employee_id = 0;
  double variable_allowances = 0;
  double taxable_benefits = 0;
  double absences = 0;
  double other_deductions = 0;
  // Given (an empty text included): this month's payslip is paid this way instead of the
  // employee's usual way.
  std::optional<std::string> payment_method;

  static constexpr std::string_view record_name = "PayrollAdjustment";
  static constexpr auto fields() {
    return std::tuple{field("employeeId", &PayrollAdjustment::employee_id),
                      field("variableAllowances", &PayrollAdjustment::variable_allowances),
                      field("taxableBenefits", &PayrollAdjustment::taxable_benefits),
                      field("absences", &PayrollAdjustment::absences),
                      field("otherDeductions", &PayrollAdjustment::other_deductions),
                      field("paymentMethod", &PayrollAdjustment::payment_method)};
  }
};

// The part of a month an employee is paid for: `days` of the month's `of` days.
struct DaysEmployed {
  int days = 1;
  int of = 1;
};

// The days of `period` ("YYYY-MM") from the hire date to the month's end; null when the hire date
// falls after the period. A hire date that is not a YYYY-MM-DD day counts as hired long before.
std::optional<DaysEmployed> days_employed(std::string_view hire_date, std::string_view period);

// One employee's payslip before it is written: the amounts, the payment method and the lines
// (without ids) in position order.
struct PayslipFigures {
  double gross = 0;
  double cnas = 0;
  double irg = 0;
  double other_deductions = 0;  // as given, never rounded
  double net = 0;
  std::optional<std::string> payment_method;
  std::vector<PayslipLine> lines;
};

// The arithmetic of one payslip; `adjustment` is null when the employee has none this month.
// Gross, CNAS, IRG and net are rounded to cents where the rules say, the other amounts kept as
// stored or given. For part of a month the base salary is paid pro rata (brought to cents) and
// the unpaid part is added to the "Absences" line. Fails on a negative or infinite adjustment
// amount and on an unreadable bracket list (only when the salary is taxed).
Result<PayslipFigures> compute_payslip(const Employee& employee, const PayrollAdjustment* adjustment,
                                       const PayrollSettings& settings, DaysEmployed employed = {});

// Rewrites the run's four totals from its payslips ("Totaux période paie : …").
Result<void> update_payroll_run_totals(db::Connection& conn, int64_t run_id);

// Creates or recalculates the draft run of `period` and answers it with all of its payslips.
// The first adjustment of an employee counts; adjustments of employees who are not active are
// ignored, unchecked.
Result<PayrollRun> calculate_payroll(DbState& db, std::string period, std::vector<PayrollAdjustment> adjustments);
// Takes the run and its draft payslips to "validated". A run already validated answers null and
// nothing changes; a run without payslips is refused.
Result<void> validate_payroll(DbState& db, int64_t run_id);

}  // namespace orv
