/*
 * These tests start the application's database in a temporary folder and compare what SQLite then
 * holds with the lists and rows written out here. The name lists come first because two tests
 * share them: one checks the script's text, the other the database that a first start builds from
 * it. The tests of older or damaged databases follow one path: start once for a complete file,
 * change it through a raw connection, start again, then read it back. The raw connection that
 * makes the changes sits in a block of its own, so it is gone before the next start.
 */
#include "schema/schema.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schema/outbox_triggers.h"
#include "db_test_util.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

using test::count;
using test::raw_open;
using test::start;
using test::strings;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The order is part of the test: it must be that of the CREATE TABLE statements in the script, and
// the same order is expected from sqlite_master after a first start. A new table goes at the place
// its statement has in the script, not simply at the end.
const std::vector<std::string> kTables = {
    // 1. company, settings and versioning
    "company", "tax_rates", "currencies", "app_settings", "schema_migrations", "data_repair_runs",
    // 2. clients
    "clients",
    // 3. catalogue
    "items", "part_catalog_categories", "part_catalog_items", "part_catalog_item_translations", "part_catalog_aliases",
    "seller_part_names", "item_prices", "item_vehicle_compatibilities",
    // 4. documents and trade
    "documents", "document_issue_parties", "document_lines", "marketplace_orders", "marketplace_order_lines", "marketplace_invoices",
    "delivery_notes", "delivery_note_lines", "expenses", "suppliers", "supplier_purchase_orders",
    "supplier_purchase_order_lines", "supplier_purchase_receipts", "supplier_purchase_receipt_lines",
    "supplier_invoices", "supplier_invoice_payments", "accounts", "accounting_journals", "journal_entries",
    "journal_lines", "payments", "document_counters",
    // 6. HR and payroll
    "employees", "payroll_settings", "payroll_runs", "payslips", "payslip_lines",
    // 8. stock
    "warehouses", "warehouse_locations", "stock_items", "stock_settings", "stock_lots", "stock_serial_numbers",
    "stock_movements", "stock_movement_lines", "item_variants", "variant_stock_items", "stock_transfers",
    "stock_transfer_lines", "inventory_counts", "inventory_count_lines",
    // 9. point of sale
    "cashier_sessions", "pos_sales", "pos_sale_lines", "pos_payments", "cash_movements", "pos_returns",
    "pos_return_lines",
    // 10. users, permissions and audit
    "users", "roles", "permissions", "role_permissions", "user_roles", "user_sessions", "audit_events",
    "document_cancellations",
    // 11. marketplace synchronisation
    "sync_state", "sync_runtime", "sync_queue", "sync_sent_ids", "sync_restored_entries", "sync_held_records", "sync_conflicts", "sync_seller_aside", "sync_record_sellers", "sync_record_devices",
    "remote_mappings", "client_remote_identities"};

// In the script's order, plain and unique indexes mixed. The first-start test expects this list as
// the beginning of the database's indexes, so an index made by a later step must stay out of it.
const std::vector<std::string> kScriptIndexes = {"idx_part_catalog_translation_name",
                                                 "idx_part_catalog_alias_name",
                                                 "idx_seller_part_names_status",
                                                 "idx_item_vehicle_compat_item",
                                                 "idx_item_vehicle_compat_model",
                                                 "idx_item_prices_label",
                                                 "supplier_purchase_order_line_remote_unique",
                                                 "idx_documents_type_status",
                                                 "idx_documents_client",
                                                 "idx_document_lines_doc",
                                                 "idx_delivery_notes_date",
                                                 "idx_delivery_note_lines_note",
                                                 "idx_clients_name",
                                                 "idx_expenses_date_status",
                                                 "idx_expenses_deleted",
                                                 "idx_suppliers_name",
                                                 "idx_accounts_code",
                                                 "idx_journal_entries_date",
                                                 "idx_journal_lines_account",
                                                 "idx_payments_document",
                                                 "idx_employees_status",
                                                 "idx_payslips_period",
                                                 "idx_payslip_lines_payslip",
                                                 "idx_item_variants_sku",
                                                 "idx_cashier_sessions_one_open",
                                                 "idx_pos_sales_session",
                                                 "idx_pos_sale_lines_sale",
                                                 "idx_pos_payments_session",
                                                 "idx_stock_movement_date",
                                                 "idx_stock_item",
                                                 "idx_variant_stock_items_variant",
                                                 "idx_stock_movement_lines_movement",
                                                 "idx_stock_transfer_lines_transfer",
                                                 "idx_inventory_count_lines_count",
                                                 "idx_audit_date",
                                                 "idx_audit_module",
                                                 "idx_document_cancellations_document",
                                                 "idx_sync_queue_entity",
                                                 "idx_sync_sent_ids_sent_at",
                                                 "idx_sync_seller_aside_record",
                                                 "idx_sync_seller_aside_seller",
                                                 "idx_sync_record_sellers_seller",
                                                 "idx_client_remote_identities_client"};

// Made by the start, not the script: the products lacking a default price, each product's stock
// over the active warehouses, the trigram search indexes (each with the tables FTS5 keeps it in,
// the products', the clients' and the documents' with their terms and the index of the columns' ends), and the
// triggers that keep them.
const std::vector<std::string> kKeptTables = {
    "items_lacking_default_price", "item_stock_totals",       "item_page_scope_counts",
    "item_search",                 "item_search_data",
    "item_search_idx",             "item_search_docsize",     "item_search_config",   "item_search_terms",
    "item_search_tails",           "item_search_tails_data",  "item_search_tails_idx", "item_search_tails_content",
    "item_search_tails_docsize",   "item_search_tails_config", "client_search",
    "client_search_data",          "client_search_idx",       "client_search_docsize", "client_search_config",
    "client_search_terms",         "client_search_tails",     "client_search_tails_data", "client_search_tails_idx",
    "client_search_tails_content", "client_search_tails_docsize", "client_search_tails_config",
    "document_search",             "document_search_data",    "document_search_idx",  "document_search_docsize",
    "document_search_config",      "document_search_terms",   "document_search_tails", "document_search_tails_data",
    "document_search_tails_idx",   "document_search_tails_content", "document_search_tails_docsize",
    "document_search_tails_config"};
// Compared without regard to order, together with kTriggers, so a new name can go beside its
// relatives. A trigger missing from both lists fails the first-start test.
const std::vector<std::string> kKeptTablesTriggers = {
    "default_price_watch_item_insert",    "default_price_watch_item_id",      "default_price_watch_item_delete",
    "default_price_watch_price_insert",   "default_price_watch_price_delete", "default_price_watch_price_update",
    "item_stock_totals_stock_insert",     "item_stock_totals_stock_update",   "item_stock_totals_stock_delete",
    "item_stock_totals_warehouse_status", "item_stock_totals_item_insert",    "item_stock_totals_item_delete",
    "item_page_scope_item_insert",        "item_page_scope_item_update",      "item_page_scope_mapping_insert",
    "item_page_scope_mapping_update",     "item_page_scope_mapping_delete",
    "item_page_columns_item_insert",      "item_page_columns_item_update",
    "item_page_scope_counts_insert",      "item_page_scope_counts_delete",    "item_page_scope_counts_update",
    "item_search_insert",                 "item_search_delete",               "item_search_update",
    "item_search_tails_insert",           "item_search_tails_delete",         "item_search_tails_update",
    "client_search_insert",               "client_search_delete",             "client_search_update",
    "client_search_tails_insert",         "client_search_tails_delete",       "client_search_tails_update",
    "document_search_insert",             "document_search_delete",           "document_search_update",
    "document_search_tails_insert",       "document_search_tails_delete",     "document_search_tails_update"};

// Triggers that the script itself creates, in its order. A trigger made by a later step belongs in
// kKeptTablesTriggers instead, since the script test accepts these names and no others.
const std::vector<std::string> kTriggers = {"item_delete_settles_conflict",
                                            "client_delete_settles_conflict",
                                            "sync_clients_insert",
                                            "sync_clients_update",
                                            "sync_clients_delete",
                                            "sync_suppliers_insert",
                                            "sync_suppliers_update",
                                            "sync_suppliers_delete",
                                            "sync_purchase_orders_insert",
                                            "sync_purchase_orders_update",
                                            "sync_purchase_receipts_insert",
                                            "sync_supplier_invoices_insert",
                                            "sync_supplier_payments_insert",
                                            "sync_items_insert",
                                            "sync_items_update",
                                            "sync_items_delete",
                                            "sync_documents_insert",
                                            "sync_documents_update",
                                            "sync_expenses_insert",
                                            "sync_expenses_update",
                                            "sync_expenses_delete",
                                            "sync_stock_movements_insert",
                                            "sync_stock_movements_update",
                                            "sync_stock_movements_delete"};

// The order of the modules and of the actions fixes the order of the permission codes, which is
// compared with the permissions table read by id. Moving a name here without moving it in the seed
// breaks the first-start test.
const std::vector<std::string> kModules = {"invoices", "quotes",   "delivery_notes", "clients",    "suppliers",
                                           "products", "expenses", "stock",          "accounting", "hr",
                                           "settings", "users",    "audit"};
const std::vector<std::string> kActions = {"view", "create", "edit", "validate", "cancel", "export", "admin"};

// Builds the codes module by module, with every action of one module before the next:
// "invoices.view", "invoices.create" and so on up to "audit.admin". That is 13 x 7 = 91 codes, and
// the four of the point of sale bring the list to 95.
std::vector<std::string> script_permission_codes() {
  std::vector<std::string> codes;
  for (const auto& m : kModules)
    for (const auto& a : kActions) codes.push_back(m + "." + a);
  // The point of sale has only four of the seven actions, so it cannot be one of kModules. Its
  // codes come last because the table holds them after the others.
  for (const char* a : {"view", "create", "validate", "cancel"}) codes.push_back(std::string("pos.") + a);
  return codes;
}

TEST(Schema, ScriptHoldsTheTablesIndexesAndTriggersInOrderAndNothingElse) {
  // Each statement is sorted by the words it begins with, and its name goes to one of three lists.
  // Comparing whole lists in order catches a missing, an added and a moved object alike.
  std::vector<std::string> tables, indexes, triggers;
  for (std::string_view st : db::split_sql_statements(db::schema_script())) {
    // Cuts the given head off the statement and keeps what comes before the next blank, bracket or
    // line end: "CREATE TABLE IF NOT EXISTS item_variants (" gives "item_variants". The head must
    // be the very text that was matched, because its length decides where the name begins.
    auto name_after = [&](std::string_view head) {
      std::string_view rest = st.substr(head.size());
      return std::string(rest.substr(0, rest.find_first_of(" (\n")));
    };
    // The match is on exact text, IF NOT EXISTS included. A CREATE without those words falls
    // through to the last branch and fails there, which matters because the script runs again at
    // every start on a database that already has its objects.
    if (st.starts_with("CREATE TABLE IF NOT EXISTS ")) {
      tables.push_back(name_after("CREATE TABLE IF NOT EXISTS "));
    } else if (st.starts_with("CREATE INDEX IF NOT EXISTS ")) {
      indexes.push_back(name_after("CREATE INDEX IF NOT EXISTS "));
    } else if (st.starts_with("CREATE UNIQUE INDEX IF NOT EXISTS ")) {
      // Unique indexes need a branch of their own because their head is longer, but they share the
      // list with the plain ones so that their common order is checked too.
      indexes.push_back(name_after("CREATE UNIQUE INDEX IF NOT EXISTS "));
    } else if (st.starts_with("CREATE TRIGGER IF NOT EXISTS ")) {
      triggers.push_back(name_after("CREATE TRIGGER IF NOT EXISTS "));
    } else {
      EXPECT_TRUE(st.starts_with("INSERT OR IGNORE INTO ")) << st;  // seeds; no DROP, ALTER, PRAGMA or BEGIN
    }
  }
  EXPECT_THAT(tables, ElementsAreArray(kTables));
  EXPECT_THAT(indexes, ElementsAreArray(kScriptIndexes));
  EXPECT_THAT(triggers, ElementsAreArray(kTriggers));
}

TEST(Schema, FirstStartCreatesTheDatabaseWithEverySeedRow) {
  // The database is asked for two folders below the temporary one. Nothing in the test creates
  // them, so the start has to.
  test::TempDir dir;
  // The capture must begin before the start, which writes its two timing lines to stderr. It is
  // ended before the first ASSERT, so a failed start cannot leave it running for the tests that
  // follow.
  testing::internal::CaptureStderr();
  auto db = start(dir.path() / "sub" / "folder");
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->path, dir.path() / "sub" / "folder" / "orvanta.db");
  EXPECT_THAT(log, testing::ContainsRegex("\\[Orvanta\\] migrations SQLite terminées en [0-9]+ ms\n"
                                          "\\[Orvanta\\] SQLite prête en [0-9]+ ms\n"));

  // The connection is reached through the guard, which stays in scope to the end of the test. The
  // lambdas below hold conn by reference and rely on that.
  auto guard = db->lock();
  ASSERT_TRUE(guard);
  db::Connection& conn = **guard;

  // WAL is a property of the file, so the query shows the mode the start left it in. The foreign
  // key check gives one row for each broken reference, so a count of 0 means that the seed rows
  // all point at rows that exist.
  EXPECT_EQ(strings(conn, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM pragma_foreign_key_check"), 0);
  // The script's tables, then the ones the start keeps by triggers of its own.
  std::vector<std::string> tables = kTables;
  // Appended, not merged: the start makes its own tables after the script has run, and the query
  // below reads sqlite_master by rowid, the order of creation.
  tables.insert(tables.end(), kKeptTables.begin(), kKeptTables.end());
  EXPECT_THAT(
      strings(conn, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY rowid"),
      ElementsAreArray(tables));
  // The script's indexes come first, in its order; later steps add their own after them, the
  // tax-rate clean-up at the very end.
  auto indexes = strings(conn, "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY rowid");
  // The strict comparison does two things: the start must have added at least one index of its
  // own, and the iterator range below cannot run past the end. Indexes that SQLite makes for
  // UNIQUE and PRIMARY KEY constraints have no SQL text, and the query leaves them out by that.
  ASSERT_GT(indexes.size(), kScriptIndexes.size());
  EXPECT_EQ(std::vector<std::string>(indexes.begin(), indexes.begin() + static_cast<long>(kScriptIndexes.size())),
            kScriptIndexes);
  EXPECT_EQ(indexes.back(), "idx_tax_rates_rate_label");
  // The two lists are joined and compared as a set, so the ORDER BY of the query has no bearing on
  // the result.
  std::vector<std::string> triggers = kTriggers;
  triggers.insert(triggers.end(), kKeptTablesTriggers.begin(), kKeptTablesTriggers.end());
  EXPECT_THAT(strings(conn, "SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name"),
              testing::UnorderedElementsAreArray(triggers));

  auto rows = [&](const std::string& table) { return test::table_rows(conn, table); };
  EXPECT_THAT(
      strings(conn, "SELECT code || '|' || name || '|' || symbol || '|' || is_default FROM currencies ORDER BY rowid"),
      ElementsAreArray(
          {"DZD|Dinar algérien|DA|1", "EUR|Euro|€|0", "USD|Dollar américain|$|0", "GBP|Livre sterling|£|0"}));
  // The last field is a single truth value: 1 when the three columns are all NULL, so the seeded
  // company starts with those details empty. The brackets are needed because || binds more tightly
  // than IS NULL and AND.
  EXPECT_THAT(strings(conn,
                      "SELECT id || '|' || name || '|' || fiscal_regime || '|' || currency_code || '|' || "
                      "(contact_name IS NULL AND bank_name IS NULL AND cnas_number IS NULL) FROM company"),
              ElementsAreArray({"1|Mon Entreprise|ifu|DZD|1"}));
  // The order by id matters beyond this check: the test of duplicate tax rates counts on 19 %
  // having id 3 and on the next inserted row getting id 4.
  EXPECT_THAT(
      strings(conn,
              "SELECT rate || '|' || label || '|' || tax_type || '|' || brackets_json || '|' || is_default "
              "FROM tax_rates ORDER BY id"),
      ElementsAreArray({"0.0|Exonéré / IFU|simple|[]|1", "9.0|TVA 9%|simple|[]|0", "19.0|TVA 19%|simple|[]|0"}));
  // This helper gives text values in quotes, hence 'delivery' here, while the rows joined with ||
  // in the other checks come out bare.
  EXPECT_THAT(rows("document_counters"),
              ElementsAreArray({"'delivery'|1", "'draft'|1", "'invoice'|1", "'quote'|1"}));
  EXPECT_THAT(
      strings(
          conn,
          "SELECT code || '|' || name || '|' || journal_type || '|' || is_active FROM accounting_journals ORDER BY id"),
      ElementsAreArray({"VE|Ventes|sales|1", "AC|Achats|purchases|1", "BQ|Banque|bank|1", "CA|Caisse|cash|1",
                        "OD|Opérations diverses|general|1", "PA|Paie|payroll|1"}));
  // The last field packs four columns: "01DZD-" is is_group 0, is_active 1, the currency DZD and
  // no parent. COALESCE is needed because || with a NULL gives NULL, and the whole row would be
  // lost.
  EXPECT_THAT(strings(conn,
                      "SELECT code || '|' || name || '|' || account_type || '|' || is_group || is_active || "
                      "currency_code || COALESCE(parent_id, '-') FROM accounts ORDER BY id"),
              ElementsAreArray(
                  {"512000|Banque|asset|01DZD-", "530000|Caisse|asset|01DZD-", "411000|Clients|asset|01DZD-",
                   "401000|Fournisseurs|liability|01DZD-", "445700|TVA collectée|liability|01DZD-",
                   "445600|TVA déductible|asset|01DZD-", "700000|Ventes de produits et services|revenue|01DZD-",
                   "600000|Achats et charges|expense|01DZD-", "635000|Impôts et taxes|expense|01DZD-",
                   "431000|CNAS|liability|01DZD-", "442000|IRG|liability|01DZD-", "101000|Capital|equity|01DZD-"}));
  // The dash shows that no default warehouse is set here, although the warehouse seeded below
  // carries is_default 1. The two are separate columns, and the seed fills only the second.
  EXPECT_THAT(
      strings(conn,
              "SELECT id || '|' || allow_negative_stock || '|' || COALESCE(default_warehouse_id, '-') || '|' || "
              "costing_method || '|' || low_stock_alerts FROM stock_settings"),
      ElementsAreArray({"1|0|-|average|1"}));
  EXPECT_THAT(strings(conn, "SELECT code || '|' || name || '|' || is_default || '|' || status FROM warehouses"),
              ElementsAreArray({"MAIN|Entrepôt principal|1|active"}));
  // The brackets are compared as stored text, so a blank or a changed key order in the JSON fails
  // the test even where the numbers agree. The last bracket has null as its upper limit.
  EXPECT_THAT(
      strings(conn,
              "SELECT effective_from || '|' || cnas_employee_rate || '|' || cnas_employer_rate || '|' || "
              "irg_exemption_threshold || '|' || irg_special_threshold || '|' || irg_abatement_rate || '|' || "
              "irg_abatement_floor || '|' || irg_abatement_cap || '|' || irg_brackets_json FROM payroll_settings"),
      ElementsAreArray({"2026-01|9.0|26.0|30000.0|35000.0|40.0|1000.0|1500.0|"
                        "[{\"upTo\":240000,\"rate\":0},{\"upTo\":480000,\"rate\":23},{\"upTo\":960000,\"rate\":27},"
                        "{\"upTo\":1920000,\"rate\":30},{\"upTo\":3840000,\"rate\":33},{\"upTo\":null,\"rate\":35}]"}));
  EXPECT_THAT(strings(conn, "SELECT key || '|' || value FROM sync_runtime"), ElementsAreArray({"suppress_outbox|0"}));

  EXPECT_THAT(strings(conn, "SELECT id || '|' || code || '|' || name || '|' || is_system FROM roles ORDER BY id"),
              ElementsAreArray({"1|admin|Administrateur|1", "2|management|Direction|1", "3|sales|Ventes|1",
                                "4|purchases|Achats|1", "5|stock|Stock|1", "6|accounting|Comptabilité|1", "7|hr|RH|1",
                                "8|readonly|Lecture seule|1"}));
  const auto codes = script_permission_codes();
  auto stored = strings(conn, "SELECT code FROM permissions ORDER BY id");
  // Steps after the script may add permissions of their own, so only the first 95 rows are
  // compared with the script's codes. The size check comes first because the range below would
  // otherwise run past the end.
  ASSERT_GE(stored.size(), codes.size());
  EXPECT_EQ(std::vector<std::string>(stored.begin(), stored.begin() + static_cast<long>(codes.size())), codes);
  // Covers the whole table, later additions included: a code must be its module and its action
  // joined by a dot.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM permissions WHERE code <> module || '.' || action"), 0);

  // The grants of each system role among the script's permissions, by the seed rules.
  auto granted = [&](const std::string& role) {
    // Reads a role's grants in the order of the permission ids. That is also the order of codes,
    // so the result can be compared directly with what expected builds.
    auto all = strings(conn,
                       "SELECT p.code FROM role_permissions rp JOIN roles r ON r.id = rp.role_id "
                       "JOIN permissions p ON p.id = rp.permission_id WHERE r.code = '" +
                           role + "' ORDER BY p.id");
    // Permissions that are not the script's are dropped here, so a step that adds and grants its
    // own does not disturb these checks. It also means that such grants are not tested here.
    std::vector<std::string> script;
    for (const auto& c : all)
      if (std::find(codes.begin(), codes.end(), c) != codes.end()) script.push_back(c);
    return script;
  };
  // Runs a rule over the script's codes and keeps those it accepts, in their order. The code is
  // split at its first dot: "delivery_notes.view" reaches the rule as "delivery_notes" and "view".
  auto expected = [&](auto rule) {
    std::vector<std::string> out;
    for (const auto& c : codes) {
      auto dot = c.find('.');
      if (rule(c.substr(0, dot), c.substr(dot + 1))) out.push_back(c);
    }
    return out;
  };
  // One side of the comparison is a std::string, so the characters are compared and not the
  // pointers.
  auto in = [](const std::string& v, std::initializer_list<const char*> list) {
    return std::any_of(list.begin(), list.end(), [&](const char* x) { return v == x; });
  };
  // The administrator holds all 95 codes after one start, those of the point of sale included.
  // This grant therefore has to run after those permissions are inserted, unlike the read-only one
  // below.
  EXPECT_EQ(granted("admin"), codes);
  // Every action of the eight modules and the four of the point of sale: 8 x 7 + 4 = 60 codes.
  // Suppliers, expenses, hr, users and audit stay out.
  EXPECT_EQ(granted("management"), expected([&](const std::string& m, const std::string&) {
              return in(m, {"invoices", "quotes", "delivery_notes", "clients", "products", "stock", "accounting",
                            "settings", "pos"});
            }));
  // Five modules with five actions each, and three for the point of sale: 28 codes. Neither
  // "cancel" nor "admin" is among them for any module.
  EXPECT_EQ(granted("sales"), expected([&](const std::string& m, const std::string& a) {
              return (in(m, {"invoices", "quotes", "delivery_notes", "clients", "products"}) &&
                      in(a, {"view", "create", "edit", "validate", "export"})) ||
                     (m == "pos" && in(a, {"view", "create", "validate"}));
            }));
  EXPECT_EQ(granted("purchases"), expected([&](const std::string& m, const std::string&) {
              return in(m, {"suppliers", "expenses"});
            }));
  // The stock role is expected to hold none of the script's permissions. A grant of any other
  // permission would not show, since granted filters it out.
  EXPECT_EQ(granted("stock"), std::vector<std::string>{});
  EXPECT_EQ(granted("accounting"), expected([&](const std::string& m, const std::string&) {
              return in(m, {"accounting", "invoices", "clients", "products"});
            }));
  EXPECT_EQ(granted("hr"), expected([&](const std::string& m, const std::string&) { return m == "hr"; }));
  // The read-only grant runs before the point-of-sale permissions exist: "pos.view" comes at the
  // next start.
  EXPECT_EQ(granted("readonly"),
            expected([&](const std::string& m, const std::string& a) { return a == "view" && m != "pos"; }));
}

// A second start runs the whole script and every step again: only the grant that the first start
// could not give yet appears; a third start changes nothing at all.
TEST(Schema, LaterStartsChangeNothingButTheReadOnlyPointOfSaleGrant) {
  // The result of each start is a temporary that is destroyed with its statement, so every dump is
  // taken after the handle of that start has gone.
  test::TempDir dir;
  const auto file = dir.path() / "orvanta.db";
  ASSERT_TRUE(start(dir.path()));
  const test::Dump first = test::dump(file);
  ASSERT_TRUE(start(dir.path()));
  const test::Dump second = test::dump(file);
  ASSERT_TRUE(start(dir.path()));
  const test::Dump third = test::dump(file);

  // The schema is compared as a whole, so triggers that a start drops and creates again must come
  // back with the same text.
  EXPECT_EQ(second.schema, first.schema);
  // Goes through the tables of the first dump, and at() throws if the second lacks one of them,
  // which also fails the test. A table found only in the second dump is caught by the schema
  // comparison above.
  for (const auto& [table, rows] : first.rows) {
    if (table == "role_permissions") continue;
    EXPECT_EQ(second.rows.at(table), rows) << table;
  }
  auto conn = raw_open(file);
  // Grants whose permission the first start created only after the seed rule had run: the
  // point-of-sale view of the script, and the two of the scope migration's permissions that the
  // script's rules cover (once that migration runs).
  std::vector<std::string> grants = first.rows.at("role_permissions");
  // Builds the missing pairs in the form the dump gives them, role id and permission id. A
  // permission that does not exist yet yields no row, so the expectation holds whether or not the
  // scope migration has run.
  for (auto added : strings(conn,
                            "SELECT r.id || '|' || p.id FROM roles r, permissions p WHERE "
                            "(r.code = 'readonly' AND p.code IN ('pos.view', 'data_health.view')) OR "
                            "(r.code = 'accounting' AND p.code = 'clients.purge')")) {
    grants.push_back(added);
  }
  // The added pairs stand at the end, and comparing vectors depends on order. The sort is by text,
  // not by number: "8|100" comes before "8|92".
  std::sort(grants.begin(), grants.end());
  EXPECT_EQ(second.rows.at("role_permissions"), grants);

  // Here role_permissions is compared too: by the second start nothing is left to add, and the
  // third must leave every row alone.
  EXPECT_EQ(third.schema, second.schema);
  EXPECT_EQ(third.rows, second.rows);
}

// A database of an earlier release: columns that its company and documents tables lack are added,
// documents past the draft stage count as having their stock taken, and duplicated tax rates are
// reduced to their first copy without products losing their special tax.
TEST(Schema, OlderDatabaseGainsItsMissingColumnsAndLosesDuplicateTaxRates) {
  test::TempDir dir;
  const auto file = dir.path() / "orvanta.db";
  ASSERT_TRUE(start(dir.path()));
  {
    // A block of its own, so that this connection is closed before the next start opens the file.
    auto conn = raw_open(file);
    // The unique index has to go before the copies can be inserted. The seeds hold ids 1 to 3, so
    // the new rates get 4, 5 and 6: 4 repeats id 1, while 5 and 6 both repeat id 3, since 19 and
    // 19.0 are the same number in this column. "Pneu" points at a copy, "Batterie" at the row that
    // stays, and "Huile" at none.
    ASSERT_TRUE(conn.exec(R"(
      ALTER TABLE company DROP COLUMN bank_rib;
      ALTER TABLE company DROP COLUMN currency_code;
      ALTER TABLE documents DROP COLUMN currency_code;
      ALTER TABLE documents DROP COLUMN discount_total;
      ALTER TABLE documents DROP COLUMN stock_applied;
      INSERT INTO clients (contact_name) VALUES ('Client');
      INSERT INTO documents (doc_type, number, client_id, issue_date, status) VALUES
        ('invoice', 'FAC000001', 1, '2026-01-02', 'draft'),
        ('invoice', 'FAC000002', 1, '2026-01-03', 'sent'),
        ('quote', 'DEV000001', 1, '2026-01-04', 'accepted');
      DROP INDEX idx_tax_rates_rate_label;
      INSERT INTO tax_rates (rate, label, is_default) VALUES (0, 'Exonéré / IFU', 1), (19.0, 'TVA 19%', 0), (19, 'TVA 19%', 0);
      INSERT INTO items (designation, special_tax_id) VALUES ('Pneu', 5), ('Batterie', 3), ('Huile', NULL);
    )")) << "old database";
  }
  ASSERT_TRUE(start(dir.path()));

  auto conn = raw_open(file);
  auto company_columns = strings(conn, "SELECT name FROM pragma_table_info('company')");
  // ALTER TABLE adds a column at the end of the table, so the restored ones are the last two, in
  // the order in which the start adds them.
  EXPECT_EQ(std::vector<std::string>(company_columns.end() - 2, company_columns.end()),
            (std::vector<std::string>{"bank_rib", "currency_code"}));
  EXPECT_THAT(strings(conn, "SELECT currency_code FROM company"), ElementsAreArray({"DZD"}));
  // These rows were written while the three columns were absent, so all three values come from the
  // start. Only the status decides stock_applied, not the kind of document: the draft invoice gets
  // 0, the sent invoice and the accepted quote get 1.
  EXPECT_THAT(strings(conn,
                      "SELECT number || '|' || stock_applied || '|' || currency_code || '|' || discount_total "
                      "FROM documents ORDER BY id"),
              ElementsAreArray({"FAC000001|0|DZD|0.0", "FAC000002|1|DZD|0.0", "DEV000001|1|DZD|0.0"}));
  // The lowest id of each pair of rate and label survives, so 4, 5 and 6 are gone and the seeded
  // rows keep their ids.
  EXPECT_THAT(strings(conn, "SELECT id || '|' || rate || '|' || label FROM tax_rates ORDER BY id"),
              ElementsAreArray({"1|0.0|Exonéré / IFU", "2|9.0|TVA 9%", "3|19.0|TVA 19%"}));
  // "Pneu" has moved from the removed id 5 to its surviving twin 3. A product that already pointed
  // at the kept row, or had no special tax, is unchanged.
  EXPECT_THAT(strings(conn, "SELECT designation || '|' || COALESCE(special_tax_id, '-') FROM items ORDER BY id"),
              ElementsAreArray({"Pneu|3", "Batterie|3", "Huile|-"}));
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name='idx_tax_rates_rate_label'"), 1);

  // The seed cannot bring a duplicate back once the pair is unique.
  conn = raw_open(file);
  // INSERT OR IGNORE skips a row only where a uniqueness rule would be broken, so the index must
  // be in place before the seeds run again. A count of 3 shows that none came in twice.
  ASSERT_TRUE(start(dir.path()));
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM tax_rates"), 3);
}

// Payroll settings of a release without the abatement's floor and cap: each row gains the seed's
// 1,000 and 1,500 DZD a month and keeps everything else; the next start changes nothing.
TEST(Schema, OlderPayrollSettingsGainTheAbatementFloorAndCap) {
  test::TempDir dir;
  const auto file = dir.path() / "orvanta.db";
  ASSERT_TRUE(start(dir.path()));
  {
    // The added row has a rate of 35 where the seed has 40, so the checks below can tell a row
    // that was completed from one that was overwritten with the seed's values.
    auto conn = raw_open(file);
    ASSERT_TRUE(conn.exec(R"(
      ALTER TABLE payroll_settings DROP COLUMN irg_abatement_floor;
      ALTER TABLE payroll_settings DROP COLUMN irg_abatement_cap;
      INSERT INTO payroll_settings (effective_from, irg_abatement_rate, irg_brackets_json) VALUES ('2026-07', 35, '[]');
    )")) << "old database";
  }
  ASSERT_TRUE(start(dir.path()));
  auto conn = raw_open(file);
  auto columns = strings(conn, "SELECT name FROM pragma_table_info('payroll_settings')");
  EXPECT_EQ(std::vector<std::string>(columns.end() - 2, columns.end()),
            (std::vector<std::string>{"irg_abatement_floor", "irg_abatement_cap"}));
  // Both rows get the same floor and cap, while each keeps its own rate: 40.0 for the seeded row,
  // 35.0 for the added one.
  const std::vector<std::string> rows = {"2026-01|40.0|1000.0|1500.0", "2026-07|35.0|1000.0|1500.0"};
  const char* read = "SELECT effective_from || '|' || irg_abatement_rate || '|' || irg_abatement_floor || '|' || "
                     "irg_abatement_cap FROM payroll_settings ORDER BY effective_from";
  EXPECT_THAT(strings(conn, read), ElementsAreArray(rows));
  ASSERT_TRUE(start(dir.path()));
  // Read through a new connection after the third start, with the same query and the same expected
  // rows, to show that filling in the columns happens once.
  auto again = raw_open(file);
  EXPECT_THAT(strings(again, read), ElementsAreArray(rows));
}

TEST(Schema, AFailedStepEndsTheStartWithItsTextAndKeepsWhatRanBefore) {
  test::TempDir dir;
  const auto file = dir.path() / "orvanta.db";
  ASSERT_TRUE(start(dir.path()));
  {
    auto conn = raw_open(file);
    // A column whose name differs only in case is not recognised, and adding it again fails.
    ASSERT_TRUE(conn.exec("ALTER TABLE company RENAME COLUMN bank_name TO BANK_NAME; DROP TABLE sync_conflicts;"));
  }
  // Calls open_database directly because the test needs the error text that comes with a failure.
  auto opened = db::open_database(dir.path());
  ASSERT_FALSE(opened);
  // The step's own description comes first, then SQLite's message after the colon. SQLite ignores
  // case in column names, so bank_name collides with BANK_NAME.
  EXPECT_EQ(opened.error(), "Ajout de la colonne bank_name : duplicate column name: bank_name");
  auto conn = raw_open(file);
  // The table was dropped above, so finding it again proves that the script ran before the failing
  // step and that its work was not rolled back with it.
  EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name='sync_conflicts'"), 1);  // the script ran
}

// Every start gives the client, product and document triggers their current definition; the
// other outbox triggers are created only when missing and keep what a database holds.
TEST(Schema, StartReplacesTheClientProductAndDocumentTriggersOnly) {
  test::TempDir dir;
  const auto file = dir.path() / "orvanta.db";
  ASSERT_TRUE(start(dir.path()));
  // Written exactly as SQLite stores it, on one line and without a final semicolon, because the
  // same string is both executed and compared with sqlite_master later.
  const std::string custom_supplier =
      "CREATE TRIGGER sync_suppliers_insert AFTER INSERT ON suppliers BEGIN SELECT 1; END";
  {
    // Sets up the different cases: a supplier trigger with a foreign body, which must survive, a
    // product trigger with one, which must be replaced, and a document trigger that is missing and
    // must come back.
    auto conn = raw_open(file);
    ASSERT_TRUE(conn.exec(
        "DROP TRIGGER sync_suppliers_insert; " + custom_supplier +
        ";"
        " DROP TRIGGER sync_items_insert; CREATE TRIGGER sync_items_insert AFTER INSERT ON items BEGIN SELECT 1; END;"
        " DROP TRIGGER sync_clients_update; DROP TRIGGER sync_documents_update;"));
    // What the scope migration leaves: the client triggers limited to web clients.
    ASSERT_TRUE(db::recreate_outbox_triggers(conn, db::OutboxTriggers::web_clients));
  }
  ASSERT_TRUE(start(dir.path()));
  auto conn = raw_open(file);
  // Gives one entry for a trigger that exists and an empty list for one that does not, so a
  // missing trigger shows up as a failed comparison.
  auto sql_of = [&](const std::string& name) {
    return strings(conn, "SELECT sql FROM sqlite_master WHERE type='trigger' AND name='" + name + "'");
  };
  EXPECT_THAT(sql_of("sync_suppliers_insert"), ElementsAreArray({custom_supplier}));
  // The definitions as SQLite keeps them: without IF NOT EXISTS and the final semicolon.
  std::map<std::string, std::string> current;
  for (auto set : {db::OutboxTriggers::clients, db::OutboxTriggers::items, db::OutboxTriggers::documents}) {
    for (std::string_view st : db::split_sql_statements(db::outbox_trigger_sql(set))) {
      std::string text =
          "CREATE TRIGGER " + std::string(st.substr(std::string_view("CREATE TRIGGER IF NOT EXISTS ").size()));
      // The statements come from the splitter with their semicolon still on, and SQLite stores
      // them without it.
      text.pop_back();
      // "CREATE TRIGGER " is 15 characters long, so the name begins at 15 and runs to the next
      // blank. For sync_items_insert that blank is at 32, which gives 32 - 15 = 17 characters.
      current[text.substr(15, text.find(' ', 15) - 15)] = text;
    }
  }
  // Three triggers for clients, three for products and two for documents, which have none for
  // deletion. The check also keeps the loop below from passing on an empty map, and shows that no
  // two statements share a name.
  ASSERT_EQ(current.size(), 8u);
  for (const auto& [name, text] : current) {
    EXPECT_THAT(sql_of(name), ElementsAreArray({text})) << name;
    // Looks at the expected text, which the line above has matched with the stored one. Together
    // they show that the client triggers are no longer the limited ones set up before the start.
    EXPECT_THAT(text, testing::Not(HasSubstr("client_scope"))) << name;
  }
}

TEST(Schema, StatementsCanBeTakenFromTheScriptByName) {
  // Tables and indexes are asked for by their bare name, seed rows by "seed:" and the table's
  // name. The result is one text holding the statements, which keep their final semicolon.
  auto batch = db::schema_statements({"item_variants", "idx_item_variants_sku", "seed:accounting_journals"});
  ASSERT_TRUE(batch) << batch.error();
  EXPECT_THAT(*batch, testing::StartsWith("CREATE TABLE IF NOT EXISTS item_variants ("));
  EXPECT_THAT(*batch, HasSubstr("CREATE UNIQUE INDEX IF NOT EXISTS idx_item_variants_sku ON item_variants(sku);"));
  EXPECT_THAT(*batch, HasSubstr("('PA', 'Paie', 'payroll')"));
  // A position of 0 means that the text begins with the insert, with nothing such as a comment or
  // the table's definition before it.
  EXPECT_EQ(db::schema_statements({"seed:role_permissions"})->find("INSERT OR IGNORE"), 0u);

  // One unknown name fails the whole call, even though "items" is known, and the error names the
  // one that was not found.
  auto unknown = db::schema_statements({"items", "no_such_table"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown schema object: no_such_table");
}

}  // namespace
}  // namespace orv
