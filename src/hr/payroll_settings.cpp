/*
 * Stores the payroll settings by month and finds the row that applies to a given month. A new row
 * is checked, completed from the row in force at its month or from the seed values, then inserted
 * or written over the row of the same month. Both the payroll lookup and the creation use one
 * search: finding no row is an error for the first and means the seed values for the second.
 * Checks that need only the input run before the database is locked.
 */
#include "hr/payroll_settings.h"

#include "access/permission_gate.h"
#include "core/clock.h"
#include "core/money.h"
#include "db/db_state.h"
#include "hr/irg.h"

namespace orv {
namespace {

// The order is the one map_payroll_settings_row reads by index, 0 for id to 9 for
// irg_abatement_cap; both SELECTs here share it.
#define ORV_PAYROLL_SETTINGS_COLUMNS                                                                       \
  "id,effective_from,cnas_employee_rate,cnas_employer_rate,irg_exemption_threshold,irg_special_threshold," \
  "irg_abatement_rate,irg_brackets_json,irg_abatement_floor,irg_abatement_cap"

// Both ends are allowed. NaN fails both comparisons, so it is refused like any value out of range.
bool is_percentage(double x) { return x >= 0 && x <= 100; }

// Looks at the input alone. Values left out are skipped, and the floor is not compared with the
// cap here because either may still come from a stored row. The brackets go first, so their error
// is the one reported when the month or a rate is wrong too.
Result<void> check_settings_input(const PayrollSettingsInput& in) {
  if (in.irg_brackets_json) {
    for (const IrgBracket& b : TRY(parse_irg_brackets(*in.irg_brackets_json))) {
      if (!is_percentage(b.rate)) return fail("Le barème IRG doit contenir des taux compris entre 0 et 100 %.");
      // The open top bracket has no limit to check.
      if (b.up_to) TRY(check_amount(*b.up_to, "upTo"));
    }
  }
  // Months are compared as text, which follows the calendar only with a two-digit month: "2024-9"
  // would sort after "2024-10".
  if (!is_calendar_period(in.effective_from)) return fail("La période doit être au format AAAA-MM.");
  if (!is_percentage(in.cnas_employee_rate) || !is_percentage(in.cnas_employer_rate) ||
      !is_percentage(in.irg_abatement_rate)) {
    return fail("Les taux doivent être compris entre 0 et 100 %.");
  }
  TRY(check_amount(in.irg_exemption_threshold, "irgExemptionThreshold"));
  TRY(check_amount(in.irg_special_threshold, "irgSpecialThreshold"));
  if (in.irg_abatement_floor) TRY(check_amount(*in.irg_abatement_floor, "irgAbatementFloor"));
  if (in.irg_abatement_cap) TRY(check_amount(*in.irg_abatement_cap, "irgAbatementCap"));
  return {};
}

}  // namespace

// Any query mapped with this function must select the columns in the order of
// ORV_PAYROLL_SETTINGS_COLUMNS.
Result<PayrollSettings> map_payroll_settings_row(const db::Row& r) {
  return PayrollSettings{
      .id = TRY(r.get<int64_t>(0)),
      .effective_from = TRY(r.get<std::string>(1)),
      .cnas_employee_rate = TRY(r.get<double>(2)),
      .cnas_employer_rate = TRY(r.get<double>(3)),
      .irg_exemption_threshold = TRY(r.get<double>(4)),
      .irg_special_threshold = TRY(r.get<double>(5)),
      .irg_abatement_rate = TRY(r.get<double>(6)),
      .irg_brackets_json = TRY(r.get<std::string>(7)),
      .irg_abatement_floor = TRY(r.get<double>(8)),
      .irg_abatement_cap = TRY(r.get<double>(9)),
  };
}

namespace {

// Takes the latest month not after the period. With rows for 2024-01 and 2024-07, the period
// 2024-05 gives the row of 2024-01, 2024-07 gives its own row, and 2023-12 gives an empty
// optional, which stays distinct from a failed query.
Result<std::optional<PayrollSettings>> find_payroll_settings_at(db::Connection& conn, std::string_view period) {
  return TRY_PREFIX("Paramètres paie introuvables", conn.query_optional("SELECT " ORV_PAYROLL_SETTINGS_COLUMNS
                                                                        " FROM payroll_settings WHERE effective_from "
                                                                        "<= ?1 ORDER BY effective_from DESC LIMIT 1",
                                                                        map_payroll_settings_row, period));
}

}  // namespace

// Turns the empty result into a failure, as a payroll cannot be calculated without settings.
Result<PayrollSettings> load_payroll_settings_at(db::Connection& conn, std::string_view period) {
  std::optional<PayrollSettings> found = TRY(find_payroll_settings_at(conn, period));
  if (!found) return fail_fmt("Paramètres paie introuvables : {}", db::kNoRows);
  return std::move(*found);
}

Result<std::vector<PayrollSettings>> list_payroll_settings(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.view"));
  auto st = TRY_PREFIX(
      "Préparation paramètres paie",
      conn->prepare("SELECT " ORV_PAYROLL_SETTINGS_COLUMNS " FROM payroll_settings ORDER BY effective_from DESC"));
  std::vector<PayrollSettings> out;
  // One unreadable row fails the whole list; no partial list is returned.
  while (TRY_PREFIX("Lecture paramètres paie", st.step())) {
    out.push_back(TRY_PREFIX("Lecture paramètres paie", map_payroll_settings_row(st.row())));
  }
  return out;
}

// The search for the row in force includes the month itself, so when a row is being replaced, what
// the input leaves out keeps that row's own values. An earlier row is copied from only when the
// month has none yet.
Result<void> create_payroll_settings(DbState& db, PayrollSettingsInput in) {
  TRY(check_settings_input(in));
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.edit"));
  // What the input leaves out comes from the row in force, or from the seed's values for a month
  // before every stored row (a payroll of earlier years can be set up that way).
  const std::optional<PayrollSettings> in_force = TRY(find_payroll_settings_at(*conn, in.effective_from));
  // A list sent by the user is stored as the text it came in; parsing it in check_settings_input
  // served only to check it.
  const std::string brackets = in.irg_brackets_json ? *in.irg_brackets_json
                               : in_force           ? in_force->irg_brackets_json
                                                    : std::string(kSeedIrgBracketsJson);
  // Floor and cap are completed separately, so one may come from the input and the other from the
  // stored row.
  const double floor = in.irg_abatement_floor.value_or(in_force ? in_force->irg_abatement_floor : kSeedIrgAbatementFloor);
  const double cap = in.irg_abatement_cap.value_or(in_force ? in_force->irg_abatement_cap : kSeedIrgAbatementCap);
  // Compared only once both are known. With 1000 and 1500 in force, an input giving a floor of
  // 1600 and no cap is refused, since 1600 exceeds the inherited 1500. Equal values pass.
  if (floor > cap) return fail("Le plancher de l’abattement IRG ne peut pas dépasser son plafond.");
  // The upsert updates the existing row in place, where deleting and inserting again would give it
  // a new id. A settings column added later has to appear in the column list, the values and the
  // update list; left out of the last, it would keep its old value on a replacement.
  TRY_PREFIX("Enregistrement paramètres paie",
             conn->run("INSERT INTO payroll_settings (effective_from, cnas_employee_rate, cnas_employer_rate, "
                       "irg_exemption_threshold, irg_special_threshold, irg_abatement_rate, irg_brackets_json, "
                       "irg_abatement_floor, irg_abatement_cap) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
                       "ON CONFLICT(effective_from) DO UPDATE SET cnas_employee_rate = excluded.cnas_employee_rate, "
                       "cnas_employer_rate = excluded.cnas_employer_rate, "
                       "irg_exemption_threshold = excluded.irg_exemption_threshold, "
                       "irg_special_threshold = excluded.irg_special_threshold, "
                       "irg_abatement_rate = excluded.irg_abatement_rate, "
                       "irg_brackets_json = excluded.irg_brackets_json, "
                       "irg_abatement_floor = excluded.irg_abatement_floor, "
                       "irg_abatement_cap = excluded.irg_abatement_cap",
                       in.effective_from, in.cnas_employee_rate, in.cnas_employer_rate, in.irg_exemption_threshold,
                       in.irg_special_threshold, in.irg_abatement_rate, brackets, floor, cap));
  return {};
}

}  // namespace orv
