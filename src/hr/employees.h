// The employee file. Employees are never deleted: they are made inactive, which takes them off
// later payroll runs while the payslips already made for them stay. The names, the NAS and the
// position are stored trimmed; every other text is stored exactly as sent ("" stays ""), and the
// amounts as given. Employees are not synchronised with the marketplace.
//
// The input checks need no database, so they answer before the lock and the permission gate: a
// caller without the permission still learns what is wrong with the form.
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
class Row;
}

struct EmployeeInput {
  std::string first_name;
  std::string last_name;
  std::string nas;
  std::optional<std::string> nif;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> birth_date;
  std::string hire_date;
  std::string position;
  std::optional<std::string> classification;
  std::string contract_type;
  double base_salary = 0;
  double fixed_allowances = 0;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account;
  std::optional<std::string> payment_method;
  std::optional<std::string> notes;

  static constexpr std::string_view record_name = "EmployeeInput";
  static constexpr auto fields() {
    return std::tuple{field("firstName", &EmployeeInput::first_name),
                      field("lastName", &EmployeeInput::last_name),
                      field("nas", &EmployeeInput::nas),
                      field("nif", &EmployeeInput::nif),
                      field("address", &EmployeeInput::address),
                      field("phone", &EmployeeInput::phone),
                      field("email", &EmployeeInput::email),
                      field("birthDate", &EmployeeInput::birth_date),
                      field("hireDate", &EmployeeInput::hire_date),
                      field("position", &EmployeeInput::position),
                      field("classification", &EmployeeInput::classification),
                      field("contractType", &EmployeeInput::contract_type),
                      field("baseSalary", &EmployeeInput::base_salary),
                      field("fixedAllowances", &EmployeeInput::fixed_allowances),
                      field("bankName", &EmployeeInput::bank_name),
                      field("bankAccount", &EmployeeInput::bank_account),
                      field("paymentMethod", &EmployeeInput::payment_method),
                      field("notes", &EmployeeInput::notes)};
  }
};

// One row as read. Its compact JSON text is also the employee snapshot a payslip keeps.
struct Employee {
  int64_t id = 0;
  std::string first_name;
  std::string last_name;
  std::string nas;
  std::optional<std::string> nif;
  std::optional<std::string> address;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> birth_date;
  std::string hire_date;
  std::string position;
  std::optional<std::string> classification;
  std::string contract_type;
  double base_salary = 0;
  double fixed_allowances = 0;
  std::optional<std::string> bank_name;
  std::optional<std::string> bank_account;
  std::optional<std::string> payment_method;
  std::optional<std::string> notes;
  std::string status;
  std::string created_at;
  std::string updated_at;

  static constexpr std::string_view record_name = "Employee";
  static constexpr auto fields() {
    return std::tuple{field("id", &Employee::id),
                      field("firstName", &Employee::first_name),
                      field("lastName", &Employee::last_name),
                      field("nas", &Employee::nas),
                      field("nif", &Employee::nif),
                      field("address", &Employee::address),
                      field("phone", &Employee::phone),
                      field("email", &Employee::email),
                      field("birthDate", &Employee::birth_date),
                      field("hireDate", &Employee::hire_date),
                      field("position", &Employee::position),
                      field("classification", &Employee::classification),
                      field("contractType", &Employee::contract_type),
                      field("baseSalary", &Employee::base_salary),
                      field("fixedAllowances", &Employee::fixed_allowances),
                      field("bankName", &Employee::bank_name),
                      field("bankAccount", &Employee::bank_account),
                      field("paymentMethod", &Employee::payment_method),
                      field("notes", &Employee::notes),
                      field("status", &Employee::status),
                      field("createdAt", &Employee::created_at),
                      field("updatedAt", &Employee::updated_at)};
  }
};

// The columns every read of employees selects, in the order map_employee_row reads them.
#define ORV_EMPLOYEE_COLUMNS                                                                      \
  "id, first_name, last_name, nas, nif, address, phone, email, birth_date, hire_date, position, " \
  "classification, contract_type, base_salary, fixed_allowances, bank_name, bank_account, "       \
  "payment_method, notes, status, created_at, updated_at"

Result<Employee> map_employee_row(const db::Row& r);

// The first fault of the form, in the order the screen shows its fields.
Result<void> validate_employee_input(const EmployeeInput& input);

// By last name then first name, byte order; only active employees unless asked.
Result<std::vector<Employee>> list_employees(DbState& db, bool include_inactive);
Result<Employee> get_employee(DbState& db, int64_t id);
// Answers the new employee's id; a new employee is active.
Result<int64_t> create_employee(DbState& db, EmployeeInput input);
// Replaces every field of the input, never the status. An unknown id changes nothing.
Result<void> update_employee(DbState& db, int64_t id, EmployeeInput input);
// "active" or "inactive", exactly. An unknown id changes nothing.
Result<void> set_employee_status(DbState& db, int64_t id, std::string status);

}  // namespace orv
