// Payroll runs through the command table: a first calculation with its snapshots and lines,
// recalculation of a draft, employees made inactive or hired during or after the month, months
// before the seed row, validation, the read commands, and a failed calculation that leaves
// everything as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "hr_test_util.h"

namespace orv {
namespace {

using ::testing::StartsWith;

constexpr const char* kSeedSnapshot =
    R"({"id":1,"effectiveFrom":"2026-01","cnasEmployeeRate":9.0,"cnasEmployerRate":26.0,)"
    R"("irgExemptionThreshold":30000.0,"irgSpecialThreshold":35000.0,"irgAbatementRate":40.0,)"
    R"("irgBracketsJson":"[{\"upTo\":240000,\"rate\":0},{\"upTo\":480000,\"rate\":23},)"
    R"({\"upTo\":960000,\"rate\":27},{\"upTo\":1920000,\"rate\":30},{\"upTo\":3840000,\"rate\":33},)"
    R"({\"upTo\":null,\"rate\":35}]","irgAbatementFloor":1000.0,"irgAbatementCap":1500.0})";

Json adjustment(int64_t employee_id, double variable, double benefits, double absences, double other,
                const Json& method = nullptr) {
  return Json{{"employeeId", employee_id}, {"variableAllowances", variable}, {"taxableBenefits", benefits},
              {"absences", absences},      {"otherDeductions", other},       {"paymentMethod", method}};
}

class PayrollTest : public test::HrTest {
 protected:
  Json calculate(std::string_view period, const Json& adjustments = Json::array()) {
    return app.ok("calculate_payroll", {{"period", period}, {"adjustments", adjustments}});
  }
  std::string calculate_error(std::string_view period, const Json& adjustments = Json::array()) {
    return app.error("calculate_payroll", {{"period", period}, {"adjustments", adjustments}});
  }
  // A settings row for `month` with another employee CNAS rate.
  void set_cnas_rate(std::string_view month, double rate) {
    Json settings = test::settings_input(month);
    settings["cnasEmployeeRate"] = rate;
    app.ok("create_payroll_settings", {{"input", settings}});
  }
  Json run_of(std::string_view period) { return app.ok("get_payroll_run", {{"period", period}}); }
  static const Json& payslip_of(const Json& run, int64_t employee_id) {
    for (const Json& p : run["payslips"]) {
      if (p["employeeId"] == employee_id) return p;
    }
    static const Json none;
    ADD_FAILURE() << "no payslip for employee " << employee_id;
    return none;
  }
  static std::vector<std::string> lines_of(const Json& payslip) {
    std::vector<std::string> out;
    for (const Json& l : payslip["lines"]) {
      out.push_back(fmt::format("{} {} {} {}", l["position"].get<int64_t>(), l["lineType"].get<std::string>(),
                                l["label"].get<std::string>(), dump_json(l["amount"])));
    }
    return out;
  }
  static std::set<int64_t> line_ids(const Json& run) {
    std::set<int64_t> ids;
    for (const Json& p : run["payslips"]) {
      for (const Json& l : p["lines"]) ids.insert(l["id"].get<int64_t>());
    }
    return ids;
  }
};

TEST_F(PayrollTest, AFirstCalculationWritesTheRunItsSnapshotsAndLines) {
  Json benali = test::employee_input("Benali", 40000);
  benali["paymentMethod"] = "bank";
  const int64_t a = create_employee(benali);
  const int64_t b = hire("Saadi", 100000);
  // Only the first adjustment of an employee counts; one for an id that is no active employee's
  // is never looked at, a negative amount included.
  const Json adjustments = Json::array(
      {adjustment(b, 0, 0, 0, 0, "cash"), adjustment(999, -5, 0, 0, 0), adjustment(b, 1000, 0, 0, 0, "cheque")});
  const Json run = calculate("2026-02", adjustments);

  EXPECT_EQ(run["period"], "2026-02");
  EXPECT_EQ(run["status"], "draft");
  ASSERT_TRUE(run["settingsSnapshot"].is_string());
  EXPECT_EQ(run["settingsSnapshot"], kSeedSnapshot);
  EXPECT_EQ(run["totalGross"], 140000);
  EXPECT_EQ(run["totalCnas"], 12600);
  EXPECT_DOUBLE_EQ(run["totalIrg"].get<double>(), 2272 + 17200);
  EXPECT_DOUBLE_EQ(run["totalNet"].get<double>(), 34128 + 73800);
  ASSERT_EQ(run["payslips"].size(), 2u);
  EXPECT_LT(run["payslips"][0]["id"], run["payslips"][1]["id"]);

  const Json& pa = payslip_of(run, a);
  EXPECT_EQ(pa["payrollRunId"], run["id"]);
  EXPECT_EQ(pa["period"], "2026-02");
  EXPECT_EQ(pa["status"], "draft");
  EXPECT_EQ(pa["grossSalary"], 40000);
  EXPECT_EQ(pa["cnasEmployee"], 3600);
  EXPECT_EQ(pa["irg"], 2272);
  EXPECT_EQ(pa["otherDeductions"], 0);
  EXPECT_EQ(pa["netSalary"], 34128);
  EXPECT_EQ(pa["paymentMethod"], "bank");
  EXPECT_EQ(lines_of(pa), (std::vector<std::string>{"1 earning Salaire de base 40000.0",
                                                    "6 deduction CNAS salariale 3600.0", "7 deduction IRG 2272.0"}));
  // The employee as read, in the record's own compact text.
  ASSERT_TRUE(pa["employeeSnapshot"].is_string());
  EXPECT_EQ(pa["employeeSnapshot"], dump_json(app.ok("get_employee", {{"id", a}})));
  EXPECT_THAT(pa["employeeSnapshot"].get<std::string>(),
              StartsWith(fmt::format(R"({{"id":{},"firstName":"Amine","lastName":"Benali","nas":"1234567890",)"
                                     R"("nif":null,)",
                                     a)));

  const Json& pb = payslip_of(run, b);
  EXPECT_EQ(pb["netSalary"], 73800);
  EXPECT_EQ(pb["paymentMethod"], "cash");
  EXPECT_EQ(pb["grossSalary"], 100000);

  // Stored as answered, and the snapshot is the stored text itself.
  EXPECT_EQ(run_of("2026-02"), run);
  EXPECT_EQ(test::sql_text(app, "SELECT settings_snapshot FROM payroll_runs"), kSeedSnapshot);
}

TEST_F(PayrollTest, RecalculatingADraftKeepsPayslipIdsAndRefreshesEverythingElse) {
  const int64_t a = hire("Benali", 40000);
  const int64_t b = hire("Saadi", 30000);
  const Json first = calculate("2026-02");
  const Json first_b = payslip_of(first, b);

  Json raised = test::employee_input("Benali", 50000);
  app.ok("update_employee", {{"id", a}, {"input", raised}});
  app.ok("set_employee_status", {{"id", b}, {"status", "inactive"}});
  set_cnas_rate("2026-02", 10);

  const Json second = calculate("2026-02", Json::array({adjustment(b, 9999, 0, 0, 0)}));
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(payslip_of(second, a)["id"], payslip_of(first, a)["id"]);
  EXPECT_EQ(payslip_of(second, a)["grossSalary"], 50000);
  EXPECT_EQ(payslip_of(second, a)["cnasEmployee"], 5000);
  EXPECT_THAT(payslip_of(second, a)["employeeSnapshot"].get<std::string>(),
              ::testing::HasSubstr(R"("baseSalary":50000.0)"));
  // New line ids for the recalculated payslip; the employee who left is paid no more in this run.
  std::set<int64_t> old_ids;
  for (const Json& l : payslip_of(first, a)["lines"]) old_ids.insert(l["id"].get<int64_t>());
  for (const Json& l : payslip_of(second, a)["lines"]) EXPECT_FALSE(old_ids.contains(l["id"].get<int64_t>()));
  ASSERT_EQ(second["payslips"].size(), 1u);
  EXPECT_EQ(second["payslips"][0]["employeeId"], a);
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT COUNT(*) FROM payslip_lines WHERE payslip_id = {}",
                                           first_b["id"].get<int64_t>())),
            0);

  EXPECT_THAT(second["settingsSnapshot"].get<std::string>(),
              StartsWith(R"({"id":2,"effectiveFrom":"2026-02","cnasEmployeeRate":10.0,)"));
  // The totals are those of the active employee alone.
  const Json pa = payslip_of(second, a);
  EXPECT_EQ(second["totalGross"], 50000);
  EXPECT_DOUBLE_EQ(second["totalCnas"].get<double>(), pa["cnasEmployee"].get<double>());
  EXPECT_DOUBLE_EQ(second["totalIrg"].get<double>(), pa["irg"].get<double>());
  EXPECT_DOUBLE_EQ(second["totalNet"].get<double>(), pa["netSalary"].get<double>());
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM payslips"), 1);

  // Back at work, the employee is paid again at the next calculation; a validated run keeps its payslips.
  app.ok("set_employee_status", {{"id", b}, {"status", "active"}});
  EXPECT_EQ(calculate("2026-02")["payslips"].size(), 2u);
  app.ok("validate_payroll", {{"runId", second["id"]}});
  app.ok("set_employee_status", {{"id", b}, {"status", "inactive"}});
  EXPECT_EQ(run_of("2026-02")["payslips"].size(), 2u);
}

TEST_F(PayrollTest, ValidationFreezesTheRun) {
  // No active employee: a run with no payslips, which cannot be validated.
  const Json empty = calculate("2026-01");
  EXPECT_EQ(dump_json(empty), fmt::format(R"({{"id":{},"period":"2026-01","status":"draft","settingsSnapshot":{},)"
                                          R"("totalGross":0.0,"totalCnas":0.0,"totalIrg":0.0,"totalNet":0.0,)"
                                          R"("payslips":[]}})",
                                          empty["id"].get<int64_t>(), dump_json(Json(kSeedSnapshot))));
  EXPECT_EQ(app.error("validate_payroll", {{"runId", empty["id"]}}), "Aucun bulletin à valider.");
  EXPECT_EQ(app.error("validate_payroll", {{"runId", 999}}), "Aucun bulletin à valider.");

  hire("Benali", 40000);
  const Json run = calculate("2026-02");
  test::sign_in_subaccount(app, R"(["hr.view"])");
  EXPECT_EQ(app.error("validate_payroll", {{"runId", run["id"]}}), test::denied("hr.validate"));
  test::sign_in_subaccount(app, R"(["*"])");
  EXPECT_EQ(app.ok("validate_payroll", {{"runId", run["id"]}}), Json(nullptr));
  const Json validated = run_of("2026-02");
  EXPECT_EQ(validated["status"], "validated");
  EXPECT_EQ(validated["payslips"][0]["status"], "validated");
  EXPECT_EQ(app.ok("validate_payroll", {{"runId", run["id"]}}), Json(nullptr));
  EXPECT_EQ(run_of("2026-02"), validated);

  // Refused for good, even after the settings of the month changed; the snapshot stays.
  set_cnas_rate("2026-02", 10);
  EXPECT_EQ(calculate_error("2026-02"), "Cette période de paie est déjà validée et ne peut plus être recalculée.");
  EXPECT_EQ(run_of("2026-02"), validated);
  EXPECT_EQ(test::sql_text(app, "SELECT settings_snapshot FROM payroll_runs WHERE period = '2026-02'"), kSeedSnapshot);
}

TEST_F(PayrollTest, ReadCommandsAndTheirEmptyAnswers) {
  EXPECT_EQ(app.ok("list_payslips"), Json::array());
  EXPECT_EQ(app.ok("list_payslips", {{"period", nullptr}}), Json::array());
  EXPECT_EQ(app.error("get_payroll_run", {{"period", "2026-01"}}),
            "Période de paie introuvable : Query returned no rows");
  EXPECT_EQ(app.error("get_payslip", {{"id", 1}}), "Bulletin introuvable.");

  const int64_t a = hire("Benali", 40000);
  const Json jan = calculate("2026-01");
  const Json feb = calculate("2026-02");
  EXPECT_EQ(app.ok("list_payslips").size(), 2u);
  EXPECT_EQ(app.ok("list_payslips", {{"period", "2026-02"}}), feb["payslips"]);
  EXPECT_EQ(app.ok("list_payslips", {{"period", "2026-1"}}), Json::array());
  EXPECT_EQ(app.error("get_payroll_run", {{"period", "2026-1"}}),
            "Période de paie introuvable : Query returned no rows");
  const Json slip = jan["payslips"][0];
  EXPECT_EQ(app.ok("get_payslip", {{"id", slip["id"]}}), slip);
  EXPECT_EQ(slip["paymentMethod"], nullptr);

  // Lines come by position whatever their ids; a payslip whose lines cannot be read comes with none.
  const int64_t id = slip["id"].get<int64_t>();
  test::exec_sql(app, fmt::format("INSERT INTO payslip_lines (payslip_id, line_type, label, amount, position) "
                                  "VALUES ({}, 'earning', 'Rappel', 5, 0)",
                                  id));
  EXPECT_EQ(app.ok("get_payslip", {{"id", id}})["lines"][0]["label"], "Rappel");
  test::exec_sql(app,
                 fmt::format("UPDATE payslip_lines SET amount = 'abc' WHERE payslip_id = {} AND position = 0", id));
  const Json listed = app.ok("list_payslips");
  EXPECT_EQ(listed[0]["lines"], Json::array());
  EXPECT_EQ(listed[1]["lines"].size(), 3u);
  // A payslip column that cannot be read fails the whole read.
  test::exec_sql(app, fmt::format("UPDATE payslips SET gross_salary = 'x' WHERE id = {}", id));
  EXPECT_THAT(app.error("list_payslips"), StartsWith("Lecture bulletin : "));

  test::sign_in_subaccount(app, "[]");
  EXPECT_EQ(app.error("get_payroll_run", {{"period", "2026-02"}}), test::denied("hr.view"));
  EXPECT_EQ(app.error("get_payslip", {{"id", id}}), test::denied("hr.view"));
  EXPECT_EQ(app.error("list_payslips"), test::denied("hr.view"));
  (void)a;
}

TEST_F(PayrollTest, PeriodChecksAndArguments) {
  test::sign_in_subaccount(app, "[]");
  for (const char* period : {"202601", "2026-13", "2026-00", "2026-1", "2026-012", "26-01", "2026-1a", "2026/01"}) {
    EXPECT_EQ(calculate_error(period), "La période doit être au format AAAA-MM.") << period;
  }
  test::sign_in_subaccount(app, R"(["hr.validate", "hr.create"])");
  EXPECT_EQ(calculate_error("2025-12"), "Paramètres paie introuvables : Query returned no rows");
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM payroll_runs"), 0);

  const int64_t a = hire("Benali", 50000);
  const std::string prefix = "invalid args `adjustments` for command `calculate_payroll`: ";
  EXPECT_EQ(calculate_error("2026-02", Json::array({Json::array({a, 1, 2, 3, 4})})),
            prefix + "invalid length 5, expected struct PayrollAdjustment with 6 elements");
  EXPECT_EQ(calculate_error("2026-02", Json::array({{{"employeeId", a}, {"variableAllowances", 1}}})),
            prefix + "missing field `taxableBenefits`");
  EXPECT_EQ(app.error("calculate_payroll", {{"period", "2026-02"}}),
            "invalid args `adjustments` for command `calculate_payroll`: command calculate_payroll missing required "
            "key adjustments");
  // The array shape, with an empty payment method taken as given.
  const Json run = calculate("2026-02", Json::array({Json::array({a, 2000, 1000, 3000, 500, ""})}));
  EXPECT_EQ(run["payslips"][0]["paymentMethod"], "");
  EXPECT_EQ(run["payslips"][0]["irg"], 4585);
  EXPECT_EQ(run["payslips"][0]["netSalary"], 40415);
}

TEST_F(PayrollTest, EmployeesArePaidFromTheirHireDate) {
  Json longstanding = test::employee_input("Benali", 40000);
  Json december = test::employee_input("Saadi", 62000);
  december["hireDate"] = "2026-12-20";
  Json spring = test::employee_input("Haddad", 50000);
  spring["hireDate"] = "2027-03-01";
  const int64_t a = create_employee(longstanding);
  const int64_t b = create_employee(december);
  const int64_t c = create_employee(spring);

  // Neither of the two later hires is paid in June.
  const Json june = calculate("2026-06");
  ASSERT_EQ(june["payslips"].size(), 1u);
  EXPECT_EQ(june["payslips"][0]["employeeId"], a);

  // December: 12 of its 31 days for the hire of the 20th, the rest shown with the keyed absences.
  const Json dec = calculate("2026-12", Json::array({adjustment(b, 0, 0, 1000, 0)}));
  ASSERT_EQ(dec["payslips"].size(), 2u);
  EXPECT_EQ(payslip_of(dec, a)["grossSalary"], 40000);
  const Json& pb = payslip_of(dec, b);
  EXPECT_EQ(pb["grossSalary"], 23000);  // 62,000 × 12 ÷ 31 = 24,000, less the 1,000 keyed
  EXPECT_EQ(pb["cnasEmployee"], 2070);
  EXPECT_EQ(pb["irg"], 0);
  EXPECT_EQ(pb["netSalary"], 20930);
  EXPECT_EQ(lines_of(pb), (std::vector<std::string>{"1 earning Salaire de base 62000.0",
                                                    "5 deduction Absences 39000.0",
                                                    "6 deduction CNAS salariale 2070.0"}));
  EXPECT_EQ(dec["totalGross"], 63000);

  // A hire date moved after the period takes the payslip out of the draft run, lines included.
  const int64_t removed = payslip_of(dec, a)["id"].get<int64_t>();
  longstanding["hireDate"] = "2027-01-15";
  app.ok("update_employee", {{"id", a}, {"input", longstanding}});
  const Json again = calculate("2026-12", Json::array({adjustment(b, 0, 0, 1000, 0)}));
  ASSERT_EQ(again["payslips"].size(), 1u);
  EXPECT_EQ(again["payslips"][0]["employeeId"], b);
  EXPECT_EQ(again["totalGross"], 23000);
  EXPECT_EQ(test::sql_int(app, fmt::format("SELECT COUNT(*) FROM payslip_lines WHERE payslip_id = {}", removed)), 0);

  // A validated run stays as it is whatever the hire dates become.
  app.ok("validate_payroll", {{"runId", again["id"]}});
  const Json validated = run_of("2026-12");
  december["hireDate"] = "2027-02-01";
  app.ok("update_employee", {{"id", b}, {"input", december}});
  EXPECT_EQ(calculate_error("2026-12"), "Cette période de paie est déjà validée et ne peut plus être recalculée.");
  EXPECT_EQ(run_of("2026-12"), validated);
  EXPECT_EQ(validated["payslips"].size(), 1u);

  // March 2027: everyone, the hire of the 1st for the whole month.
  const Json march = calculate("2027-03");
  ASSERT_EQ(march["payslips"].size(), 3u);
  EXPECT_EQ(payslip_of(march, c)["grossSalary"], 50000);
  EXPECT_EQ(lines_of(payslip_of(march, c)).size(), 3u);
}

TEST_F(PayrollTest, AMonthBeforeTheSeedRowIsPaidWithItsOwnSettings) {
  hire("Benali", 40000);
  Json earlier = test::settings_input("2025-06");
  earlier["cnasEmployeeRate"] = 10;
  app.ok("create_payroll_settings", {{"input", earlier}});
  const Json run = calculate("2025-12");
  EXPECT_THAT(run["settingsSnapshot"].get<std::string>(),
              StartsWith(R"({"id":2,"effectiveFrom":"2025-06","cnasEmployeeRate":10.0,)"));
  const Json& slip = run["payslips"][0];
  EXPECT_EQ(slip["cnasEmployee"], 4000);
  // 36,000 taxable: 16,000 × 23 % = 3,680, less its 40 % (1,472).
  EXPECT_EQ(slip["irg"], 2208);
  EXPECT_EQ(slip["netSalary"], 33792);
  // 2026 keeps the seed row.
  EXPECT_EQ(payslip_of(calculate("2026-01"), slip["employeeId"].get<int64_t>())["cnasEmployee"], 3600);
  EXPECT_EQ(calculate_error("2025-05"), "Paramètres paie introuvables : Query returned no rows");
}

TEST_F(PayrollTest, AFailedCalculationLeavesTheRunExactlyAsItWas) {
  const int64_t a = hire("Benali", 40000);
  const int64_t b = hire("Saadi", 100000);
  calculate("2026-02");
  const Json before = run_of("2026-02");

  // A settings change and a raise, then a refusal at the second employee: without one transaction
  // the new snapshot and the first payslip would already be rewritten.
  set_cnas_rate("2026-02", 10);
  app.ok("update_employee", {{"id", a}, {"input", test::employee_input("Benali", 45000)}});
  EXPECT_EQ(calculate_error("2026-02", Json::array({adjustment(b, 0, 0, -1, 0)})),
            "Les ajustements de paie doivent être positifs.");
  EXPECT_EQ(run_of("2026-02"), before);

  // A first calculation that fails leaves no run.
  EXPECT_EQ(calculate_error("2026-03", Json::array({adjustment(b, 0, 0, 0, -0.01)})),
            "Les ajustements de paie doivent être positifs.");
  EXPECT_EQ(app.error("get_payroll_run", {{"period", "2026-03"}}),
            "Période de paie introuvable : Query returned no rows");
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM payroll_runs"), 1);
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM payslips"), 2);

  // An unreadable bracket list fails at the first taxed employee.
  test::exec_sql(app, "UPDATE payroll_settings SET irg_brackets_json = 'oops' WHERE effective_from = '2026-02'");
  EXPECT_THAT(calculate_error("2026-02"), StartsWith("Barème IRG invalide : "));
  EXPECT_EQ(run_of("2026-02"), before);

  // Once the fault is mended the run is recalculated with the new settings and salary.
  test::exec_sql(app, "UPDATE payroll_settings SET irg_brackets_json = '[]' WHERE effective_from = '2026-02'");
  const Json after = calculate("2026-02");
  EXPECT_EQ(payslip_of(after, a)["grossSalary"], 45000);
  EXPECT_EQ(payslip_of(after, a)["cnasEmployee"], 4500);
  EXPECT_EQ(payslip_of(after, a)["id"], payslip_of(before, a)["id"]);
}

}  // namespace
}  // namespace orv
