// Demonstration data for a shop trying the program: stocked products with their levels and
// initial receptions, and one local user per typical role. Each command may run any number of
// times and adds only what is missing; each answers how many records it added.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

struct DbState;
namespace db {
class Connection;
}

// The app_settings key of the password the demonstration users are created with, and the value it
// starts from when the key is missing. Only its Argon2id hashes are stored with the users.
inline constexpr std::string_view kDemoPasswordSetting = "demo_users_password";
inline constexpr std::string_view kInitialDemoPassword = "Lumo5827%";

// Two clients, four services, two invoices and a quote with their lines, the seven expenses and
// the first three employees, all in one transaction, on a database holding no client, product or
// document at all (archived, deleted and system rows count).
Result<std::string> seed_demo_data(DbState& db);

// The seven demonstration expenses (DEP-001 to DEP-007) not there yet by reference, a trashed one
// included, in one transaction; their VAT follows the company's regime ("ifu": none, else 19 %).
Result<std::string> seed_demo_expenses(DbState& db);
// The five demonstration employees not there yet by social-security number, in one transaction.
Result<std::string> seed_demo_hr(DbState& db);

// The pieces the full demonstration set shares with the two commands above; they write on the
// caller's open transaction.
struct DemoEmployee {
  std::string_view first_name;
  std::string_view last_name;
  std::string_view nas;
  std::string_view position;
  double base_salary;
  double fixed_allowances;
};
// 0 under the flat-rate regime 'ifu', 19 under any other ("Régime fiscal demo : {}" when the
// company row cannot be read).
Result<double> demo_vat_rate(db::Connection& conn);
// Adds the missing demonstration expenses; answers how many.
Result<int> insert_demo_expenses(db::Connection& conn, double rate);
Result<void> insert_demo_employee(db::Connection& conn, const DemoEmployee& employee);
// The five employees, in order; the full demonstration set takes the first three.
std::span<const DemoEmployee> demo_employees();

// A secondary warehouse DEPOT-02, four products STK-001 to STK-004 (made only when no product has
// the reference), their main-warehouse levels set back to the demonstration quantities at every
// run, one validated entry movement per product, and DEPOT-02 levels at zero for every STK-
// product. Statements commit one by one, except that a movement is written with its line.
Result<std::string> seed_demo_stock(DbState& db);

// The role 'auditor', the users admin, vente.demo, stock.demo and audit.demo (an existing user is
// left alone; audit.demo gets back the role 'auditor' alone), and the demonstration roles' grants
// over the permission table as it stands. A new user is written with its role and audit row.
Result<std::string> seed_demo_users(DbState& db);

}  // namespace orv
