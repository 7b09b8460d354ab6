/*
 * Reads payroll runs and payslips back from the database and changes nothing there. The getters
 * that take a DbState lock it, check the "hr.view" permission and then go through the loaders,
 * which work on a connection the caller already holds and check no permission themselves. A
 * payslip read picks its SQL and its bound value from the same selection, then steps through the
 * payslips and fetches the lines of each with a second statement. A fault in a payslip or a run
 * fails the read, while a fault in the lines only leaves that payslip without them.
 */
#include "hr/payroll_runs.h"

#include "access/permission_gate.h"
#include "db/db_state.h"

namespace orv {
namespace {

// Columns are read by position: load_payslips takes index 0 and read_payslip_columns takes 1 to
// 13. A column added or moved here shifts those indexes, so both must change with it. It is a
// macro so that each WHERE clause joins it as one string literal.
#define ORV_PAYSLIP_SELECT                                                                                   \
  "SELECT id, payroll_run_id, employee_id, employee_snapshot, period, status, gross_salary, cnas_employee, " \
  "irg, other_deductions, net_salary, payment_method, created_at, updated_at FROM payslips "

// The ?1 of each text must agree with what bind_selection binds for the same kind: an integer for
// by_id and by_run, a text for by_period, nothing for all.
std::string_view payslip_sql(PayslipSelection::Kind kind) {
  switch (kind) {
    case PayslipSelection::Kind::by_id:
      return ORV_PAYSLIP_SELECT "WHERE id = ?1 ORDER BY id";
    case PayslipSelection::Kind::by_period:
      return ORV_PAYSLIP_SELECT "WHERE period = ?1 ORDER BY id";
    case PayslipSelection::Kind::by_run:
      return ORV_PAYSLIP_SELECT "WHERE payroll_run_id = ?1 ORDER BY id";
    case PayslipSelection::Kind::all:
      break;
  }
  return ORV_PAYSLIP_SELECT "ORDER BY id";
}

// The period is a view into the caller's string, which must still be alive here.
Result<void> bind_selection(db::Statement& st, const PayslipSelection& s) {
  switch (s.kind) {
    case PayslipSelection::Kind::by_id:
    case PayslipSelection::Kind::by_run:
      return st.bind(s.id);
    case PayslipSelection::Kind::by_period:
      return st.bind(s.period);
    case PayslipSelection::Kind::all:
      break;
  }
  return st.bind();
}

// The indexes follow the line query prepared in load_payslips, not the payslip columns above.
Result<PayslipLine> map_payslip_line_row(const db::Row& r) {
  return PayslipLine{.id = TRY(r.get<int64_t>(0)),
                     .line_type = TRY(r.get<std::string>(1)),
                     .label = TRY(r.get<std::string>(2)),
                     .amount = TRY(r.get<double>(3)),
                     .position = TRY(r.get<int64_t>(4))};
}

// The lines statement is prepared once for the whole read and stepped while the payslip statement
// is still open. Any fault gives the payslip no lines.
std::vector<PayslipLine> read_lines(std::optional<db::Statement>& lines, int64_t payslip_id) {
  // Empty when load_payslips could not prepare the line query; every payslip of that read then
  // comes without lines.
  if (!lines) return {};
  // SQLite refuses to bind a statement that was stepped and not reset, and the previous payslip
  // left this one stepped, perhaps stopped half-way by a fault.
  lines->reset();
  if (!lines->bind(payslip_id)) return {};
  std::vector<PayslipLine> out;
  while (true) {
    auto more = lines->step();
    // Lines already gathered are dropped as well, so a payslip shows its whole list or none, never
    // a part that would not add up.
    if (!more) return {};
    if (!*more) break;
    auto line = map_payslip_line_row(lines->row());
    if (!line) return {};
    out.push_back(std::move(*line));
  }
  return out;
}

// Fills everything but the id and the lines, which load_payslips has already set.
Result<void> read_payslip_columns(const db::Row& r, Payslip& p) {
  p.payroll_run_id = TRY(r.get<int64_t>(1));
  p.employee_id = TRY(r.get<int64_t>(2));
  p.employee_snapshot = TRY(r.get<std::string>(3));
  p.period = TRY(r.get<std::string>(4));
  p.status = TRY(r.get<std::string>(5));
  p.gross_salary = TRY(r.get<double>(6));
  p.cnas_employee = TRY(r.get<double>(7));
  p.irg = TRY(r.get<double>(8));
  p.other_deductions = TRY(r.get<double>(9));
  p.net_salary = TRY(r.get<double>(10));
  p.payment_method = TRY(r.get<std::optional<std::string>>(11));
  p.created_at = TRY(r.get<std::string>(12));
  p.updated_at = TRY(r.get<std::string>(13));
  return {};
}

}  // namespace

Result<std::vector<Payslip>> load_payslips(db::Connection& conn, const PayslipSelection& selection) {
  auto st = TRY_PREFIX("Préparation bulletins", conn.prepare(payslip_sql(selection.kind)));
  TRY_PREFIX("Lecture bulletins", bind_selection(st, selection));
  // Stays empty if the prepare fails; that error is dropped on purpose, since the payslip amounts
  // can still be read.
  std::optional<db::Statement> lines;
  if (auto prepared = conn.prepare("SELECT id, line_type, label, amount, position FROM payslip_lines "
                                   "WHERE payslip_id = ?1 ORDER BY position ASC, id ASC")) {
    lines.emplace(std::move(*prepared));
  }
  std::vector<Payslip> out;
  while (TRY_PREFIX("Lecture bulletins", st.step())) {
    const db::Row row = st.row();
    Payslip p;
    // The id is read ahead of the other columns because read_lines needs it.
    p.id = TRY_PREFIX("Lecture bulletin", row.get<int64_t>(0));
    p.lines = read_lines(lines, p.id);
    TRY_PREFIX("Lecture bulletin", read_payslip_columns(row, p));
    out.push_back(std::move(p));
  }
  return out;
}

// Reads the run's own row first, so an unknown id fails before any payslip is queried.
Result<PayrollRun> load_payroll_run(db::Connection& conn, int64_t run_id) {
  PayrollRun run =
      TRY_PREFIX("Période de paie introuvable",
                 conn.query_one(
                     "SELECT id, period, status, settings_snapshot, total_gross, total_cnas, total_irg, total_net "
                     "FROM payroll_runs WHERE id = ?1",
                     [](const db::Row& r) -> Result<PayrollRun> {
                       return PayrollRun{.id = TRY(r.get<int64_t>(0)),
                                         .period = TRY(r.get<std::string>(1)),
                                         .status = TRY(r.get<std::string>(2)),
                                         .settings_snapshot = TRY(r.get<std::string>(3)),
                                         .total_gross = TRY(r.get<double>(4)),
                                         .total_cnas = TRY(r.get<double>(5)),
                                         .total_irg = TRY(r.get<double>(6)),
                                         .total_net = TRY(r.get<double>(7)),
                                         .payslips = {}};
                     },
                     run_id));
  run.payslips = TRY(load_payslips(conn, PayslipSelection::of_run(run_id)));
  return run;
}

// The period is matched as exact text and not normalised: "2024-3" does not find the run of
// "2024-03". The id found is then loaded under the same lock.
Result<PayrollRun> get_payroll_run(DbState& db, std::string period) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.view"));
  const int64_t id = TRY_PREFIX("Période de paie introuvable",
                                conn->query_value<int64_t>("SELECT id FROM payroll_runs WHERE period = ?1", period));
  return load_payroll_run(*conn, id);
}

Result<Payslip> get_payslip(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.view"));
  std::vector<Payslip> found = TRY(load_payslips(*conn, PayslipSelection::payslip(id)));
  // load_payslips answers an unknown id with an empty list, not an error, so the failure is raised
  // here.
  if (found.empty()) return fail("Bulletin introuvable.");
  // The element of a local vector is not moved implicitly on return; without std::move the payslip
  // and its lines would be copied.
  return std::move(found.front());
}

Result<std::vector<Payslip>> list_payslips(DbState& db, std::optional<std::string> period) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.view"));
  // Only an absent period lists everything; an empty text is still a period and selects the
  // payslips whose period is empty.
  return load_payslips(*conn, period ? PayslipSelection::of_period(*period) : PayslipSelection::every());
}

}  // namespace orv
