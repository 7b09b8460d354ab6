/*
 * Reads and writes the rows of the employees table through the one connection that DbState hands
 * out under its lock. Each public call takes that lock, then passes the permission gate on the
 * same connection, then runs a single statement, so no call here needs a transaction of its own.
 * Reads share one column list and one row mapper; creation and update share one input check, run
 * before the lock. The first step that fails ends the call with its error.
 */
#include "hr/employees.h"

#include "access/permission_gate.h"
#include "core/money.h"
#include "core/text.h"
#include "db/db_state.h"

namespace orv {

// Reads by position: index 0 is id and index 21 is updated_at, in the order of
// ORV_EMPLOYEE_COLUMNS. A column added in the middle of that list shifts every index after it, so
// the list and this mapper must change together.
Result<Employee> map_employee_row(const db::Row& r) {
  return Employee{
      .id = TRY(r.get<int64_t>(0)),
      .first_name = TRY(r.get<std::string>(1)),
      .last_name = TRY(r.get<std::string>(2)),
      .nas = TRY(r.get<std::string>(3)),
      .nif = TRY(r.get<std::optional<std::string>>(4)),
      .address = TRY(r.get<std::optional<std::string>>(5)),
      .phone = TRY(r.get<std::optional<std::string>>(6)),
      .email = TRY(r.get<std::optional<std::string>>(7)),
      .birth_date = TRY(r.get<std::optional<std::string>>(8)),
      .hire_date = TRY(r.get<std::string>(9)),
      .position = TRY(r.get<std::string>(10)),
      .classification = TRY(r.get<std::optional<std::string>>(11)),
      .contract_type = TRY(r.get<std::string>(12)),
      .base_salary = TRY(r.get<double>(13)),
      .fixed_allowances = TRY(r.get<double>(14)),
      .bank_name = TRY(r.get<std::optional<std::string>>(15)),
      .bank_account = TRY(r.get<std::optional<std::string>>(16)),
      .payment_method = TRY(r.get<std::optional<std::string>>(17)),
      .notes = TRY(r.get<std::optional<std::string>>(18)),
      .status = TRY(r.get<std::string>(19)),
      .created_at = TRY(r.get<std::string>(20)),
      .updated_at = TRY(r.get<std::string>(21)),
  };
}

Result<void> validate_employee_input(const EmployeeInput& in) {
  if (text::is_blank(in.first_name) || text::is_blank(in.last_name)) {
    return fail("Le nom et le prénom sont obligatoires.");
  }
  if (text::is_blank(in.nas)) return fail("Le NAS est obligatoire.");
  if (text::is_blank(in.hire_date)) return fail("La date d'embauche est obligatoire.");
  if (text::is_blank(in.position)) return fail("Le poste est obligatoire.");
  // Zero passes and -0.01 is refused; an amount outside the limit gets the same answer as a
  // negative one.
  if (!within_amount_limit(in.base_salary) || in.base_salary < 0) return fail("Le salaire de base doit être positif.");
  if (!within_amount_limit(in.fixed_allowances) || in.fixed_allowances < 0) {
    return fail("Les primes fixes doivent être positives.");
  }
  return {};
}

Result<std::vector<Employee>> list_employees(DbState& db, bool include_inactive) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.view"));
  // Both choices are string literals joined at compile time, so the view stays valid while the
  // statement is prepared.
  const std::string_view sql = include_inactive
                                   ? "SELECT " ORV_EMPLOYEE_COLUMNS " FROM employees ORDER BY last_name, first_name"
                                   : "SELECT " ORV_EMPLOYEE_COLUMNS
                                     " FROM employees WHERE status = 'active' ORDER BY last_name, first_name";
  auto st = TRY_PREFIX("Préparation salariés", conn->prepare(sql));
  std::vector<Employee> out;
  // A row that cannot be read fails the whole call rather than giving a shortened list; with no
  // rows the list is empty.
  while (TRY_PREFIX("Lecture salariés", st.step())) {
    out.push_back(TRY_PREFIX("Lecture salariés", map_employee_row(st.row())));
  }
  return out;
}

// Status is not filtered, so an inactive employee can still be opened by id.
Result<Employee> get_employee(DbState& db, int64_t id) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.view"));
  return TRY_PREFIX(
      "Salarié introuvable",
      conn->query_one("SELECT " ORV_EMPLOYEE_COLUMNS " FROM employees WHERE id = ?1", map_employee_row, id));
}

Result<int64_t> create_employee(DbState& db, EmployeeInput in) {
  TRY(validate_employee_input(in));
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.create"));
  // The status and both timestamps are not named in the INSERT, so the table's defaults supply
  // them.
  return TRY_PREFIX(
      "Création salarié",
      conn->insert("INSERT INTO employees (first_name, last_name, nas, nif, address, phone, email, birth_date, "
                   "hire_date, position, classification, contract_type, base_salary, fixed_allowances, bank_name, "
                   "bank_account, payment_method, notes) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)",
                   text::trim(in.first_name), text::trim(in.last_name), text::trim(in.nas), in.nif, in.address,
                   in.phone, in.email, in.birth_date, in.hire_date, text::trim(in.position), in.classification,
                   in.contract_type, in.base_salary, in.fixed_allowances, in.bank_name, in.bank_account,
                   in.payment_method, in.notes));
}

Result<void> update_employee(DbState& db, int64_t id, EmployeeInput in) {
  TRY(validate_employee_input(in));
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.edit"));
  // The arguments bind in placeholder order, with the id last as ?19. An optional field left unset
  // replaces the stored value instead of keeping it, so the caller must send the complete form.
  TRY_PREFIX(
      "Modification salarié",
      conn->run("UPDATE employees SET first_name = ?1, last_name = ?2, nas = ?3, nif = ?4, address = ?5, "
                "phone = ?6, email = ?7, birth_date = ?8, hire_date = ?9, position = ?10, "
                "classification = ?11, contract_type = ?12, base_salary = ?13, fixed_allowances = ?14, "
                "bank_name = ?15, bank_account = ?16, payment_method = ?17, notes = ?18, "
                "updated_at = datetime('now') WHERE id = ?19",
                text::trim(in.first_name), text::trim(in.last_name), text::trim(in.nas), in.nif, in.address, in.phone,
                in.email, in.birth_date, in.hire_date, text::trim(in.position), in.classification, in.contract_type,
                in.base_salary, in.fixed_allowances, in.bank_name, in.bank_account, in.payment_method, in.notes, id));
  return {};
}

Result<void> set_employee_status(DbState& db, int64_t id, std::string status) {
  // The comparison is case-sensitive because list_employees filters on exactly 'active': a stored
  // "Active" would drop out of the default list.
  if (status != "active" && status != "inactive") return fail("Statut salarié invalide.");
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.edit"));
  // Setting the status an employee already has still moves updated_at.
  TRY_PREFIX("Modification statut salarié",
             conn->run("UPDATE employees SET status = ?1, updated_at = datetime('now') WHERE id = ?2", status, id));
  return {};
}

}  // namespace orv
