// Demonstration expenses and staff: fixed example records written with plain inserts, each added
// only when its reference (expenses) or social-security number (employees) is not there yet.
#include <optional>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "core/money.h"
#include "db/db_state.h"
#include "maintenance/demo.h"

namespace orv {
namespace {

struct DemoExpense {
  std::string_view reference;
  std::string_view designation;
  std::string_view supplier;
  std::string_view category;
  std::string_view expense_date;
  std::string_view status;
  std::optional<std::string_view> payment_date;
  double amount_ht;
};

const DemoExpense kExpenses[] = {
    {"DEP-001", "Fournitures de bureau", "Papeterie El Bahdja", "purchase", "2026-06-10", "paid", "2026-06-12", 8500},
    {"DEP-002", "Salaires et charges du mois", "Entreprise Orvanta", "salary", "2026-06-30", "paid", "2026-06-30",
     85000},
    {"DEP-003", "Prestation consultant comptable", "Cabinet El Amel", "consultant", "2026-07-03", "unpaid",
     std::nullopt, 30000},
    {"DEP-004", "Abonnement logiciel de gestion", "Belvano Services", "charges", "2026-06-20", "paid", "2026-06-20",
     12000},
    {"DEP-005", "Frais de transport et livraison", "Trans DZ", "transport", "2026-07-09", "draft", std::nullopt, 6500},
    {"DEP-006", "Droits et taxes administratives", "Trésor public", "taxes", "2026-07-11", "unpaid", std::nullopt,
     4200},
    {"DEP-007", "Frais de télécommunication", "Algérie Télécom", "other", "2026-07-14", "paid", "2026-07-15", 3800},
};

// The names are made up for the demonstration; they belong to no real person.
constexpr DemoEmployee kEmployees[] = {
    {"Yacine", "Benamar", "190012345678901", "Comptable", 50000, 10000},
    {"Lina", "Haddouche", "190023456789012", "Assistante commerciale", 38000, 5000},
    {"Sofiane", "Meziani", "190034567890123", "Technicien", 30000, 0},
    {"Nadia", "Cherifi", "190045678901234", "Responsable administrative", 65000, 12000},
    {"Walid", "Boukhalfa", "190056789012345", "Agent de livraison", 32000, 3500},
};

}  // namespace

Result<double> demo_vat_rate(db::Connection& conn) {
  const std::string regime =
      TRY_PREFIX("Régime fiscal demo", conn.query_value<std::string>("SELECT fiscal_regime FROM company WHERE id = 1"));
  return regime == "ifu" ? 0.0 : 19.0;
}

Result<int> insert_demo_expenses(db::Connection& conn, double rate) {
  int added = 0;
  for (const DemoExpense& e : kExpenses) {
    // A trashed expense keeps its reference: it counts as there.
    const int64_t existing =
        TRY_PREFIX("Vérification dépense demo",
                   conn.query_value<int64_t>("SELECT COUNT(*) FROM expenses WHERE reference = ?1", e.reference));
    if (existing > 0) continue;
    const double tax_amount = round2(e.amount_ht * rate / 100.0);
    const double amount_ttc = round2(e.amount_ht + tax_amount);
    TRY_PREFIX("Création dépense demo",
               conn.run("INSERT INTO expenses (designation, reference, supplier, category, expense_date, payment_date, "
                        "status, amount_ht, tax_rate, tax_amount, amount_ttc, notes) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'Dépense de démonstration')",
                        e.designation, e.reference, e.supplier, e.category, e.expense_date, e.payment_date, e.status,
                        e.amount_ht, rate, tax_amount, amount_ttc));
    ++added;
  }
  return added;
}

Result<void> insert_demo_employee(db::Connection& conn, const DemoEmployee& e) {
  TRY_PREFIX("Création salarié demo",
             conn.run("INSERT INTO employees (first_name, last_name, nas, nif, hire_date, position, classification, "
                      "contract_type, base_salary, fixed_allowances, payment_method) VALUES (?1, ?2, ?3, "
                      "'099900000000001', '2024-03-01', ?4, 'Agent qualifié', 'cdi', ?5, ?6, 'bank')",
                      e.first_name, e.last_name, e.nas, e.position, e.base_salary, e.fixed_allowances));
  return {};
}

std::span<const DemoEmployee> demo_employees() { return kEmployees; }

Result<std::string> seed_demo_expenses(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "expenses.create"));
  auto tx = TRY_PREFIX("Transaction dépenses demo", db::Transaction::begin(*conn));
  const double rate = TRY(demo_vat_rate(*conn));
  const int added = TRY(insert_demo_expenses(*conn, rate));
  TRY_PREFIX("Validation dépenses demo", tx.commit());
  return fmt::format("{} dépense(s) de démonstration ajoutée(s).", added);
}

Result<std::string> seed_demo_hr(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.create"));
  auto tx = TRY_PREFIX("Transaction RH demo", db::Transaction::begin(*conn));
  int added = 0;
  for (const DemoEmployee& e : kEmployees) {
    const int64_t existing =
        TRY_PREFIX("Vérification salarié demo",
                   conn->query_value<int64_t>("SELECT COUNT(*) FROM employees WHERE nas = ?1", e.nas));
    if (existing > 0) continue;
    TRY(insert_demo_employee(*conn, e));
    ++added;
  }
  TRY_PREFIX("Validation RH demo", tx.commit());
  return fmt::format("{} salarié(s) de démonstration ajouté(s).", added);
}

}  // namespace orv
