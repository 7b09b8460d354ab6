// Every command of the table is either gated with its own code (or codes, or the management role)
// or listed here as open, with the reason. For each gated command a restricted sub-account
// without the code gets the exact refusal and the database is untouched; with only that code the
// gate lets the call through. A command added to the table without a row here fails the test.
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "access_test_util.h"
#include "app/command_table.h"
#include "support/app_fixture.h"
#include "support/command_samples.h"

namespace orv::test {
namespace {

// Shared by the gates that accept one of several codes, so a refusal does not say which codes
// would have helped.
constexpr std::string_view kAnyRefusal = "Accès refusé pour cette session serveur.";
// Given by the commands that depend on the role; no permission code gets past it.
constexpr std::string_view kManagementRefusal =
    "Accès refusé : la gestion des utilisateurs est réservée à la direction.";

// What a restricted session without the codes is answered, and the sessions that must get through.
struct Gate {
  // Compared whole with the answer, so a command that refuses but asks for another code than its
  // row says fails as well.
  std::string refusal;             // empty: an open command
  // The passing test signs in once for each entry with nothing else in the list, so a code that
  // needs a second one beside it must not be listed here.
  std::vector<std::string> codes;  // each alone passes the gate
  // Tried with an empty permission list, which shows that the role alone is enough.
  bool management = false;         // the role passes, no code needed
  std::string open_reason;
};

// Builds the refusal and the accepted code from one text, so they cannot disagree: "stock.view"
// gives "Accès refusé : permission requise « stock.view »." and the single code "stock.view".
Gate code(std::string c) { return {"Accès refusé : permission requise « " + c + " ».", {c}}; }
// For a command that any one of the codes opens. The refusal is the same whatever the codes are.
Gate any_of(std::vector<std::string> codes) { return {std::string(kAnyRefusal), std::move(codes)}; }
// No codes are listed: a session passes through its role, and even "*" would not help it.
Gate management() { return {std::string(kManagementRefusal), {}, true}; }
// The empty refusal is what marks the row as open: the refusing test skips it, and the passing
// test calls it from a session without any code. The reason is there for whoever reads the table.
Gate open(std::string reason) { return {"", {}, false, std::move(reason)}; }

// Built at the first call and shared by the tests. The map sorts by name, so commands run in
// alphabetical order and not in the order written here; a row must not count on the one above it
// having run. A name written twice would keep only one of its rows, without notice.
const std::map<std::string, Gate>& matrix() {
  // Where the code depends on the arguments or on a stored row, the row gives the code for the
  // call this test really makes. Changing a sample from a quote to an invoice therefore means
  // changing its row as well. One row is a Gate written out by hand because neither helper fits
  // it: its refusal is the shared text, but only one code gets all the way through.
  static const std::map<std::string, Gate> rows = {
      // start-up, local users and the shell
      {"get_startup_status", open("read before anyone signs in")},
      {"health_check", open("liveness of the core")},
      {"get_work_progress", open("the step a backup or a health check has reached, asked while it runs")},
      {"get_numbering_series", open("the sign-in and the settings show this computer's numbering series")},
      {"get_company", open("every session reads the shop's identity")},
      {"login", open("local sign-in")},
      {"logout", open("local sign-out")},
      {"get_current_user", open("reads the caller's own local session")},
      {"check_permission", open("answers for the local session it is given")},
      {"check_remote_permission", open("is the gate's own question")},
      {"save_pdf", open("writes the file the person chose in the save dialog")},
      {"print_html", open("hands a page to the printer")},
      // marketplace account and sign-in
      {"connect_miravex_seller", open("sign-in")},
      {"connect_miravex_subaccount", open("sign-in")},
      {"get_miravex_session", open("reads who is signed in")},
      {"disconnect_miravex_seller", open("sign-out")},
      {"verify_miravex_seller_registration", open("registration before any session")},
      {"resend_miravex_seller_registration_code", open("registration before any session")},
      {"sync_catalog_referential", open("reference lists any user may refresh")},
      {"get_catalog_options", open("reads stored reference lists")},
      {"get_catalog_summary", open("reads stored reference lists")},
      {"get_vehicle_catalog_options", open("reads stored reference lists")},
      {"get_category_catalog_options", open("reads stored reference lists")},
      {"get_available_warranties", open("reads stored reference lists")},
      {"update_payment", open("always refuses: a posted payment is cancelled and made again")},
      {"register_miravex_seller", open("registration before any session")},
      {"list_miravex_subaccounts", management()},
      {"update_miravex_subaccount", management()},
      {"create_miravex_subaccount", management()},
      {"revoke_miravex_subaccount_sessions", management()},
      {"list_miravex_subaccount_audit", management()},
      // users, roles and audit
      {"list_roles", management()},
      {"list_permissions", management()},
      {"get_role_permissions", management()},
      {"update_role_permissions", management()},
      {"list_users", management()},
      {"create_user", management()},
      {"update_user", management()},
      {"set_user_status", management()},
      {"seed_demo_users", management()},
      {"list_audit_events", code("audit.view")},
      // company, currencies, taxes
      {"update_company", code("settings.edit")},
      {"list_currencies", code("invoices.view")},
      {"create_currency", code("settings.edit")},
      {"list_tax_rates", code("invoices.view")},
      {"create_tax_rate", code("settings.edit")},
      {"delete_tax_rate", code("settings.edit")},
      // clients and suppliers
      {"list_clients", code("clients.view")},
      {"get_client", code("clients.view")},
      {"search_clients", code("clients.view")},
      {"create_client", code("clients.create")},
      {"update_client", code("clients.edit")},
      {"delete_client", code("clients.edit")},
      {"purge_all_clients", code("clients.purge")},
      {"list_suppliers", code("suppliers.view")},
      {"get_supplier", code("suppliers.view")},
      {"create_supplier", code("suppliers.create")},
      {"update_supplier", code("suppliers.edit")},
      {"set_supplier_status", code("suppliers.edit")},
      // products
      {"list_items", code("products.view")},
      {"list_items_paginated", code("products.view")},
      {"get_item", code("products.view")},
      {"search_items", code("products.view")},
      {"create_item", code("products.create")},
      {"update_item", code("products.edit")},
      {"delete_item", code("products.edit")},
      {"bulk_delete_items", code("products.edit")},
      {"bulk_archive_items", code("products.edit")},
      {"bulk_publish_items", code("products.edit")},
      {"bulk_restore_items", code("products.edit")},
      {"bulk_unpublish_items", code("products.edit")},
      {"search_part_catalog", code("products.view")},
      {"list_invoice_products", code("invoices.view")},
      // stock
      {"list_warehouses", code("stock.view")},
      {"create_warehouse", code("stock.create")},
      {"update_warehouse", code("stock.edit")},
      {"set_warehouse_status", code("stock.edit")},
      {"create_stock_entry", code("stock.create")},
      {"create_stock_exit", code("stock.create")},
      {"get_stock_movement", code("stock.view")},
      {"list_stock_movements", code("stock.view")},
      {"list_stock_movements_paginated", code("stock.view")},
      {"validate_stock_movement", code("stock.validate")},
      {"reverse_stock_movement", code("stock.edit")},
      {"get_stock", code("stock.view")},
      {"get_stock_page", code("stock.view")},
      {"get_stock_summary", code("stock.view")},
      {"get_stock_settings", code("stock.view")},
      {"update_stock_settings", code("stock.edit")},
      {"create_stock_transfer", code("stock.create")},
      {"get_stock_transfer", code("stock.view")},
      {"list_stock_transfers", code("stock.view")},
      {"validate_stock_transfer", code("stock.validate")},
      {"create_inventory_count", code("stock.create")},
      {"get_inventory_count", code("stock.view")},
      {"list_inventory_counts", code("stock.view")},
      {"validate_inventory_count", code("stock.validate")},
      {"seed_demo_stock", code("stock.create")},
      // accounting
      {"list_accounts", code("accounting.view")},
      {"create_account", code("accounting.create")},
      {"update_account", code("accounting.edit")},
      {"set_account_status", code("accounting.edit")},
      {"list_journals", code("accounting.view")},
      {"create_journal_entry", code("accounting.create")},
      {"get_journal_entry", code("accounting.view")},
      {"list_journal_entries", code("accounting.view")},
      {"list_journal_entries_paginated", code("accounting.view")},
      {"post_journal_entry", code("accounting.create")},
      {"reverse_journal_entry", code("accounting.create")},
      {"list_ledger", code("accounting.view")},
      {"list_ledger_paginated", code("accounting.view")},
      {"get_ledger_summary", code("accounting.view")},
      {"get_trial_balance", code("accounting.view")},
      // sales documents, delivery notes, payments
      {"create_document", code("quotes.create")},  // the sample is a quote
      {"update_document", code("invoices.edit")},  // the sample is an invoice
      // Either view code opens the read; the document's own type then decides (the row is an invoice).
      {"get_document", Gate{std::string(kAnyRefusal), {"invoices.view"}}},
      {"list_documents", code("quotes.view")},            // the sample lists quotes
      {"list_documents_paginated", code("quotes.view")},  // the sample pages quotes
      {"search_documents", code("quotes.view")},          // the sample searches quotes
      {"set_document_status", code("invoices.edit")},
      {"cancel_document", code("invoices.cancel")},
      {"delete_document", code("invoices.edit")},
      {"convert_quote_to_invoice", any_of({"quotes.create", "quotes.edit", "invoices.create"})},
      {"create_delivery_note", code("delivery_notes.create")},
      {"update_delivery_note", code("delivery_notes.create")},
      {"get_delivery_note", code("delivery_notes.view")},
      {"list_delivery_notes", code("delivery_notes.view")},
      {"delete_delivery_note", code("delivery_notes.edit")},
      {"set_delivery_note_status", code("delivery_notes.validate")},
      {"convert_delivery_note_to_invoice", code("invoices.create")},
      {"list_payments", code("accounting.view")},
      {"create_payment", code("accounting.create")},
      {"delete_payment", code("accounting.edit")},
      // point of sale
      {"open_cashier_session", code("pos.create")},
      {"close_cashier_session", code("pos.validate")},
      {"get_open_cashier_session", code("pos.view")},
      {"get_pos_cashier_user", code("pos.view")},
      {"list_pos_warehouses", any_of({"pos.view", "pos.create"})},
      {"complete_pos_sale", code("pos.validate")},
      {"create_cash_movement", code("pos.create")},
      {"list_pos_sales", code("pos.view")},
      // expenses, employees, payroll
      {"list_expenses", code("expenses.view")},
      {"get_expense", code("expenses.view")},
      {"create_expense", code("expenses.create")},
      {"update_expense", code("expenses.edit")},
      {"delete_expense", code("expenses.edit")},
      {"restore_expense", code("expenses.edit")},
      {"seed_demo_expenses", code("expenses.create")},
      {"list_employees", code("hr.view")},
      {"get_employee", code("hr.view")},
      {"create_employee", code("hr.create")},
      {"update_employee", code("hr.edit")},
      {"set_employee_status", code("hr.edit")},
      {"seed_demo_hr", code("hr.create")},
      {"list_payroll_settings", code("hr.view")},
      {"create_payroll_settings", code("hr.edit")},
      {"get_payroll_run", code("hr.view")},
      {"get_payslip", code("hr.view")},
      {"list_payslips", code("hr.view")},
      {"calculate_payroll", code("hr.validate")},
      {"validate_payroll", code("hr.validate")},
      // synchronisation
      {"sync_now", open("a run any signed-in user may start; the server checks the session")},
      {"get_sync_status", open("the sync panel's counters")},
      {"list_sync_queue", open("the sync panel's queue")},
      {"list_sync_conflicts", code("sync.resolve_conflict")},
      {"resolve_sync_conflict", code("sync.resolve_conflict")},
      // maintenance
      {"get_dashboard_stats", any_of({"invoices.view", "clients.view", "products.view"})},
      {"seed_demo_data", code("settings.admin")},
      {"backup_database", code("backup.create")},
      {"get_backup_settings", code("backup.create")},
      {"set_backup_settings", code("backup.create")},
      {"restore_database", code("backup.restore")},
      {"take_restore_notices", code("backup.restore")},
      {"inspect_backup_computer", code("backup.restore")},
      {"run_data_health_check", code("data_health.view")},
      {"get_last_data_health_check", code("data_health.view")},
      {"repair_client_sync_incident", code("data_health.view")},  // the sample is a preview
      {"repair_search_indexes", code("data_health.repair")},
      {"repair_values_of_another_kind", code("data_health.repair")},
  };
  return rows;
}

// Covers the three kinds of refusal in the table, which all begin alike, and the unreadable list,
// which has its own text. Any other error counts as having passed the gate.
bool is_refusal(const std::string& text) {
  return text.starts_with("Accès refusé") || text == "Permissions de session invalides.";
}

// The arguments each command accepted in some test, so the input checks that come before the gate
// pass and the gate is what answers.
using test::sample_arguments;

// Rows written by this connection since it was opened; any write by a refused call shows here,
// even one rolled back afterwards.
int64_t writes_so_far(TestApp& app) { return query(app, "SELECT total_changes()"); }

// Gives one text to compare for either outcome. A gated command that lets the call through shows
// as "ok" or as some other error, and neither equals the refusal of its row.
std::string answer_text(const Json& answer) {
  return answer.contains("error") ? answer["error"].get<std::string>() : std::string("ok");
}

// One seeded shop serves all the tests, since seeding it for each of the many commands would be
// slow. What a test changes is therefore seen by the next one: the refusing test writes only the
// session, while the passing test really runs the commands and comes last.
class PermissionMatrix : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite. The order matters: the variable is set before
  // the application is built, and the seeding and the backup happen while no sub-account is signed
  // in, when the gate restricts nothing.
  static void SetUpTestSuite() {
    // Commands that pass the gate and then call the marketplace meet a closed local port at once.
    ::setenv("ORVANTA_MARKETPLACE_URL", "http://127.0.0.1:9", 1);
    // A directory apart from the application, where the backups go.
    elsewhere_ = new TempDir();
    app_ = new TestApp();
    // A small shop, so the commands that read a row before knowing which code applies find it.
    for (const char* seed : {"seed_demo_data", "seed_demo_stock"}) app_->ok(seed);
    // Built once and kept, because every call of every test looks its arguments up here.
    samples_ = new Json(sample_arguments());
    // The command answers with the path of the file it wrote. Commands that take a backup path are
    // given this real file, so they have something to read once the gate lets them through.
    backup_ =
        new std::string(app_->ok("backup_database", {{"directory", elsewhere_->path().string()}}).get<std::string>());
  }
  // The suite owns these four objects through plain pointers, so they are deleted here by hand.
  // The application goes first, while the directory with its backups still exists.
  static void TearDownTestSuite() {
    delete app_;
    delete samples_;
    delete elsewhere_;
    delete backup_;
  }

  // Commands whose code depends on the stored row: they must name a row of this shop.
  static Json arguments(const std::string& name) {
    // Looked up again at every call, because commands that passed the gate earlier may have
    // changed or removed rows. The lookup is direct SQL, so the signed-in session does not
    // restrict it.
    const int64_t invoice = query(*app_, "SELECT id FROM documents WHERE doc_type='invoice' ORDER BY id LIMIT 1");
    // Finds an invoice that has gone out, for the cancellation below. The inner SELECT gives NULL
    // when there is none and COALESCE turns that into 0, so the query returns a row in either
    // case.
    const int64_t sent = query(*app_,
                               "SELECT COALESCE((SELECT id FROM documents WHERE doc_type='invoice' AND "
                               "status IN ('sent','overdue') ORDER BY id LIMIT 1), 0)");
    // The id must be that of an invoice, because the table expects the invoice codes for these
    // commands; a quote would ask for others.
    if (name == "get_document" || name == "delete_document") return {{"id", invoice}};
    if (name == "set_document_status") return {{"id", invoice}, {"status", "sent"}};
    // Uses the invoice already sent, not merely the first one.
    if (name == "cancel_document") return {{"id", sent}, {"reason", "Litige"}};
    if (name == "backup_database") return {{"directory", elsewhere_->path().string()}};
    // The path of the backup made during set-up, which no fixed sample could know in advance.
    if (name == "restore_database" || name == "inspect_backup_computer") return {{"backupPath", *backup_}};
    if (name == "search_part_catalog") return {{"query", "filtre"}};
    // A command without a sample is called with an empty object. The key is tested first because
    // indexing a JSON object that lacks it would add a null entry, which would then be sent as the
    // arguments.
    return samples_->contains(name) ? (*samples_)[name] : Json::object();
  }

  // Static because the framework makes a new fixture object for each test, while the set-up for
  // the suite is a static function that runs once.
  static TempDir* elsewhere_;
  static std::string* backup_;
  static TestApp* app_;
  static Json* samples_;
};
// Static members that are not inline need a definition outside the class. They stay null until the
// set-up fills them.
TempDir* PermissionMatrix::elsewhere_ = nullptr;
std::string* PermissionMatrix::backup_ = nullptr;
TestApp* PermissionMatrix::app_ = nullptr;
Json* PermissionMatrix::samples_ = nullptr;

// Checks both directions: a command without a row is one whose gate nobody has decided on, and a
// row without a command is left from a name that was changed or removed.
TEST_F(PermissionMatrix, EveryCommandOfTheTableHasARow) {
  std::set<std::string> table;
  for (std::string_view name : command_names()) {
    table.emplace(name);
    // An expectation, not an assertion, so one run names all the gaps.
    EXPECT_TRUE(matrix().contains(std::string(name))) << name << " has no row in the permission matrix";
  }
  // Relies on the set filled by the loop above, so the two loops cannot change places.
  for (const auto& [name, gate] : matrix()) EXPECT_TRUE(table.contains(name)) << name << " is not a command";
}

// Finds gates that are too loose: a command with no gate, with another code, or one that writes
// before it asks. The session holds a code that no row mentions, so its list is valid and not
// empty but still opens nothing.
TEST_F(PermissionMatrix, SubAccountWithoutTheCodeIsRefusedAndNothingIsWritten) {
  // Signed in as a sub-account whose role is not management and that holds one unrelated code.
  sign_in_subaccount(*app_, "sales", R"(["unrelated.code"])");
  int checked = 0;
  for (const auto& [name, gate] : matrix()) {
    // Open commands have no refusal to compare; the next test covers them.
    if (gate.refusal.empty()) continue;
    const Json args = arguments(name);
    // Counted just before the call, after the arguments have been looked up. The count runs from
    // the opening of the connection, so only the difference says anything: 5000 before and 5001
    // after would mean that one row was written.
    const int64_t before = writes_so_far(*app_);
    const Json answer = app_->call(name, args);
    // The arguments are printed as well, because an unsuitable sample can be refused by an input
    // check before the gate is reached, and the text then differs.
    EXPECT_EQ(answer_text(answer), gate.refusal) << name << " " << dump_json(args);
    // Even a note of the refusal itself would count as a write here.
    EXPECT_EQ(writes_so_far(*app_), before) << name << " wrote while refusing";
    ++checked;
  }
  // Without this, a table with no gated rows would pass without having checked anything.
  EXPECT_GT(checked, 0);
}

// Finds gates that are too strict, the reverse of the test above. Together they fix each gate from
// both sides: refused without the code, let through with nothing but the code.
TEST_F(PermissionMatrix, OnlyTheCodeIsEnoughToPassTheGate) {
  for (const auto& [name, gate] : matrix()) {
    // One entry for each way in that the row allows. A row with three codes, such as the
    // conversion of a quote, gives three sessions, and a management row gives one.
    std::vector<std::pair<std::string, std::string>> sessions;  // role, permission list
    // Writes the list as JSON text with a single entry: the code stock.view becomes
    // ["stock.view"].
    for (const std::string& c : gate.codes) sessions.emplace_back("sales", "[\"" + c + "\"]");
    // An empty list, so that nothing but the role can open the command.
    if (gate.management) sessions.emplace_back("management", "[]");
    // An open command must answer even a sub-account that holds no code at all.
    if (gate.refusal.empty()) sessions.emplace_back("sales", "[]");
    for (const auto& [role, list] : sessions) {
      // Signed in afresh before each call, because the commands really run and a sign-out among
      // them may have ended the session.
      sign_in_subaccount(*app_, role, list);
      const std::string text = answer_text(app_->call(name, arguments(name)));
      // Success is not required. A row that is gone, a state that does not allow the action or the
      // closed port of the marketplace gives an error too, but one that comes from beyond the
      // gate.
      EXPECT_FALSE(is_refusal(text)) << name << " with " << role << " " << list << ": " << text;
    }
  }
}

}  // namespace
}  // namespace orv::test
