// Demonstration business data: fixed example records written with plain inserts. Expenses and
// staff are added only when their reference or social-security number is not there yet; the
// clients, services and documents only into a database that holds none of them.
#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "core/money.h"
#include "db/db_state.h"
#include "maintenance/demo.h"
#include "sales/document_work.h"

namespace orv {
namespace {

// One expense as written to the table, less its VAT: insert_demo_expenses works out the tax and
// the total from amount_ht at the rate it is given, so the same record serves both fiscal regimes.
struct DemoExpense {
  std::string_view reference;
  std::string_view designation;
  std::string_view supplier;
  std::string_view category;
  std::string_view expense_date;
  std::string_view status;
  // Empty for the rows that are unpaid or draft; each 'paid' row carries a date. Keep status and
  // payment date in step when a record is changed.
  std::optional<std::string_view> payment_date;
  double amount_ht;
};

// The reference is the key insert_demo_expenses looks for. Giving a record another reference makes
// it a new expense for a database that already holds the old one, and both would then stand there.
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

// Only what differs between the clients. The address, the other registration numbers and the note
// are literals in insert_demo_client, the same for every client.
struct DemoClient {
  std::string_view company_name;
  std::string_view contact_name;
  std::string_view phone;
  std::string_view email;
  std::string_view nif;
};

// Made-up contacts at made-up addresses.
constexpr DemoClient kClients[] = {
    {"SARL Atlas Services", "Karim Belaid", "+213 555 10 20 30", "karim.belaid@atlas-services.example",
     "099912345678901"},
    {"EURL Horizon Digital", "Amina Touati", "+213 770 40 50 60", "amina.touati@horizon-digital.example",
     "099987654321098"},
};

// The price is before VAT and no rate is kept here: the rate depends on the company's regime and
// is passed in when the row is written.
struct DemoService {
  std::string_view reference;
  std::string_view designation;
  double unit_price_ht;
  std::string_view unit;
};

// The documents below repeat these designations and prices as their own text and do not look them
// up here, so a price changed in this table has to be changed in kDocuments as well.
constexpr DemoService kServices[] = {
    {"WEB-001", "Création de site web vitrine", 85000, "forfait"},
    {"SUP-001", "Maintenance et support technique", 12000, "mois"},
    {"DES-001", "Conception graphique", 25000, "forfait"},
    {"AUD-001", "Audit et conseil", 18000, "heure"},
};

// A line holds its own text and price, with no reference to an item.
struct DemoLine {
  std::string_view designation;
  double quantity;
  double unit_price_ht;
};

struct DemoDocument {
  std::string_view doc_type;
  size_t client;  // index into kClients
  std::string_view issue_date;
  std::string_view status;
  std::string_view notes;
  // Exactly two lines, and insert_demo_document writes both. A document given only one would still
  // get a second line, with an empty designation and zero amounts.
  std::array<DemoLine, 2> lines;
};

// The paid invoice comes first so that it takes the lower invoice number.
constexpr DemoDocument kDocuments[] = {
    {"invoice",
     0,
     "2026-06-05",
     "paid",
     "Facture de démonstration payée",
     {{{"Création de site web vitrine", 1, 85000}, {"Conception graphique", 1, 25000}}}},
    {"invoice",
     1,
     "2026-07-08",
     "sent",
     "Facture de démonstration en attente de paiement",
     {{{"Maintenance et support technique", 2, 12000}, {"Audit et conseil", 3, 18000}}}},
    {"quote",
     0,
     "2026-07-12",
     "sent",
     "Devis de démonstration à valider",
     {{{"Création de site web vitrine", 1, 85000}, {"Maintenance et support technique", 6, 12000}}}},
};

// Shared by all the documents, the quote and the paid invoice included, and later than each of
// their issue dates.
constexpr std::string_view kDemoDueDate = "2026-08-05";

// Answers the new row's id, which seed_demo_data keeps to attach the documents to their client.
Result<int64_t> insert_demo_client(db::Connection& conn, const DemoClient& c) {
  return TRY_PREFIX(
      "Création client demo",
      conn.insert("INSERT INTO clients (company_name, contact_name, address, phone, email, nif, nis, ai, rc, notes) "
                  "VALUES (?1, ?2, 'Alger, Algérie', ?3, ?4, ?5, '099900000123456', '1601001234', '16B1234567', "
                  "'Client de démonstration')",
                  c.company_name, c.contact_name, c.phone, c.email, c.nif));
}

Result<void> insert_demo_item(db::Connection& conn, const DemoService& s, double rate) {
  TRY_PREFIX("Création article demo",
             conn.run("INSERT INTO items (reference, designation, unit_price_ht, unit, tax_rate) "
                      "VALUES (?1, ?2, ?3, ?4, ?5)",
                      s.reference, s.designation, s.unit_price_ht, s.unit, rate));
  return {};
}

// Sets only the four fields the totals and the insert below read; the others keep the defaults of
// DocumentLine.
DocumentLine demo_document_line(const DemoLine& l, double rate) {
  DocumentLine line;
  line.designation = std::string(l.designation);
  line.quantity = l.quantity;
  line.unit_price_ht = l.unit_price_ht;
  line.tax_rate = rate;
  return line;
}

// The lines are built in memory first, because the document row carries their totals and must
// itself exist before the lines, which need its id. For the first invoice they come to 85000 +
// 25000 = 110000 before VAT. Document and lines are separate inserts, so the caller's transaction
// is what keeps them together.
Result<void> insert_demo_document(db::Connection& conn, const DemoDocument& d, int64_t client_id, double rate) {
  const std::string number = TRY(next_document_number(conn, d.doc_type));
  std::vector<DocumentLine> lines;
  for (const DemoLine& l : d.lines) lines.push_back(demo_document_line(l, rate));
  const DocumentTotals totals = compute_document_totals(lines);
  const int64_t document_id = TRY_PREFIX(
      "Création document demo",
      conn.insert("INSERT INTO documents (doc_type, number, client_id, issue_date, due_date, status, subtotal_ht, "
                  "tax_total, total_ttc, notes) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                  d.doc_type, number, client_id, d.issue_date, kDemoDueDate, d.status, totals.subtotal_ht,
                  totals.tax_total, totals.total_ttc, d.notes));
  // Positions start at 0 and follow the order of the record.
  int64_t position = 0;
  for (const DocumentLine& l : lines) {
    TRY_PREFIX(
        "Création ligne demo",
        conn.run("INSERT INTO document_lines (document_id, position, designation, quantity, unit_price_ht, "
                 "tax_rate, line_total_ht, line_total_ttc) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                 document_id, position, l.designation, l.quantity, l.unit_price_ht, l.tax_rate,
                 line_total_ht(l.quantity, l.unit_price_ht), line_total_ttc(l.quantity, l.unit_price_ht, l.tax_rate)));
    ++position;
  }
  return {};
}

}  // namespace

// The regime comes from the company row with id 1; a failed read is passed on as an error and no
// default rate is assumed.
Result<double> demo_vat_rate(db::Connection& conn) {
  const std::string regime =
      TRY_PREFIX("Régime fiscal demo", conn.query_value<std::string>("SELECT fiscal_regime FROM company WHERE id = 1"));
  return regime == "ifu" ? 0.0 : 19.0;
}

// The rate is a percentage (19, not 0.19). The count answered covers only the rows inserted by
// this call, so it is 0 when every reference is already there.
Result<int> insert_demo_expenses(db::Connection& conn, double rate) {
  int added = 0;
  for (const DemoExpense& e : kExpenses) {
    // A trashed expense keeps its reference: it counts as there.
    const int64_t existing =
        TRY_PREFIX("Vérification dépense demo",
                   conn.query_value<int64_t>("SELECT COUNT(*) FROM expenses WHERE reference = ?1", e.reference));
    // An expense already there is left exactly as it stands, even if its amounts or status were
    // edited since.
    if (existing > 0) continue;
    // The total is made from the rounded tax, so that the stored figures add up. DEP-007 at 19:
    // 3800 * 19 / 100 = 722, total 4522; at rate 0 the tax is 0 and the total stays 3800.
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

// Does not look whether the number `nas` is already taken; seed_demo_hr checks that before
// calling. The tax number, hire date, classification, contract and payment method are the same for
// each employee.
Result<void> insert_demo_employee(db::Connection& conn, const DemoEmployee& e) {
  TRY_PREFIX("Création salarié demo",
             conn.run("INSERT INTO employees (first_name, last_name, nas, nif, hire_date, position, classification, "
                      "contract_type, base_salary, fixed_allowances, payment_method) VALUES (?1, ?2, ?3, "
                      "'099900000000001', '2024-03-01', ?4, 'Agent qualifié', 'cdi', ?5, ?6, 'bank')",
                      e.first_name, e.last_name, e.nas, e.position, e.base_salary, e.fixed_allowances));
  return {};
}

// The span points at the constant array above, which lives as long as the program, so callers may
// keep it.
std::span<const DemoEmployee> demo_employees() { return kEmployees; }

// Runs in a fixed order: permission, empty-database check, then one transaction in which the rate
// is read first, since expenses, items and document lines all use it, and the clients are written
// before the documents that name them. An error at any step returns before the commit.
Result<std::string> seed_demo_data(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "settings.admin"));
  // The counts have no filter, so one row of any state in these three tables is enough to refuse.
  // The clients this command writes therefore make a second run fail for as long as their rows
  // remain.
  const int64_t existing =
      TRY_PREFIX("Vérification données demo",
                 conn->query_value<int64_t>("SELECT (SELECT COUNT(*) FROM clients) + (SELECT COUNT(*) FROM items) + "
                                            "(SELECT COUNT(*) FROM documents)"));
  if (existing > 0) return fail("Les données de démonstration ne peuvent être chargées que dans une base vide.");
  auto tx = TRY_PREFIX("Transaction demo", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const double rate = TRY(demo_vat_rate(*conn));
  TRY(insert_demo_expenses(*conn, rate));
  // Filled in the order of kClients, so that the index held in DemoDocument::client finds the
  // matching row id.
  std::array<int64_t, std::size(kClients)> client_ids{};
  for (size_t i = 0; i < std::size(kClients); ++i) client_ids[i] = TRY(insert_demo_client(*conn, kClients[i]));
  for (const DemoEmployee& e : demo_employees().first(3)) TRY(insert_demo_employee(*conn, e));
  for (const DemoService& s : kServices) TRY(insert_demo_item(*conn, s, rate));
  // Numbers are drawn one document at a time, each after the previous one is inserted, so the
  // order of kDocuments decides the order of the invoice numbers.
  for (const DemoDocument& d : kDocuments) TRY(insert_demo_document(*conn, d, client_ids[d.client], rate));
  TRY_PREFIX("Validation données demo", tx.commit());
  // Fixed text: these counts are not computed, and must be changed by hand along with the tables
  // above.
  return std::string("2 clients, 4 articles, 2 factures et 1 devis ont été créés.");
}

Result<std::string> seed_demo_expenses(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "expenses.create"));
  auto tx = TRY_PREFIX("Transaction dépenses demo", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  const double rate = TRY(demo_vat_rate(*conn));
  const int added = TRY(insert_demo_expenses(*conn, rate));
  TRY_PREFIX("Validation dépenses demo", tx.commit());
  // Every demonstration expense missing by reference was just added: all of them are there now,
  // the ones the full demonstration set wrote before included.
  return fmt::format("{} dépense(s) de démonstration présente(s), dont {} ajoutée(s).", std::size(kExpenses), added);
}

Result<std::string> seed_demo_hr(DbState& db) {
  auto conn = TRY(db.lock());
  TRY(require_permission(*conn, "hr.create"));
  auto tx = TRY_PREFIX("Transaction RH demo", db::Transaction::begin(*conn, db::Transaction::Mode::immediate));
  int added = 0;
  for (const DemoEmployee& e : kEmployees) {
    // Looked up by `nas` alone, not by name. After the full demonstration set has written the
    // first three employees, this loop skips them and adds the last two, answering 2.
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
