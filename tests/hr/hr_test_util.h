// Helpers of the employee and payroll tests: a program on its own copy of a fresh database, and
// the forms the payroll screens send.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "parties/parties_test_util.h"

namespace orv::test {

// The brackets text of the settings row every new database starts with.
inline constexpr const char* kSeedBrackets =
    R"([{"upTo":240000,"rate":0},{"upTo":480000,"rate":23},{"upTo":960000,"rate":27},)"
    R"({"upTo":1920000,"rate":30},{"upTo":3840000,"rate":33},{"upTo":null,"rate":35}])";

// A settings form with the seed's rates and thresholds; null brackets keep those in force.
inline Json settings_input(std::string_view month, const Json& brackets = nullptr) {
  return Json{{"effectiveFrom", std::string(month)}, {"cnasEmployeeRate", 9},        {"cnasEmployerRate", 26},
              {"irgExemptionThreshold", 30000},      {"irgSpecialThreshold", 35000}, {"irgAbatementRate", 40},
              {"irgBracketsJson", brackets}};
}

// A complete employee form: the required fields set, every optional one left out.
inline Json employee_input(std::string_view last_name, double base_salary) {
  return Json{{"firstName", "Amine"},      {"lastName", std::string(last_name)},
              {"nas", "1234567890"},       {"hireDate", "2024-03-01"},
              {"position", "Vendeur"},     {"contractType", "cdi"},
              {"baseSalary", base_salary}, {"fixedAllowances", 0}};
}

class HrTest : public ::testing::Test {
 protected:
  FreshApp fresh_;
  TestApp& app = fresh_.app;

  int64_t create_employee(const Json& input) {
    Json id = app.ok("create_employee", {{"input", input}});
    EXPECT_TRUE(id.is_number_integer()) << dump_json(input);
    return id.is_number_integer() ? id.get<int64_t>() : -1;
  }
  int64_t hire(std::string_view last_name, double base_salary) {
    return create_employee(employee_input(last_name, base_salary));
  }
};

}  // namespace orv::test
