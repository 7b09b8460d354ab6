// Payroll runs and payslips as read. A run is the payroll of one month (one run per period); it
// holds at most one payslip per employee, and each payslip up to eight lines that show how its
// amounts were reached. The run keeps the JSON text of the settings it was calculated with, each
// payslip that of the employee as read then: both reach the front end as JSON strings, not as
// nested objects, so what is shown is exactly what was used.
//
// Nothing here writes; the calculation and the validation live in payroll_calculation.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

struct PayslipLine {
  std::optional<int64_t> id;
  std::string line_type;  // "earning" or "deduction"
  std::string label;
  double amount = 0;
  int64_t position = 0;

  static constexpr std::string_view record_name = "PayslipLine";
  static constexpr auto fields() {
    return std::tuple{field("id", &PayslipLine::id), field("lineType", &PayslipLine::line_type),
                      field("label", &PayslipLine::label), field("amount", &PayslipLine::amount),
                      field("position", &PayslipLine::position)};
  }
};

struct Payslip {
  int64_t id = 0;
  int64_t payroll_run_id = 0;
  int64_t employee_id = 0;
  std::string employee_snapshot;
  std::string period;
  std::string status;
  double gross_salary = 0;
  double cnas_employee = 0;
  double irg = 0;
  double other_deductions = 0;
  double net_salary = 0;
  std::optional<std::string> payment_method;
  std::string created_at;
  std::string updated_at;
  // By position, then by line id.
  std::vector<PayslipLine> lines;

  static constexpr std::string_view record_name = "Payslip";
  static constexpr auto fields() {
    return std::tuple{field("id", &Payslip::id),
                      field("payrollRunId", &Payslip::payroll_run_id),
                      field("employeeId", &Payslip::employee_id),
                      field("employeeSnapshot", &Payslip::employee_snapshot),
                      field("period", &Payslip::period),
                      field("status", &Payslip::status),
                      field("grossSalary", &Payslip::gross_salary),
                      field("cnasEmployee", &Payslip::cnas_employee),
                      field("irg", &Payslip::irg),
                      field("otherDeductions", &Payslip::other_deductions),
                      field("netSalary", &Payslip::net_salary),
                      field("paymentMethod", &Payslip::payment_method),
                      field("createdAt", &Payslip::created_at),
                      field("updatedAt", &Payslip::updated_at),
                      field("lines", &Payslip::lines)};
  }
};

struct PayrollRun {
  int64_t id = 0;
  std::string period;
  std::string status;  // "draft" or "validated"
  std::string settings_snapshot;
  double total_gross = 0;
  double total_cnas = 0;
  double total_irg = 0;
  double total_net = 0;
  // By payslip id.
  std::vector<Payslip> payslips;

  static constexpr std::string_view record_name = "PayrollRun";
  static constexpr auto fields() {
    return std::tuple{field("id", &PayrollRun::id),
                      field("period", &PayrollRun::period),
                      field("status", &PayrollRun::status),
                      field("settingsSnapshot", &PayrollRun::settings_snapshot),
                      field("totalGross", &PayrollRun::total_gross),
                      field("totalCnas", &PayrollRun::total_cnas),
                      field("totalIrg", &PayrollRun::total_irg),
                      field("totalNet", &PayrollRun::total_net),
                      field("payslips", &PayrollRun::payslips)};
  }
};

// Which payslips load_payslips reads.
struct PayslipSelection {
  enum class Kind { by_id, by_period, by_run, all };
  Kind kind = Kind::all;
  int64_t id = 0;           // the payslip's or the run's, for by_id and by_run
  std::string_view period;  // for by_period

  static PayslipSelection payslip(int64_t id) { return {Kind::by_id, id, {}}; }
  static PayslipSelection of_period(std::string_view period) { return {Kind::by_period, 0, period}; }
  static PayslipSelection of_run(int64_t run_id) { return {Kind::by_run, run_id, {}}; }
  static PayslipSelection every() { return {}; }
};

// The selected payslips by id, each with its lines. A payslip whose lines cannot be read comes
// with no lines rather than failing the whole read: the amounts are what matters on a list.
Result<std::vector<Payslip>> load_payslips(db::Connection& conn, const PayslipSelection& selection);
// The run with all of its payslips ("Période de paie introuvable : …" for an unknown id).
Result<PayrollRun> load_payroll_run(db::Connection& conn, int64_t run_id);

// The run of exactly that period text.
Result<PayrollRun> get_payroll_run(DbState& db, std::string period);
Result<Payslip> get_payslip(DbState& db, int64_t id);
// Every payslip of every run when no period is given.
Result<std::vector<Payslip>> list_payslips(DbState& db, std::optional<std::string> period);

}  // namespace orv
