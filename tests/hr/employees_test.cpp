// Employees through the command table: the form's checks in order and before the gate, what is
// trimmed and what is stored as sent, the two input shapes, the status and the list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "hr_test_util.h"

namespace orv {
namespace {

using test::employee_input;

class EmployeesTest : public test::HrTest {
 protected:
  // Gives "last name, first name" pairs in the order the command answered, without sorting them,
  // so that a test can check the order as well as the content.
  std::vector<std::string> listed(bool include_inactive) {
    std::vector<std::string> out;
    for (const Json& e : app.ok("list_employees", {{"includeInactive", include_inactive}})) {
      out.push_back(e["lastName"].get<std::string>() + " " + e["firstName"].get<std::string>());
    }
    return out;
  }
};

TEST_F(EmployeesTest, TheFormIsCheckedInOrderBeforeTheLockAndTheGate) {
  const int64_t id = hire("Benali", 40000);
  struct Case {
    Json changes;
    const char* message;
  };
  // Several cases break more than one field, and the message shows which check runs first: names,
  // then NAS, hire date, position, base salary and fixed allowances. The third case has blank
  // names and a salary of -1, and the names win. Unicode spaces such as U+00A0, U+2003 and U+3000
  // count as blank, just like tabs and newlines.
  const std::vector<Case> cases = {
      {{{"firstName", "   "}}, "Le nom et le prénom sont obligatoires."},
      {{{"lastName", "\u00a0\t\u3000"}}, "Le nom et le prénom sont obligatoires."},
      {{{"firstName", ""}, {"lastName", " "}, {"baseSalary", -1}}, "Le nom et le prénom sont obligatoires."},
      {{{"nas", "\n"}, {"hireDate", ""}}, "Le NAS est obligatoire."},
      {{{"hireDate", " "}, {"position", ""}}, "La date d'embauche est obligatoire."},
      {{{"position", "\u2003"}, {"baseSalary", -1}}, "Le poste est obligatoire."},
      {{{"baseSalary", -0.01}, {"fixedAllowances", -1}}, "Le salaire de base doit être positif."},
      {{{"fixedAllowances", -0.5}}, "Les primes fixes doivent être positives."},
  };
  auto check_all = [&](const char* session) {
    for (const Case& c : cases) {
      Json input = employee_input("Benali", 40000);
      // The changes are laid over a sound form, so the listed fields are the only wrong ones.
      input.update(c.changes);
      EXPECT_EQ(app.error("create_employee", {{"input", input}}), c.message) << session << " " << dump_json(c.changes);
      EXPECT_EQ(app.error("update_employee", {{"id", id}, {"input", input}}), c.message)
          << session << " " << dump_json(c.changes);
    }
    EXPECT_EQ(app.error("set_employee_status", {{"id", id}, {"status", "Active"}}), "Statut salarié invalide.");
  };
  // The same checks run under two sessions. The second holds hr.view only, so getting the form's
  // message there instead of a refusal shows that the form is checked before the permission.
  check_all("main seller");
  test::sign_in_subaccount(app, R"(["hr.view"])");
  check_all("restricted sub-account");

  // A sound form reaches the gate, which refuses it.
  EXPECT_EQ(app.error("create_employee", {{"input", employee_input("Saadi", 0)}}), test::denied("hr.create"));
  // Changing an employee and changing a status both ask for hr.edit, while creating asks for
  // hr.create and payroll for hr.validate.
  EXPECT_EQ(app.error("update_employee", {{"id", id}, {"input", employee_input("Saadi", 0)}}), test::denied("hr.edit"));
  EXPECT_EQ(app.error("set_employee_status", {{"id", id}, {"status", "inactive"}}), test::denied("hr.edit"));
  EXPECT_EQ(app.error("calculate_payroll", {{"period", "2026-02"}, {"adjustments", Json::array()}}),
            test::denied("hr.validate"));
  // The one row is the employee hired at the start, with its first values: none of the refused
  // calls wrote anything.
  EXPECT_EQ(test::sql_rows(app, "SELECT last_name, status, base_salary FROM employees"),
            std::vector<std::string>{"Benali|active|40000"});
  EXPECT_EQ(app.ok("get_employee", {{"id", id}})["lastName"], "Benali");

  // hr.create is enough to create, without hr.view or hr.edit. The new id is exactly one above the
  // first, so the refused creations used up no id, and a base salary of 0 passes where -0.01 did
  // not.
  test::sign_in_subaccount(app, R"(["hr.create"])");
  EXPECT_EQ(app.ok("create_employee", {{"input", employee_input("Saadi", 0)}}), id + 1);
}

TEST_F(EmployeesTest, NamesNasAndPositionAreTrimmedEverythingElseIsStoredAsSent) {
  Json input = employee_input("x", 0);
  input.update({{"firstName", "\u00a0 Amine "},
                {"lastName", "  Benali\t"},
                {"nas", " 1234 "},
                {"hireDate", " 1er mars "},
                {"position", " Magasinier "},
                {"contractType", " CDD "},
                {"baseSalary", 45000},
                {"fixedAllowances", 0.5},
                {"phone", ""},
                {"email", nullptr},
                {"notes", " à revoir "},
                {"paymentMethod", "bank"},
                {"unknownKey", 1}});
  const int64_t id = create_employee(input);
  Json e = app.ok("get_employee", {{"id", id}});
  // A new row has equal stamps. They depend on the clock, so they are removed before the rest is
  // compared as exact text.
  EXPECT_EQ(e["createdAt"], e["updatedAt"]);
  e.erase("createdAt");
  e.erase("updatedAt");
  // Comparing text fixes the key order and the number format too: 45000 sent as an integer comes
  // back as 45000.0. An empty phone stays "" while a null email stays null, the hire date and
  // contract type keep their outer spaces, and unknownKey is ignored without an error. The doubled
  // braces are fmt's escape for single ones.
  EXPECT_EQ(dump_json(e), fmt::format(R"({{"id":{},"firstName":"Amine","lastName":"Benali","nas":"1234","nif":null,)"
                                      R"("address":null,"phone":"","email":null,"birthDate":null,)"
                                      R"("hireDate":" 1er mars ","position":"Magasinier","classification":null,)"
                                      R"("contractType":" CDD ","baseSalary":45000.0,"fixedAllowances":0.5,)"
                                      R"("bankName":null,"bankAccount":null,"paymentMethod":"bank",)"
                                      R"("notes":" à revoir ","status":"active"}})",
                                      id));

  // The same NAS twice, zero pay: both stored, with increasing ids.
  const int64_t twin = create_employee(input);
  EXPECT_GT(twin, id);
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM employees WHERE nas = '1234'"), 2);
}

TEST_F(EmployeesTest, ObjectAndArrayShapesOfTheForm) {
  // The array shape gives the fields by position, in the order get_employee returns them after the
  // id: index 2 is the NAS, 8 the hire date, 9 the position, 10 the classification, 12 the base
  // salary and 17 the notes.
  const Json nulls_18 = Json::array({"Amine", "Benali", "1", nullptr, nullptr, nullptr, nullptr, nullptr, "2024-01-01",
                                     "Vendeur", nullptr, "cdi", 30000, 0, nullptr, nullptr, nullptr, nullptr});
  const int64_t id = app.ok("create_employee", {{"input", nulls_18}}).get<int64_t>();
  EXPECT_EQ(app.ok("get_employee", {{"id", id}})["classification"], nullptr);

  // The element dropped is the last one, already null: an array must hold all 18 places, even for
  // fields that may be null.
  Json short_17 = nulls_18;
  short_17.erase(short_17.size() - 1);
  Json long_19 = nulls_18;
  long_19.push_back(nullptr);
  Json missing_nas = employee_input("Benali", 1);
  missing_nas.erase("nas");
  const std::string prefix = "invalid args `input` for command `create_employee`: ";
  // The refusals share one prefix naming the argument and the command; only the reason changes.
  // The repeated key is given as JSON text, and the repetition must still be known when the
  // command reads the parsed value.
  const std::vector<std::pair<Json, std::string>> refused = {
      {short_17, "invalid length 17, expected struct EmployeeInput with 18 elements"},
      {long_19, "invalid length 19, expected fewer elements in array"},
      {missing_nas, "missing field `nas`"},
      {5, "invalid type: integer `5`, expected struct EmployeeInput"},
      {*parse_json(R"({"firstName":"A","firstName":"B"})"), "duplicate field `firstName`"},
  };
  for (const auto& [input, reason] : refused) {
    EXPECT_EQ(app.error("create_employee", {{"input", input}}), prefix + reason) << dump_json(input);
  }
  // The single row comes from the sound 18-element array; the refused shapes stored nothing.
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM employees"), 1);
}

TEST_F(EmployeesTest, UpdateReplacesTheFormAndNeverTheStatus) {
  Json input = employee_input("Benali", 40000);
  input["phone"] = "0550";
  const int64_t id = create_employee(input);
  app.ok("set_employee_status", {{"id", id}, {"status", "inactive"}});
  // Both stamps are moved far into the past so that the update shows: a new updated_at differs
  // from 2000 however quickly the test runs, and created_at must stay there.
  test::exec_sql(app, "UPDATE employees SET created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00'");

  Json changed = employee_input(" Benali-Saadi ", 42000);
  changed["bankName"] = "CPA";
  EXPECT_EQ(app.ok("update_employee", {{"id", id}, {"input", changed}}), Json(nullptr));
  Json e = app.ok("get_employee", {{"id", id}});
  EXPECT_EQ(e["lastName"], "Benali-Saadi");
  EXPECT_EQ(e["baseSalary"], 42000);
  // The second form carries no phone, and the stored 0550 becomes null: an update replaces the
  // whole form and does not merge it with the old values.
  EXPECT_EQ(e["phone"], nullptr);
  EXPECT_EQ(e["bankName"], "CPA");
  EXPECT_EQ(e["status"], "inactive");
  EXPECT_EQ(e["createdAt"], "2000-01-01 00:00:00");
  EXPECT_NE(e["updatedAt"], "2000-01-01 00:00:00");

  // Unknown ids change nothing and answer null.
  EXPECT_EQ(app.ok("update_employee", {{"id", 999}, {"input", changed}}), Json(nullptr));
  EXPECT_EQ(app.ok("set_employee_status", {{"id", 999}, {"status", "inactive"}}), Json(nullptr));
  // Reading an unknown id is an error, unlike the two writes above.
  EXPECT_EQ(app.error("get_employee", {{"id", 999}}), "Salarié introuvable : Query returned no rows");
  EXPECT_EQ(test::sql_int(app, "SELECT COUNT(*) FROM employees"), 1);
}

TEST_F(EmployeesTest, StatusAndListOrder) {
  const int64_t zidane = hire("Zidane", 1);
  hire("benali", 1);
  hire("Émir", 1);
  hire("Achour", 1);
  // Shares the last name Achour with an earlier employee, so the first name has to settle the
  // order: Amine before Karim.
  Json karim = employee_input("Achour", 1);
  karim["firstName"] = "Karim";
  create_employee(karim);
  // Byte order: upper-case letters before lower-case ones, accented letters last.
  EXPECT_EQ(listed(false),
            (std::vector<std::string>{"Achour Amine", "Achour Karim", "Zidane Amine", "benali Amine", "Émir Amine"}));

  // The status is matched exactly, with no trimming and no change of case, unlike the names, which
  // are trimmed before they are stored.
  for (const char* wrong : {"Active", " active", "inactive ", "INACTIVE", "archived", ""}) {
    EXPECT_EQ(app.error("set_employee_status", {{"id", zidane}, {"status", wrong}}), "Statut salarié invalide.")
        << wrong;
  }
  // An inactive employee leaves the short list but keeps the record: the full list still counts
  // five and get_employee still answers. Setting the status back to active returns it to the short
  // list.
  EXPECT_EQ(app.ok("set_employee_status", {{"id", zidane}, {"status", "inactive"}}), Json(nullptr));
  EXPECT_EQ(listed(false), (std::vector<std::string>{"Achour Amine", "Achour Karim", "benali Amine", "Émir Amine"}));
  EXPECT_EQ(listed(true).size(), 5u);
  EXPECT_EQ(app.ok("get_employee", {{"id", zidane}})["status"], "inactive");
  app.ok("set_employee_status", {{"id", zidane}, {"status", "active"}});
  EXPECT_EQ(listed(false).size(), 5u);

  // includeInactive has no default: leaving it out is refused rather than read as false.
  EXPECT_EQ(app.error("list_employees"),
            "invalid args `includeInactive` for command `list_employees`: command list_employees missing required key "
            "includeInactive");
}

}  // namespace
}  // namespace orv
