/*
 * Turns the active employees of one month into payslips with their lines and totals, then freezes
 * them. calculate_payroll opens a draft run for the period, works out who is paid and for how many
 * days, computes each payslip in memory and writes it through statements prepared once, all in one
 * transaction; the run's totals are summed last, from the stored rows. A draft run can be
 * calculated again, replacing its draft payslips. validate_payroll moves the run and its payslips
 * from draft to validated, after which calculate_payroll refuses the period.
 */
#include "hr/payroll_calculation.h"

#include <array>
#include <cmath>

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "db/db_state.h"
#include "hr/irg.h"

namespace orv {
namespace {

// One possible line of a payslip. The order of the table is the order on the payslip, and
// compute_payslip's array of amounts must follow it entry for entry.
struct LineKind {
  std::string_view line_type;
  std::string_view label;
  std::string_view step;  // names the failed insert
  bool always;            // otherwise written only for an amount above 0
};

// Position i + 1 on the payslip.
constexpr std::array<LineKind, 8> kLineKinds{{
    {"earning", "Salaire de base", "Ligne salaire", true},
    {"earning", "Primes et indemnités fixes", "Ligne primes", false},
    {"earning", "Primes variables", "Ligne primes variables", false},
    {"earning", "Avantages imposables", "Ligne avantages", false},
    {"deduction", "Absences", "Ligne absences", false},
    {"deduction", "CNAS salariale", "Ligne CNAS", true},
    {"deduction", "IRG", "Ligne IRG", false},
    {"deduction", "Autres retenues", "Ligne autres retenues", false},
}};

bool is_valid_adjustment_amount(double x) { return within_amount_limit(x) && !(x < 0); }

// Null when the employee has no adjustment, which compute_payslip takes as its default values.
// With two entries for the same employee the first one counts.
const PayrollAdjustment* adjustment_of(const std::vector<PayrollAdjustment>& adjustments, int64_t employee_id) {
  for (const PayrollAdjustment& a : adjustments) {
    if (a.employee_id == employee_id) return &a;
  }
  return nullptr;
}

// Runs a statement prepared once for every employee of the calculation.
template <class... A>
Result<void> run_prepared(db::Statement& st, const A&... values) {
  // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset comes
  // before the new values; this also clears a run that ended in an error.
  st.reset();
  TRY(st.bind(values...));
  while (TRY(st.step())) {
  }
  st.reset();
  return {};
}

// For a statement that reads one id. No row is a failure, not an empty answer.
template <class... A>
Result<int64_t> query_prepared_id(db::Statement& st, const A&... values) {
  st.reset();
  TRY(st.bind(values...));
  if (!TRY(st.step())) return fail(std::string(db::kNoRows));
  // The id is copied out before the reset, since the row can be read only while the statement
  // stands on it; the reset then ends the read.
  const int64_t id = TRY(st.row().get<int64_t>(0));
  st.reset();
  return id;
}

// The statements that write one payslip, prepared once for the whole run.
struct PayslipWriter {
  db::Statement upsert;
  db::Statement read_id;
  db::Statement clear_lines;
  db::Statement insert_line;

  // Each failed prepare carries the name of its own step, the same prefix that write gives when
  // the statement runs.
  static Result<PayslipWriter> prepare(db::Connection& conn) {
    return PayslipWriter{
        .upsert = TRY_PREFIX(
            "Calcul bulletin",
            conn.prepare("INSERT INTO payslips (payroll_run_id, employee_id, employee_snapshot, period, status, "
                         "gross_salary, cnas_employee, irg, other_deductions, net_salary, payment_method) "
                         "VALUES (?1, ?2, ?3, ?4, 'draft', ?5, ?6, ?7, ?8, ?9, ?10) "
                         "ON CONFLICT(payroll_run_id, employee_id) DO UPDATE SET "
                         "employee_snapshot = excluded.employee_snapshot, gross_salary = excluded.gross_salary, "
                         "cnas_employee = excluded.cnas_employee, irg = excluded.irg, "
                         "other_deductions = excluded.other_deductions, net_salary = excluded.net_salary, "
                         "payment_method = excluded.payment_method, updated_at = datetime('now') "
                         "WHERE payslips.status = 'draft'")),
        .read_id = TRY_PREFIX("Lecture bulletin calculé",
                              conn.prepare("SELECT id FROM payslips WHERE payroll_run_id = ?1 AND employee_id = ?2")),
        .clear_lines =
            TRY_PREFIX("Nettoyage lignes bulletin", conn.prepare("DELETE FROM payslip_lines WHERE payslip_id = ?1")),
        .insert_line =
            TRY_PREFIX("Ligne salaire", conn.prepare("INSERT INTO payslip_lines (payslip_id, line_type, label, amount, "
                                                     "position) VALUES (?1, ?2, ?3, ?4, ?5)")),
    };
  }

  // Writes or rewrites one payslip: the upsert on (run, employee), then its lines deleted and
  // inserted again, so a line whose amount has dropped to 0 does not linger. The employee is
  // stored as JSON alongside the figures, which keeps the payslip's own copy when the employee's
  // record changes later.
  Result<void> write(int64_t run_id, std::string_view period, const Employee& e, const PayslipFigures& f) {
    std::string snapshot;
    write_json(snapshot, e);
    TRY_PREFIX("Calcul bulletin", run_prepared(upsert, run_id, e.id, snapshot, period, f.gross, f.cnas, f.irg,
                                               f.other_deductions, f.net, f.payment_method));
    // The id is read back because the upsert may have updated an existing row, which keeps its id
    // and gives no new one.
    const int64_t payslip_id = TRY_PREFIX("Lecture bulletin calculé", query_prepared_id(read_id, run_id, e.id));
    TRY_PREFIX("Nettoyage lignes bulletin", run_prepared(clear_lines, payslip_id));
    for (const PayslipLine& line : f.lines) {
      // Positions start at 1 and match the table, so position 6 finds entry 5, "Ligne CNAS", as
      // the step to name in an error.
      TRY_PREFIX(kLineKinds[static_cast<size_t>(line.position - 1)].step,
                 run_prepared(insert_line, payslip_id, line.line_type, line.label, line.amount, line.position));
    }
    return {};
  }
};

Result<std::vector<Employee>> read_active_employees(db::Connection& conn) {
  auto st =
      TRY_PREFIX("Préparation salariés paie",
                 conn.prepare("SELECT " ORV_EMPLOYEE_COLUMNS " FROM employees WHERE status = 'active' ORDER BY id"));
  std::vector<Employee> out;
  while (TRY_PREFIX("Lecture salariés paie", st.step())) {
    out.push_back(TRY_PREFIX("Lecture salariés paie", map_employee_row(st.row())));
  }
  return out;
}

}  // namespace

// Days of the period the employee is paid for, out of the days in the month. No value means hired
// after the period, and calculate_payroll then leaves the employee out of the run.
std::optional<DaysEmployed> days_employed(std::string_view hire_date, std::string_view period) {
  const int of = days_in_month(period);
  if (of == 0) return DaysEmployed{};
  // Without a usable hire date the whole month is paid.
  if (!is_calendar_date(hire_date)) return DaysEmployed{of, of};
  const std::string_view hire_month = hire_date.substr(0, 7);
  // Both sides are "YYYY-MM" text of fixed width, so comparing the text compares the months.
  if (hire_month < period) return DaysEmployed{of, of};
  if (hire_month > period) return std::nullopt;
  const int day = (hire_date[8] - '0') * 10 + (hire_date[9] - '0');
  // The hire day itself is paid: hired on the 16th of a 31-day month gives 31 - 16 + 1 = 16 days.
  return DaysEmployed{of - day + 1, of};
}

// Computes one payslip without touching the database. The order matters: CNAS is taken from the
// rounded gross, IRG from both, and the net from all three, so the net agrees to the cent with the
// figures shown.
Result<PayslipFigures> compute_payslip(const Employee& e, const PayrollAdjustment* adj,
                                       const PayrollSettings& settings, DaysEmployed employed) {
  const PayrollAdjustment none{};
  const PayrollAdjustment& a = adj ? *adj : none;
  for (double x : {a.variable_allowances, a.taxable_benefits, a.absences, a.other_deductions}) {
    if (!is_valid_adjustment_amount(x)) return fail("Les ajustements de paie doivent être positifs.");
  }
  // The days before the hire date are not paid, neither the base nor the fixed allowances: they
  // join the absences keyed for the month.
  double absences = a.absences;
  // Example: 31,000 a month, 16 days of 31: 16,000 is paid and 15,000 joins the absences. The base
  // and allowance lines keep their full amounts, and the absences line carries the difference.
  if (employed.days < employed.of) {
    const double monthly = e.base_salary + e.fixed_allowances;
    const double paid = round2(monthly * employed.days / employed.of);
    absences = round2(absences + (monthly - paid));
  }
  PayslipFigures f;
  // Absences larger than the pay bring the gross to 0, never below.
  f.gross = round2(
      std::fmax(e.base_salary + e.fixed_allowances + a.variable_allowances + a.taxable_benefits - absences, 0.0));
  f.cnas = round2(settings.cnas_employee_rate * f.gross / 100.0);
  f.irg = TRY(compute_irg(f.gross, f.cnas, settings));
  f.other_deductions = a.other_deductions;
  // Example: 40,000 gross, 3,600 CNAS, 2,272 IRG and 1,000 of other deductions leave 33,128.
  // Deductions beyond what remains give a net of 0; the excess is not carried anywhere.
  f.net = round2(std::fmax(f.gross - f.cnas - f.irg - a.other_deductions, 0.0));
  // Salaries stored before amounts were bounded can still overflow.
  TRY(check_stored_amount(f.gross, "grossSalary"));
  TRY(check_stored_amount(f.cnas, "cnasEmployee"));
  TRY(check_stored_amount(f.irg, "irg"));
  TRY(check_stored_amount(f.net, "netSalary"));
  // A payment method given for this month wins over the employee's usual one.
  f.payment_method = adj && adj->payment_method ? adj->payment_method : e.payment_method;

  // Same order as kLineKinds. The absences here include the days before the hire date.
  const std::array<double, 8> amounts{
      e.base_salary, e.fixed_allowances, a.variable_allowances, a.taxable_benefits, absences, f.cnas,
      f.irg,         a.other_deductions};
  for (size_t i = 0; i < kLineKinds.size(); ++i) {
    // "> 0" is false for a NaN as well: such a line is left out.
    if (!kLineKinds[i].always && !(amounts[i] > 0)) continue;
    // Skipped lines leave gaps in the positions: a payslip with only base, CNAS and IRG has 1, 6
    // and 7.
    f.lines.push_back(PayslipLine{.id = std::nullopt,
                                  .line_type = std::string(kLineKinds[i].line_type),
                                  .label = std::string(kLineKinds[i].label),
                                  .amount = amounts[i],
                                  .position = static_cast<int64_t>(i + 1)});
  }
  return f;
}

// Sums the payslips as stored, so it must run after the last one is written or deleted. A run
// without payslips gets zeros, not nulls.
Result<void> update_payroll_run_totals(db::Connection& conn, int64_t run_id) {
  TRY_PREFIX("Totaux période paie",
             conn.run("UPDATE payroll_runs SET "
                      "total_gross = (SELECT COALESCE(SUM(gross_salary), 0) FROM payslips WHERE payroll_run_id = ?1), "
                      "total_cnas = (SELECT COALESCE(SUM(cnas_employee), 0) FROM payslips WHERE payroll_run_id = ?1), "
                      "total_irg = (SELECT COALESCE(SUM(irg), 0) FROM payslips WHERE payroll_run_id = ?1), "
                      "total_net = (SELECT COALESCE(SUM(net_salary), 0) FROM payslips WHERE payroll_run_id = ?1), "
                      "updated_at = datetime('now') WHERE id = ?1",
                      run_id));
  return {};
}

// The adjustments are those of this call alone: recalculating without an employee's earlier
// adjustment removes its effect from the draft payslip.
Result<PayrollRun> calculate_payroll(DbState& db, std::string period, std::vector<PayrollAdjustment> adjustments) {
  if (!is_calendar_period(period)) return fail("La période doit être au format AAAA-MM.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.validate"));
  const PayrollSettings settings = TRY(load_payroll_settings_at(*conn, period));
  std::string snapshot;
  write_json(snapshot, settings);

  // Immediate mode takes SQLite's write lock at the start, so no other connection can validate the
  // run between the status check and the commit.
  auto tx = TRY_PREFIX("Transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  // A validated run is left as it is here and refused just below, inside the same transaction.
  TRY_PREFIX("Création période paie",
             conn->run("INSERT INTO payroll_runs (period, status, settings_snapshot) VALUES (?1, 'draft', ?2) "
                       "ON CONFLICT(period) DO UPDATE SET settings_snapshot = excluded.settings_snapshot, "
                       "updated_at = datetime('now') WHERE payroll_runs.status = 'draft'",
                       period, snapshot));
  const int64_t run_id = TRY_PREFIX(
      "Lecture période paie", conn->query_value<int64_t>("SELECT id FROM payroll_runs WHERE period = ?1", period));
  const std::string status =
      TRY_PREFIX("Lecture statut période paie",
                 conn->query_value<std::string>("SELECT status FROM payroll_runs WHERE id = ?1", run_id));
  if (status == "validated") return fail("Cette période de paie est déjà validée et ne peut plus être recalculée.");

  // Points into the employees vector below, which must stay unchanged while this list is in use.
  struct Paid {
    const Employee* employee;
    DaysEmployed days;
  };
  const std::vector<Employee> employees = TRY(read_active_employees(*conn));
  std::vector<Paid> paid;
  // A JSON array lets one bound parameter carry any number of ids, such as "[3,7]". With nobody to
  // pay it is "[]", and the delete below then clears all the run's draft payslips.
  std::string paid_ids = "[";
  for (const Employee& e : employees) {
    const std::optional<DaysEmployed> days = days_employed(e.hire_date, period);
    if (!days) continue;
    paid.push_back({&e, *days});
    if (paid_ids.size() > 1) paid_ids += ',';
    paid_ids += std::to_string(e.id);
  }
  paid_ids += ']';
  // Someone who left, or is hired only after the period, since the last calculation is no longer
  // paid in this run.
  TRY_PREFIX("Nettoyage bulletins",
             conn->run("DELETE FROM payslips WHERE payroll_run_id = ?1 AND status = 'draft' "
                       "AND employee_id NOT IN (SELECT value FROM json_each(?2))",
                       run_id, paid_ids));
  PayslipWriter writer = TRY(PayslipWriter::prepare(*conn));
  for (const Paid& p : paid) {
    const Employee& e = *p.employee;
    // One employee whose figures fail ends the calculation before the commit, so a run is not
    // committed with only some of its payslips.
    const PayslipFigures figures = TRY(compute_payslip(e, adjustment_of(adjustments, e.id), settings, p.days));
    TRY(writer.write(run_id, period, e, figures));
  }
  TRY(update_payroll_run_totals(*conn, run_id));
  TRY_PREFIX("Transaction", tx.commit());
  return load_payroll_run(*conn, run_id);
}

// An unknown run and one without payslips get the same refusal. On a run already validated with
// all its payslips, the updates match no draft and the call succeeds without changing anything.
Result<void> validate_payroll(DbState& db, int64_t run_id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.validate"));
  const int64_t count =
      TRY_PREFIX("Lecture bulletins à valider",
                 conn->query_value<int64_t>("SELECT COUNT(*) FROM payslips WHERE payroll_run_id = ?1", run_id));
  if (count == 0) return fail("Aucun bulletin à valider.");
  auto tx = TRY_PREFIX("Transaction", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  TRY_PREFIX("Validation période paie",
             conn->run("UPDATE payroll_runs SET status = 'validated', updated_at = datetime('now') "
                       "WHERE id = ?1 AND status = 'draft'",
                       run_id));
  TRY_PREFIX("Validation bulletins", conn->run("UPDATE payslips SET status = 'validated', updated_at = datetime('now') "
                                               "WHERE payroll_run_id = ?1 AND status = 'draft'",
                                               run_id));
  TRY_PREFIX("Transaction", tx.commit());
  return {};
}

}  // namespace orv
