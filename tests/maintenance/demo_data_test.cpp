// seed_demo_expenses and seed_demo_hr through the command table.
#include <gmock/gmock.h>

#include "maintenance_test_util.h"

namespace orv::test {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> expenses(TestApp& app) {
  return sql_texts(app,
                   "SELECT reference || '|' || designation || '|' || supplier || '|' || category || '|' || "
                   "expense_date || '|' || status || '|' || COALESCE(payment_date, '-') || '|' || amount_ht || '|' || "
                   "tax_rate || '|' || tax_amount || '|' || amount_ttc || '|' || notes || '|' || "
                   "COALESCE(supplier_id, due_date, payment_method, deleted_at, '-') FROM expenses ORDER BY id");
}

TEST(DemoData, ExpensesUnderTheFlatRateThenOnlyWhatIsMissing) {
  TestApp app;
  EXPECT_EQ(app.ok("seed_demo_expenses"), "7 dépense(s) de démonstration ajoutée(s).");
  EXPECT_THAT(
      expenses(app),
      ElementsAre(
          "DEP-001|Fournitures de bureau|Papeterie El Bahdja|purchase|2026-06-10|paid|2026-06-12|8500.0|0.0|0.0|"
          "8500.0|Dépense de démonstration|-",
          "DEP-002|Salaires et charges du mois|Entreprise Orvanta|salary|2026-06-30|paid|2026-06-30|85000.0|0.0|"
          "0.0|85000.0|Dépense de démonstration|-",
          "DEP-003|Prestation consultant comptable|Cabinet El Amel|consultant|2026-07-03|unpaid|-|30000.0|0.0|"
          "0.0|30000.0|Dépense de démonstration|-",
          "DEP-004|Abonnement logiciel de gestion|Belvano Services|charges|2026-06-20|paid|2026-06-20|12000.0|"
          "0.0|0.0|12000.0|Dépense de démonstration|-",
          "DEP-005|Frais de transport et livraison|Trans DZ|transport|2026-07-09|draft|-|6500.0|0.0|0.0|6500.0|"
          "Dépense de démonstration|-",
          "DEP-006|Droits et taxes administratives|Trésor public|taxes|2026-07-11|unpaid|-|4200.0|0.0|0.0|"
          "4200.0|Dépense de démonstration|-",
          "DEP-007|Frais de télécommunication|Algérie Télécom|other|2026-07-14|paid|2026-07-15|3800.0|0.0|0.0|"
          "3800.0|Dépense de démonstration|-"));
  // The outbox stays on for them.
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'expense'"), "7");
  // A trashed expense still counts; a removed one is added back.
  run_sql(app,
          "UPDATE expenses SET deleted_at = datetime('now') WHERE reference = 'DEP-003';"
          "DELETE FROM expenses WHERE reference = 'DEP-005'");
  EXPECT_EQ(app.ok("seed_demo_expenses"), "1 dépense(s) de démonstration ajoutée(s).");
  EXPECT_EQ(app.ok("seed_demo_expenses"), "0 dépense(s) de démonstration ajoutée(s).");
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM expenses"), "7");
}

TEST(DemoData, ExpensesUnderTheRealRegimeCarryNineteenPercent) {
  TestApp app;
  run_sql(app, "UPDATE company SET fiscal_regime = 'real' WHERE id = 1");
  app.ok("seed_demo_expenses");
  EXPECT_THAT(sql_texts(app, "SELECT tax_rate || '|' || tax_amount || '|' || amount_ttc FROM expenses ORDER BY id"),
              ElementsAre("19.0|1615.0|10115.0", "19.0|16150.0|101150.0", "19.0|5700.0|35700.0", "19.0|2280.0|14280.0",
                          "19.0|1235.0|7735.0", "19.0|798.0|4998.0", "19.0|722.0|4522.0"));
}

TEST(DemoData, NoCompanyRowFailsWithoutWriting) {
  TestApp app;
  run_sql(app, "DELETE FROM company");
  EXPECT_EQ(app.error("seed_demo_expenses"), "Régime fiscal demo : Query returned no rows");
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM expenses"), "0");
}

TEST(DemoData, StaffBySocialSecurityNumber) {
  TestApp app;
  run_sql(app,
          "INSERT INTO employees (first_name, last_name, nas, hire_date, position) "
          "VALUES ('Déjà', 'Là', '190023456789012', '2020-01-01', 'Vendeur')");
  EXPECT_EQ(app.ok("seed_demo_hr"), "4 salarié(s) de démonstration ajouté(s).");
  EXPECT_THAT(
      sql_texts(app,
                "SELECT nas || '|' || position || '|' || base_salary || '|' || fixed_allowances || '|' || "
                "COALESCE(nif, '-') || '|' || hire_date || '|' || COALESCE(classification, '-') || '|' || "
                "contract_type || '|' || COALESCE(payment_method, '-') || '|' || status || '|' || "
                "(length(first_name) > 0 AND length(last_name) > 0) FROM employees ORDER BY id"),
      ElementsAre("190023456789012|Vendeur|0.0|0.0|-|2020-01-01|-|cdi|-|active|1",
                  "190012345678901|Comptable|50000.0|10000.0|099900000000001|2024-03-01|Agent qualifié|cdi|bank|"
                  "active|1",
                  "190034567890123|Technicien|30000.0|0.0|099900000000001|2024-03-01|Agent qualifié|cdi|bank|"
                  "active|1",
                  "190045678901234|Responsable administrative|65000.0|12000.0|099900000000001|2024-03-01|"
                  "Agent qualifié|cdi|bank|active|1",
                  "190056789012345|Agent de livraison|32000.0|3500.0|099900000000001|2024-03-01|"
                  "Agent qualifié|cdi|bank|active|1"));
  EXPECT_EQ(app.ok("seed_demo_hr"), "0 salarié(s) de démonstration ajouté(s).");
}

TEST(DemoData, EachCommandHasItsOwnPermission) {
  TestApp app;
  run_sql(app,
          "INSERT INTO sync_state(key,value) VALUES ('subaccount_id','42'),('subaccount_role','sales'),"
          "('subaccount_permissions','[\"expenses.view\",\"hr.view\"]')");
  EXPECT_EQ(app.error("seed_demo_expenses"), "Accès refusé : permission requise « expenses.create ».");
  EXPECT_EQ(app.error("seed_demo_hr"), "Accès refusé : permission requise « hr.create ».");
}

}  // namespace
}  // namespace orv::test
