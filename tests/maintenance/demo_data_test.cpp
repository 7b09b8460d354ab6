// seed_demo_data, seed_demo_expenses and seed_demo_hr through the command table.
#include <gmock/gmock.h>

#include "maintenance_test_util.h"

namespace orv::test {
namespace {

using ::testing::ElementsAre;

// Builds one text per expense in insertion order. In SQLite `||` with a NULL operand gives NULL,
// so the nullable payment date goes through COALESCE. The last field folds four columns into one:
// a '-' there proves that supplier id, due date, payment method and deletion date are all NULL,
// while a value in one of them would show instead.
std::vector<std::string> expenses(TestApp& app) {
  return sql_texts(app,
                   "SELECT reference || '|' || designation || '|' || supplier || '|' || category || '|' || "
                   "expense_date || '|' || status || '|' || COALESCE(payment_date, '-') || '|' || amount_ht || '|' || "
                   "tax_rate || '|' || tax_amount || '|' || amount_ttc || '|' || notes || '|' || "
                   "COALESCE(supplier_id, due_date, payment_method, deleted_at, '-') FROM expenses ORDER BY id");
}

// Calls the command on an empty table, on a table with one row trashed and one deleted, then on a
// complete one, so that both numbers of the answer are checked: the rows present after the call
// and those this call inserted.
TEST(DemoData, ExpensesUnderTheFlatRateThenOnlyWhatIsMissing) {
  TestApp app;
  EXPECT_EQ(app.ok("seed_demo_expenses"), "7 dépense(s) de démonstration présente(s), dont 7 ajoutée(s).");
  // At rate 0.0 the tax is 0.0 and the TTC equals the HT, as in 8500.0 for DEP-001. The payment
  // date is '-' on the unpaid and draft rows, and set on the paid ones.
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
  // Six rows are left before this call, the trashed DEP-003 among them. Its reference is still
  // taken, so DEP-005 alone is inserted: 6 + 1 = 7 present, 1 added.
  EXPECT_EQ(app.ok("seed_demo_expenses"), "7 dépense(s) de démonstration présente(s), dont 1 ajoutée(s).");
  EXPECT_EQ(app.ok("seed_demo_expenses"), "7 dépense(s) de démonstration présente(s), dont 0 ajoutée(s).");
  // The count takes trashed rows in, so 7 also proves that no second DEP-003 was written beside
  // the trashed one.
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM expenses"), "7");
}

// The rate is stored in each expense when it is written, so the regime has to be changed before
// the command runs.
TEST(DemoData, ExpensesUnderTheRealRegimeCarryNineteenPercent) {
  TestApp app;
  run_sql(app, "UPDATE company SET fiscal_regime = 'real' WHERE id = 1");
  app.ok("seed_demo_expenses");
  // The fields are rate, tax and TTC. For DEP-001, 8500 HT at 19 % gives 1615 of tax and 10115
  // TTC; for DEP-007, 3800 gives 722 and 4522.
  EXPECT_THAT(sql_texts(app, "SELECT tax_rate || '|' || tax_amount || '|' || amount_ttc FROM expenses ORDER BY id"),
              ElementsAre("19.0|1615.0|10115.0", "19.0|16150.0|101150.0", "19.0|5700.0|35700.0", "19.0|2280.0|14280.0",
                          "19.0|1235.0|7735.0", "19.0|798.0|4998.0", "19.0|722.0|4522.0"));
}

// The tax rate depends on the company's regime, so without the company row there is no rate to
// write. The command must stop there with the text of its step followed by the database's own, and
// not fall back on a default rate.
TEST(DemoData, NoCompanyRowFailsWithoutWriting) {
  TestApp app;
  run_sql(app, "DELETE FROM company");
  EXPECT_EQ(app.error("seed_demo_expenses"), "Régime fiscal demo : Query returned no rows");
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM expenses"), "0");
}

// An employee counts as present by the `nas` column, whatever the name or position. The row
// inserted first bears the number of one of the five demonstration employees under another name
// and job, so four are added.
TEST(DemoData, StaffBySocialSecurityNumber) {
  TestApp app;
  run_sql(app,
          "INSERT INTO employees (first_name, last_name, nas, hire_date, position) "
          "VALUES ('Déjà', 'Là', '190023456789012', '2020-01-01', 'Vendeur')");
  EXPECT_EQ(app.ok("seed_demo_hr"), "4 salarié(s) de démonstration ajouté(s).");
  // The first row shows that the employee already there is left as it was: still 'Vendeur', with
  // no salary and the old hire date. Names are checked for not being empty, without fixing their
  // text.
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
  // The five numbers are now present, so a second call finds nothing to add and still succeeds.
  EXPECT_EQ(app.ok("seed_demo_hr"), "0 salarié(s) de démonstration ajouté(s).");
}

// The `sync_state` rows turn the session into a subaccount with a list of permissions. The view
// permissions of both areas are granted, to show that seeing expenses or staff does not allow
// seeding them; each refusal names the permission that is lacking.
TEST(DemoData, EachCommandHasItsOwnPermission) {
  TestApp app;
  run_sql(app,
          "INSERT INTO sync_state(key,value) VALUES ('subaccount_id','42'),('subaccount_role','sales'),"
          "('subaccount_permissions','[\"expenses.view\",\"hr.view\"]')");
  EXPECT_EQ(app.error("seed_demo_expenses"), "Accès refusé : permission requise « expenses.create ».");
  EXPECT_EQ(app.error("seed_demo_hr"), "Accès refusé : permission requise « hr.create ».");
}

// The answer of a successful full set. It names clients, articles, invoices and the quote, but
// says nothing of the seven expenses and three employees the same call writes, which the tests
// have to check apart.
constexpr const char* kSeeded = "2 clients, 4 articles, 2 factures et 1 devis ont été créés.";
constexpr const char* kNotEmpty = "Les données de démonstration ne peuvent être chargées que dans une base vide.";

// Builds one text per document in insertion order, with the client's name in place of its id. The
// inner join drops a document whose client does not exist, so a broken link would show as a
// missing entry. The final '-' means the document was not converted into another.
std::vector<std::string> documents(TestApp& app) {
  return sql_texts(app,
                   "SELECT d.doc_type || '|' || d.number || '|' || c.company_name || '|' || d.issue_date || '|' || "
                   "d.due_date || '|' || d.status || '|' || d.subtotal_ht || '|' || d.tax_total || '|' || "
                   "d.total_ttc || '|' || d.notes || '|' || d.currency_code || '|' || d.stock_applied || '|' || "
                   "COALESCE(d.converted_to, '-') FROM documents d JOIN clients c ON c.id = d.client_id ORDER BY d.id");
}

// Builds one text per line, grouped by document and then by position, which starts at 0 in each
// document. The final '-' means that item, variant and SKU are all NULL: the line carries its own
// designation and price and no link to a product.
std::vector<std::string> lines(TestApp& app) {
  return sql_texts(app,
                   "SELECT d.number || '|' || l.position || '|' || l.designation || '|' || l.quantity || '|' || "
                   "l.unit_price_ht || '|' || l.tax_rate || '|' || l.line_total_ht || '|' || l.line_total_ttc || "
                   "'|' || COALESCE(l.item_id, l.variant_id, l.sku, '-') FROM document_lines l "
                   "JOIN documents d ON d.id = l.document_id ORDER BY l.document_id, l.position");
}

// `next_seq` is the number the next document of that type will take, not the last one given: after
// FAC000001 and FAC000002 the invoice counter reads 3.
std::vector<std::string> counters(TestApp& app) {
  return sql_texts(app, "SELECT doc_type || '=' || next_seq FROM document_counters ORDER BY doc_type");
}

// Every table the full demonstration set writes, with its row count.
std::string demo_row_counts(TestApp& app) {
  // The counts come in the order clients, items, documents, lines, expenses, employees, so a
  // complete set on a new database reads "2 4 3 6 7 3". As a single text, two states can be
  // compared at once to show that a refused or failed call wrote nothing.
  return first_text(app,
                    "SELECT (SELECT COUNT(*) FROM clients) || ' ' || (SELECT COUNT(*) FROM items) || ' ' || "
                    "(SELECT COUNT(*) FROM documents) || ' ' || (SELECT COUNT(*) FROM document_lines) || ' ' || "
                    "(SELECT COUNT(*) FROM expenses) || ' ' || (SELECT COUNT(*) FROM employees)");
}

// The demonstration's first start runs the full set, then the expenses' own command: the answer
// counts the seven expenses the full set wrote.
TEST(DemoData, ExpensesAfterTheFullSetCountWhatIsThere) {
  // Both commands use the same references, DEP-001 to DEP-007, which is how the second one
  // recognises the rows of the first and adds none.
  TestApp app;
  EXPECT_EQ(app.ok("seed_demo_data"), kSeeded);
  EXPECT_EQ(app.ok("seed_demo_expenses"), "7 dépense(s) de démonstration présente(s), dont 0 ajoutée(s).");
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM expenses"), "7");
}

TEST(DemoData, FullSetOnANewDatabaseUnderTheFlatRate) {
  TestApp app;
  const auto counters_before = counters(app);
  EXPECT_EQ(app.ok("seed_demo_data"), kSeeded);
  // The '-' before the last field means that the external, remote, merge and archive columns are
  // all NULL. The last field is 1 when the contact name is not empty and the e-mail has at least
  // one character on both sides of its '@'.
  EXPECT_THAT(
      sql_texts(app,
                "SELECT company_name || '|' || address || '|' || phone || '|' || nif || '|' || nis || '|' || ai || "
                "'|' || rc || '|' || notes || '|' || client_scope || '|' || sync_locked || '|' || is_system || '|' || "
                "COALESCE(external_key, remote_id, remote_source, merged_into_id, archived_at, '-') || '|' || "
                "(length(contact_name) > 0 AND email LIKE '%_@_%') FROM clients ORDER BY id"),
      ElementsAre("SARL Atlas Services|Alger, Algérie|+213 555 10 20 30|099912345678901|099900000123456|1601001234|"
                  "16B1234567|Client de démonstration|local|0|0|-|1",
                  "EURL Horizon Digital|Alger, Algérie|+213 770 40 50 60|099987654321098|099900000123456|1601001234|"
                  "16B1234567|Client de démonstration|local|0|0|-|1"));
  EXPECT_THAT(sql_texts(app,
                        "SELECT reference || '|' || designation || '|' || unit_price_ht || '|' || unit || '|' || "
                        "tax_rate || '|' || tracking_mode || '|' || COALESCE(description, '-') FROM items ORDER BY id"),
              ElementsAre("WEB-001|Création de site web vitrine|85000.0|forfait|0.0|none|-",
                          "SUP-001|Maintenance et support technique|12000.0|mois|0.0|none|-",
                          "DES-001|Conception graphique|25000.0|forfait|0.0|none|-",
                          "AUD-001|Audit et conseil|18000.0|heure|0.0|none|-"));
  // The subtotals are the sums of the lines checked below: 85000 + 25000 = 110000 for the first
  // invoice, 24000 + 54000 = 78000 for the second, 85000 + 72000 = 157000 for the quote.
  // `stock_applied` stays 0.
  EXPECT_THAT(documents(app),
              ElementsAre("invoice|FAC000001|SARL Atlas Services|2026-06-05|2026-08-05|paid|110000.0|0.0|110000.0|"
                          "Facture de démonstration payée|DZD|0|-",
                          "invoice|FAC000002|EURL Horizon Digital|2026-07-08|2026-08-05|sent|78000.0|0.0|78000.0|"
                          "Facture de démonstration en attente de paiement|DZD|0|-",
                          "quote|DEV000001|SARL Atlas Services|2026-07-12|2026-08-05|sent|157000.0|0.0|157000.0|"
                          "Devis de démonstration à valider|DZD|0|-"));
  EXPECT_THAT(lines(app),
              ElementsAre("FAC000001|0|Création de site web vitrine|1.0|85000.0|0.0|85000.0|85000.0|-",
                          "FAC000001|1|Conception graphique|1.0|25000.0|0.0|25000.0|25000.0|-",
                          "FAC000002|0|Maintenance et support technique|2.0|12000.0|0.0|24000.0|24000.0|-",
                          "FAC000002|1|Audit et conseil|3.0|18000.0|0.0|54000.0|54000.0|-",
                          "DEV000001|0|Création de site web vitrine|1.0|85000.0|0.0|85000.0|85000.0|-",
                          "DEV000001|1|Maintenance et support technique|6.0|12000.0|0.0|72000.0|72000.0|-"));
  // Three of the five employees of the staff command; the other two are added by the call at the
  // end of this test.
  EXPECT_THAT(sql_texts(app, "SELECT nas FROM employees ORDER BY id"),
              ElementsAre("190012345678901", "190023456789012", "190034567890123"));
  EXPECT_EQ(first_text(app, "SELECT group_concat(tax_rate || '/' || amount_ttc, ' ') FROM expenses"),
            "0.0/8500.0 0.0/85000.0 0.0/30000.0 0.0/12000.0 0.0/6500.0 0.0/4200.0 0.0/3800.0");
  // Each counter moved past the numbers it handed out.
  EXPECT_NE(counters(app), counters_before);
  EXPECT_THAT(counters(app), ::testing::Contains("invoice=3"));
  EXPECT_THAT(counters(app), ::testing::Contains("quote=2"));
  // No stock, journal entry, payment or audit row goes with them; the outbox stays on.
  EXPECT_EQ(first_text(app,
                       "SELECT (SELECT COUNT(*) FROM stock_movements) + (SELECT COUNT(*) FROM payments) + "
                       "(SELECT COUNT(*) FROM journal_entries) + (SELECT COUNT(*) FROM audit_events)"),
            "0");
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'client'"), "2");
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'expense'"), "7");

  // The dashboard: both invoices in the revenue, the sent one pending, the quote nowhere.
  const Json stats = app.ok("get_dashboard_stats");
  // 110000 + 78000 = 188000; the quote's 157000 would show at once if it were counted.
  EXPECT_EQ(stats["totalRevenue"].dump(), "188000.0");
  EXPECT_EQ(stats["totalInvoices"], 2);
  EXPECT_EQ(stats["pendingInvoices"], 1);
  EXPECT_EQ(stats["totalClients"], 2);
  // Each month shows while its invoice lies inside the twelve-month window.
  Json expected_months = Json::array();
  // Both sides are ISO dates, which SQLite compares as text; year first and zero-padded, they sort
  // in calendar order. The comparison gives 1 or 0.
  if (first_text(app, "SELECT '2026-06-05' >= date('now', '-12 months')") == "1")
    expected_months.push_back({{"month", "2026-06"}, {"revenue", 110000.0}});
  if (first_text(app, "SELECT '2026-07-08' >= date('now', '-12 months')") == "1")
    expected_months.push_back({{"month", "2026-07"}, {"revenue", 78000.0}});
  EXPECT_EQ(stats["monthlyRevenue"], expected_months);

  // A second call is refused and writes nothing.
  const std::string after_first = demo_row_counts(app);
  EXPECT_EQ(app.error("seed_demo_data"), kNotEmpty);
  EXPECT_EQ(demo_row_counts(app), after_first);
  // The refused call must not use up numbers either: the counter still stands at 3, so the next
  // invoice follows FAC000002 without a gap.
  EXPECT_THAT(counters(app), ::testing::Contains("invoice=3"));
  // Staff afterwards adds only the two employees the full set leaves out.
  EXPECT_EQ(app.ok("seed_demo_hr"), "2 salarié(s) de démonstration ajouté(s).");
}

TEST(DemoData, FullSetUnderTheRealRegimeAtNineteenPercent) {
  TestApp app;
  run_sql(app, "UPDATE company SET fiscal_regime = 'real' WHERE id = 1");
  EXPECT_EQ(app.ok("seed_demo_data"), kSeeded);
  // Joining an empty text turns the number into text, and DISTINCT leaves one row if the four
  // products share the rate.
  EXPECT_THAT(sql_texts(app, "SELECT DISTINCT tax_rate || '' FROM items"), ElementsAre("19.0"));
  // Tax is 19 % of each subtotal: 110000 gives 20900, 78000 gives 14820 and 157000 gives 29830.
  EXPECT_THAT(sql_texts(app,
                        "SELECT number || '|' || subtotal_ht || '|' || tax_total || '|' || total_ttc FROM documents "
                        "ORDER BY id"),
              ElementsAre("FAC000001|110000.0|20900.0|130900.0", "FAC000002|78000.0|14820.0|92820.0",
                          "DEV000001|157000.0|29830.0|186830.0"));
  // The lines' TTC add up to their document's total: 101150 + 29750 = 130900 for FAC000001, and
  // 28560 + 64260 = 92820 for FAC000002.
  EXPECT_THAT(sql_texts(app,
                        "SELECT tax_rate || '|' || line_total_ht || '|' || line_total_ttc FROM document_lines "
                        "ORDER BY id"),
              ElementsAre("19.0|85000.0|101150.0", "19.0|25000.0|29750.0", "19.0|24000.0|28560.0",
                          "19.0|54000.0|64260.0", "19.0|85000.0|101150.0", "19.0|72000.0|85680.0"));
  EXPECT_EQ(first_text(app, "SELECT group_concat(tax_amount, ' ') FROM expenses"),
            "1615.0 16150.0 5700.0 2280.0 1235.0 798.0 722.0");
}

// One archived product or one system client is enough for a refusal, although neither is an
// ordinary entry. Both cases get a new database, so that the second is not refused because of the
// first one's row.
TEST(DemoData, FullSetNeedsADatabaseWithoutClientProductOrDocument) {
  // Archived products and system clients count as much as any other row.
  for (const char* row : {"INSERT INTO items (reference, designation, archived_at) VALUES ('X', 'Archivé', "
                          "datetime('now'))",
                          "INSERT INTO clients (contact_name, is_system) VALUES ('Client comptoir', 1)"}) {
    TestApp app;
    run_sql(app, row);
    const std::string before = demo_row_counts(app);
    EXPECT_EQ(app.error("seed_demo_data"), kNotEmpty) << row;
    EXPECT_EQ(demo_row_counts(app), before) << row;
  }
}

// Expenses and employees do not make the base count as filled: the full set still runs after both
// smaller commands.
TEST(DemoData, FullSetAfterExpensesAndStaff) {
  TestApp app;
  app.ok("seed_demo_expenses");
  app.ok("seed_demo_hr");
  EXPECT_EQ(app.ok("seed_demo_data"), kSeeded);
  // Expenses go by reference; the first three employees are written again, same NAS.
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM expenses"), "7");
  // Unlike the staff command, the full set inserts its three employees without looking for their
  // number, hence x2 for those and x1 for the two that come from the staff command alone.
  EXPECT_THAT(sql_texts(app, "SELECT nas || ' x' || COUNT(*) FROM employees GROUP BY nas ORDER BY nas"),
              ElementsAre("190012345678901 x2", "190023456789012 x2", "190034567890123 x2", "190045678901234 x1",
                          "190056789012345 x1"));
}

// The failure is placed on the last document so that clients, products and both invoices are
// already written when it strikes; a set written without one transaction around it would leave
// them behind. The trigger is temporary, so it belongs to the connection and is not stored in the
// database.
TEST(DemoData, AFailureOnTheLastDocumentLeavesNothing) {
  TestApp app;
  // The quote, the last document, is refused by the file.
  run_sql(app,
          "CREATE TEMP TRIGGER refuse_quote BEFORE INSERT ON documents WHEN NEW.doc_type = 'quote' "
          "BEGIN SELECT RAISE(ABORT, 'devis refusé'); END");
  const auto counters_before = counters(app);
  const std::string before = demo_row_counts(app);
  EXPECT_EQ(app.error("seed_demo_data"), "Création document demo : devis refusé");
  EXPECT_EQ(demo_row_counts(app), before);
  // The two invoices had already taken their numbers, so the counters must go back with the rows;
  // otherwise the next run would start at FAC000003.
  EXPECT_EQ(counters(app), counters_before);
  // The outbox rows are undone as well. Left behind, they would announce clients and expenses that
  // do not exist.
  EXPECT_EQ(first_text(app, "SELECT COUNT(*) FROM sync_queue"), "0");
  // The connection is usable again: the same call goes through once the quote is taken.
  run_sql(app, "DROP TRIGGER refuse_quote");
  EXPECT_EQ(app.ok("seed_demo_data"), kSeeded);
}

// The permissions to create expenses and employees, which the two smaller commands ask for, do not
// add up to the right to load the full set: it asks for the administration permission.
TEST(DemoData, FullSetNeedsTheAdministrationPermission) {
  TestApp app;
  run_sql(app,
          "INSERT INTO sync_state(key,value) VALUES ('subaccount_id','42'),('subaccount_role','sales'),"
          "('subaccount_permissions','[\"expenses.create\",\"hr.create\"]')");
  EXPECT_EQ(app.error("seed_demo_data"), "Accès refusé : permission requise « settings.admin ».");
  EXPECT_EQ(demo_row_counts(app), "0 0 0 0 0 0");
}

}  // namespace
}  // namespace orv::test
