/*
 * Binds the name of each command to the function that runs it, the JSON keys its arguments come
 * from and the marks that say how it may be run, then answers calls out of that one table. A call
 * goes by name through a dispatcher, has its failure text replaced if the storage is the cause,
 * and is wrapped in an envelope as Json or as text. The questions about a name read the marks of
 * the same index, so they and the dispatch agree on which names exist. The table and its index are
 * constants made at compile time, so lookups from several threads need no lock and no set-up call
 * comes first.
 */
#include "app/command_table.h"

#include <cstdio>

#include <fmt/format.h>

#include "access/audit.h"
#include "access/permission_gate.h"
#include "access/roles.h"
#include "access/sessions.h"
#include "access/users.h"
#include "catalog/bulk_items.h"
#include "catalog/item_lookup.h"
#include "catalog/item_write.h"
#include "catalog/items.h"
#include "catalog/part_catalog_search.h"
#include "catalog/sales_search.h"
#include "accounting/accounts.h"
#include "accounting/journal_entries.h"
#include "accounting/reports.h"
#include "core/startup_commands.h"
#include "schema/open.h"
#include "hr/employees.h"
#include "hr/payroll_calculation.h"
#include "hr/payroll_runs.h"
#include "hr/payroll_settings.h"
#include "marketplace/account/account.h"
#include "marketplace/account/catalog_options.h"
#include "marketplace/sync/conflict_resolution.h"
#include "marketplace/account/referential.h"
#include "marketplace/account/registration.h"
#include "marketplace/account/subaccounts.h"
#include "marketplace/sync/sync_run.h"
#include "marketplace/sync/sync_status.h"
#include "maintenance/dashboard.h"
#include "maintenance/demo.h"
#include "maintenance/backup.h"
#include "maintenance/health.h"
#include "maintenance/purge.h"
#include "maintenance/repair.h"
#include "maintenance/search_repair.h"
#include "maintenance/value_repair.h"
#include "maintenance/restore.h"
#include "maintenance/work_progress.h"
#include "hr/expenses.h"
#include "parties/clients.h"
#include "parties/company.h"
#include "parties/currencies.h"
#include "parties/suppliers.h"
#include "parties/tax_rates.h"
#include "pos/cash_movements.h"
#include "pos/cashier_sessions.h"
#include "pos/counter_sale.h"
#include "pos/pos_sales.h"
#include "sales/delivery_notes.h"
#include "sales/documents.h"
#include "sales/numbering.h"
#include "sales/payments.h"
#include "shell/print_commands.h"
#include "stock/movement_validation.h"
#include "stock/inventory_counts.h"
#include "stock/movements.h"
#include "stock/stock_levels.h"
#include "stock/transfers.h"
#include "stock/warehouses.h"

namespace orv {
namespace {

// One row per command: name, body, then the JSON key of each named argument in order.
// Each module keeps its rows together under its own heading.
constexpr auto kCommands = make_command_list(std::array{
    // ---- start-up
    command<"get_startup_status", get_startup_status>(),
    command<"health_check", health_check>(),
    // ---- users, permissions and audit
    reads(command<"check_remote_permission", check_remote_permission, "permission">()),
    reads(command<"list_roles", list_roles>()),
    reads(command<"list_permissions", list_permissions>()),
    reads(command<"get_role_permissions", get_role_permissions, "roleCode">()),
    command<"update_role_permissions", update_role_permissions, "roleCode", "permissionCodes">(),
    reads(command<"list_audit_events", list_audit_events, "module", "action", "search">()),
    reads(command<"list_users", list_users>()),
    command<"create_user", create_user, "input">(),
    command<"update_user", update_user, "id", "input">(),
    command<"set_user_status", set_user_status, "id", "status">(),
    command<"login", login, "username", "password">(),
    command<"logout", logout, "token">(),
    reads(command<"get_current_user", get_current_user, "token">()),
    reads(command<"check_permission", check_permission, "token", "permission">()),
    // ---- printing and PDF export (shell)
    command<"save_pdf", save_pdf, "path", "bytes">(),
    command<"print_html", print_html, "html">(),
    // ---- company, currencies, tax rates, clients and suppliers
    reads(command<"get_company", get_company>()),
    command<"update_company", update_company, "input">(),
    reads(command<"list_currencies", list_currencies>()),
    command<"create_currency", create_currency, "code", "name", "symbol">(),
    reads(command<"list_tax_rates", list_tax_rates>()),
    command<"create_tax_rate", create_tax_rate, "rate", "label", "taxType", "brackets">(),
    command<"delete_tax_rate", delete_tax_rate, "id">(),
    reads(command<"list_clients", list_clients>()),
    reads(command<"get_client", get_client, "id">()),
    reads(command<"search_clients", search_clients, "search", "limit">()),
    command<"create_client", create_client, "input">(),
    command<"update_client", update_client, "id", "input">(),
    command<"delete_client", delete_client, "id">(),
    reads(command<"list_suppliers", list_suppliers, "includeInactive">()),
    reads(command<"get_supplier", get_supplier, "id">()),
    command<"create_supplier", create_supplier, "input">(),
    command<"update_supplier", update_supplier, "id", "input">(),
    command<"set_supplier_status", set_supplier_status, "id", "status">(),
    // ---- employees and payroll
    reads(command<"list_employees", list_employees, "includeInactive">()),
    reads(command<"get_employee", get_employee, "id">()),
    command<"create_employee", create_employee, "input">(),
    command<"update_employee", update_employee, "id", "input">(),
    command<"set_employee_status", set_employee_status, "id", "status">(),
    reads(command<"list_payroll_settings", list_payroll_settings>()),
    command<"create_payroll_settings", create_payroll_settings, "input">(),
    reads(command<"get_payroll_run", get_payroll_run, "period">()),
    reads(command<"get_payslip", get_payslip, "id">()),
    reads(command<"list_payslips", list_payslips, "period">()),
    command<"calculate_payroll", calculate_payroll, "period", "adjustments">(),
    command<"validate_payroll", validate_payroll, "runId">(),
    // ---- point of sale
    till(command<"open_cashier_session", open_cashier_session, "input">()),
    till(command<"close_cashier_session", close_cashier_session, "input">()),
    till(reads(command<"get_open_cashier_session", get_open_cashier_session, "cashierUserId">())),
    till(command<"get_pos_cashier_user", get_pos_cashier_user>()),
    till(reads(command<"list_pos_warehouses", list_pos_warehouses>())),
    till(command<"complete_pos_sale", complete_pos_sale, "input">()),
    till(command<"create_cash_movement", create_cash_movement, "input">()),
    till(reads(command<"list_pos_sales", list_pos_sales, "sessionId", "from", "to">())),
    // ---- maintenance: dashboard and demonstration data
    reads(command<"get_dashboard_stats", get_dashboard_stats>()),
    command<"seed_demo_data", seed_demo_data>(),
    command<"seed_demo_expenses", seed_demo_expenses>(),
    command<"seed_demo_hr", seed_demo_hr>(),
    command<"seed_demo_stock", seed_demo_stock>(),
    command<"seed_demo_users", seed_demo_users>(),
    // ---- products and parts catalogue
    reads(command<"list_items", list_items>()),
    reads(command<"list_items_paginated", list_items_paginated, "query">()),
    reads(command<"get_item", get_item, "id">()),
    reads(command<"search_items", search_items, "search", "categoryId", "limit">()),
    command<"create_item", create_item, "input">(),
    command<"update_item", update_item, "id", "input">(),
    command<"delete_item", delete_item, "id">(),
    till(reads(command<"list_invoice_products", list_invoice_products, "query">())),
    command<"bulk_delete_items", bulk_delete_items, "ids">(),
    command<"bulk_archive_items", bulk_archive_items, "ids">(),
    command<"bulk_publish_items", bulk_publish_items, "ids">(),
    command<"bulk_restore_items", bulk_restore_items, "ids">(),
    command<"bulk_unpublish_items", bulk_unpublish_items, "ids">(),
    reads(command<"search_part_catalog", search_part_catalog, "query", "language", "categoryName">()),
    // ---- stock
    reads(command<"list_warehouses", list_warehouses, "includeInactive">()),
    command<"create_warehouse", create_warehouse, "input">(),
    command<"update_warehouse", update_warehouse, "id", "input">(),
    command<"set_warehouse_status", set_warehouse_status, "id", "status">(),
    command<"create_stock_entry", create_stock_entry, "input">(),
    command<"create_stock_exit", create_stock_exit, "input">(),
    reads(command<"get_stock_movement", get_stock_movement, "id">()),
    reads(command<"list_stock_movements", list_stock_movements>()),
    reads(command<"list_stock_movements_paginated", list_stock_movements_paginated, "limit", "offset">()),
    command<"validate_stock_movement", validate_stock_movement, "id">(),
    command<"reverse_stock_movement", reverse_stock_movement, "id">(),
    // ---- accounting
    reads(command<"list_accounts", list_accounts, "includeInactive">()),
    command<"create_account", create_account, "input">(),
    command<"update_account", update_account, "id", "input">(),
    command<"set_account_status", set_account_status, "id", "isActive">(),
    reads(command<"list_journals", list_journals>()),
    command<"create_journal_entry", create_journal_entry, "input">(),
    reads(command<"get_journal_entry", get_journal_entry, "id">()),
    reads(command<"list_journal_entries", list_journal_entries>()),
    reads(command<"list_journal_entries_paginated", list_journal_entries_paginated, "limit", "offset">()),
    command<"post_journal_entry", post_journal_entry, "id">(),
    command<"reverse_journal_entry", reverse_journal_entry, "id">(),
    reads(command<"list_ledger", list_ledger, "accountId", "fromDate", "toDate">()),
    reads(command<"list_ledger_paginated", list_ledger_paginated, "accountId", "fromDate", "toDate", "limit",
                  "offset", "after", "count">()),
    reads(command<"get_ledger_summary", get_ledger_summary, "accountId", "fromDate", "toDate", "limit">()),
    reads(command<"get_trial_balance", get_trial_balance>()),
    // ---- marketplace account
    marketplace(command<"connect_miravex_seller", connect_miravex_seller, "email", "password", "deviceName", "computerRole",
            "series", "continueFrom">()),
    marketplace(command<"get_miravex_session", get_miravex_session>()),
    marketplace(command<"disconnect_miravex_seller", disconnect_miravex_seller>()),
    marketplace(command<"connect_miravex_subaccount", connect_miravex_subaccount, "email", "username", "password", "deviceName",
            "computerRole", "series", "continueFrom">()),
    marketplace(command<"list_miravex_subaccounts", list_miravex_subaccounts>()),
    marketplace(command<"create_miravex_subaccount", create_miravex_subaccount, "username", "displayName", "password", "roleCode">()),
    marketplace(command<"update_miravex_subaccount", update_miravex_subaccount, "id", "displayName", "password", "roleCode",
            "status">()),
    marketplace(command<"revoke_miravex_subaccount_sessions", revoke_miravex_subaccount_sessions, "id">()),
    marketplace(command<"list_miravex_subaccount_audit", list_miravex_subaccount_audit, "subaccountId">()),
    marketplace(command<"register_miravex_seller", register_miravex_seller, "name", "lastName", "email", "phone", "password",
            "passwordConfirmation", "shopName", "address">()),
    marketplace(command<"verify_miravex_seller_registration", verify_miravex_seller_registration, "email", "verificationCode">()),
    marketplace(command<"resend_miravex_seller_registration_code", resend_miravex_seller_registration_code, "email">()),

    // ---- maintenance
    beside_writer(command<"backup_database", backup_database, "directory">()),
    reads(command<"get_backup_settings", get_backup_settings>()),
    command<"set_backup_settings", set_backup_settings, "enabled", "directory", "intervalHours">(),
    beside_writer(command<"restore_database", restore_database, "backupPath", "computerRole", "series", "continueFrom">()),
    command<"take_restore_notices", take_restore_notices>(),
    command<"get_numbering_series", get_numbering_series>(),
    beside_writer(command<"inspect_backup_computer", inspect_backup_computer, "backupPath">()),
    beside_writer(command<"run_data_health_check", run_data_health_check>()),
    command<"get_work_progress", get_work_progress>(),
    reads(command<"get_last_data_health_check", get_last_data_health_check>()),
    command<"purge_all_clients", purge_all_clients>(),
    command<"repair_client_sync_incident", repair_client_sync_incident, "preview">(),
    beside_writer(command<"repair_search_indexes", repair_search_indexes>()),
    command<"repair_values_of_another_kind", repair_values_of_another_kind>(),
    reads(command<"get_stock", get_stock, "warehouseId", "search">()),
    reads(command<"get_stock_summary", get_stock_summary, "warehouseId", "search">()),
    reads(command<"get_stock_page", get_stock_page, "warehouseId", "search", "limit", "offset", "after", "before",
                  "fromEnd", "indicators">()),
    reads(command<"get_stock_settings", get_stock_settings>()),
    command<"update_stock_settings", update_stock_settings, "settings">(),
    command<"create_stock_transfer", create_stock_transfer, "input">(),
    reads(command<"get_stock_transfer", get_stock_transfer, "id">()),
    reads(command<"list_stock_transfers", list_stock_transfers>()),
    command<"validate_stock_transfer", validate_stock_transfer, "id">(),
    command<"create_inventory_count", create_inventory_count, "input">(),
    reads(command<"get_inventory_count", get_inventory_count, "id">()),
    reads(command<"list_inventory_counts", list_inventory_counts>()),
    command<"validate_inventory_count", validate_inventory_count, "id">(),
    // ---- expenses
    reads(command<"list_expenses", list_expenses, "includeDeleted">()),
    reads(command<"get_expense", get_expense, "id">()),
    command<"create_expense", create_expense, "input">(),
    command<"update_expense", update_expense, "id", "input">(),
    command<"delete_expense", delete_expense, "id">(),
    command<"restore_expense", restore_expense, "id">(),
    // ---- marketplace catalogue referential
    marketplace(command<"sync_catalog_referential", sync_catalog_referential, "lang">()),
    reads(command<"get_catalog_options", get_catalog_options, "lang">()),
    reads(command<"get_catalog_summary", get_catalog_summary, "lang">()),
    reads(command<"get_vehicle_catalog_options", get_vehicle_catalog_options, "query">()),
    reads(command<"get_category_catalog_options", get_category_catalog_options, "query">()),
    reads(command<"get_available_warranties", get_available_warranties, "lang">()),
    // ---- sales documents
    command<"create_document", create_document, "input", "exchangeRate">(),
    command<"update_document", update_document, "id", "input", "exchangeRate">(),
    reads(command<"get_document", get_document, "id">()),
    reads(command<"list_documents", list_documents, "docType">()),
    reads(command<"list_documents_paginated", list_documents_paginated, "docType", "search", "limit", "offset",
                  "after", "before", "fromEnd">()),
    reads(command<"search_documents", search_documents, "docType", "search", "limit">()),
    command<"set_document_status", set_document_status, "id", "status", "issueDate">(),
    command<"cancel_document", cancel_document, "id", "reason">(),
    command<"delete_document", delete_document, "id">(),
    command<"convert_quote_to_invoice", convert_quote_to_invoice, "quoteId">(),
    command<"create_delivery_note", create_delivery_note, "input">(),
    command<"update_delivery_note", update_delivery_note, "id", "input">(),
    reads(command<"get_delivery_note", get_delivery_note, "id">()),
    reads(command<"list_delivery_notes", list_delivery_notes>()),
    command<"delete_delivery_note", delete_delivery_note, "id">(),
    command<"set_delivery_note_status", set_delivery_note_status, "id", "status">(),
    command<"convert_delivery_note_to_invoice", convert_delivery_note_to_invoice, "deliveryNoteId">(),
    reads(command<"list_payments", list_payments, "documentType", "documentId">()),
    command<"create_payment", create_payment, "input">(),
    command<"delete_payment", delete_payment, "id">(),
    command<"update_payment", update_payment, "id", "input">(),
    // ---- marketplace sync
    marketplace(command<"sync_now", sync_now>()),
    // ---- marketplace sync status, queue and conflicts
    marketplace(command<"get_sync_status", get_sync_status>()),
    reads(command<"list_sync_queue", list_sync_queue>()),
    reads(command<"list_sync_conflicts", list_sync_conflicts>()),
    command<"resolve_sync_conflict", resolve_sync_conflict, "id", "resolution">(),
});

// Built from the rows above at compile time, so a command is added, renamed or given another mark
// in its row alone and the index follows. Looking up a name that has no row gives a null pointer,
// and each function below that asks for a mark has to settle what that means before it reads a
// field.
constexpr CommandIndex kIndex = kCommands.index();

// A full disk or a base held by another program is the shop's to mend, whatever command met it:
// every command answers the sentences a start gives, and the database's own words go to the log.
template <class A>
std::optional<A> with_storage_sentences(const AppState& app, std::string_view name, std::optional<A> answer) {
  // Three cases go back untouched: no answer at all, a success, and a failure met while no
  // database is open. The order of the tests matters. Reading `*answer` is only defined once the
  // optional is known to hold something, and `app.db` has to be set before the next statement
  // takes its path. An empty optional is kept empty rather than turned into a failure here, so
  // what it means is left to the envelope or to the caller.
  if (!answer || *answer || !app.db) return answer;
  // The folder that holds the database file is handed over, not the file itself: with a path of
  // data/shop.db it is data. The error text goes with it, and the two together decide whether this
  // is a storage failure.
  auto sentence = db::storage_failure_text(app.db->path.parent_path(), answer->error());
  // No sentence means that the failure is not one of storage, such as a refusal by the command's
  // own rules. Its text then reaches the caller word for word and nothing is logged for it.
  if (!sentence) return answer;
  // Logged before the answer is replaced, because the returned value no longer holds the original
  // words and this line is the one place here that keeps them. If create_item failed with the text
  // "disk full", the line would read "[Orvanta] create_item : disk full". The arguments of the
  // call are not passed to this function and so stay out of the line; those of login, for one,
  // hold a password.
  fmt::print(stderr, "[Orvanta] {} : {}\n", name, answer->error());
  // Pushes the line out at once, even if stderr has been given a buffer, so that it is not lost
  // should the program end abruptly after a storage failure.
  std::fflush(stderr);
  // The answer stays a failure and only its text changes, so a caller that tests for success sees
  // the same outcome as before. Naming the type A lets one function serve both kinds of answer,
  // the one that becomes Json and the one that becomes text. The sentence can be moved out because
  // the local optional is not used again.
  return A(fail(std::move(*sentence)));
}

}  // namespace

// Works from the inside out: the dispatcher finds the row by name and runs it, a storage failure
// gets its sentence, and the envelope is put on last. That order matters, since the replacement
// needs the bare answer with its error, which the envelope turns into Json. The name is passed at
// each step, to find the row, to label the log line and to build the envelope.
Json run_call(AppState& app, std::string_view name, const Json* args) {
  return answer_envelope(name, with_storage_sentences(app, name, dispatch_command(kIndex, app, Call{name, args})));
}

// The text counterpart of run_call, built on run_call_answer. The storage sentence is already in
// place when the answer comes back, so it is not applied again here: a second pass would examine
// the replaced sentence instead of the database's own words.
std::string run_call_text(AppState& app, std::string_view name, const Json* args) {
  return answer_envelope_text(name, run_call_answer(app, name, args));
}

// Stops before the envelope, for a caller that has to tell the outcomes apart itself: an empty
// optional, a failure with its error, or a success. It goes through a dispatcher of its own rather
// than through run_call, so the storage step has to be repeated here. Without it, callers of the
// text form would get the database's raw error while callers of run_call got the sentence.
std::optional<TextAnswer> run_call_answer(AppState& app, std::string_view name, const Json* args) {
  return with_storage_sentences(app, name, dispatch_command_text(kIndex, app, Call{name, args}));
}

// One reason out of four is enough for a yes. The read mark is not among them: is_read_command
// answers for that separately, so a no here does not mean that the call needs the writer. A caller
// choosing a lane has to ask both questions.
bool runs_beside_other_calls(std::string_view name) {
  const Command* c = kIndex.find(name);
  // The null test comes first because the others read the row. A name without a row counts as a
  // yes, as there is no function to run for it and so no database work to put in order with the
  // rest. backup_database gets its yes from the beside_writer mark, and sync_now from the
  // marketplace one, whether or not they use the database.
  return c == nullptr || !c->uses_database || c->waits_on_marketplace || c->beside_writer;
}

// A name without a row gives false here, where runs_beside_other_calls gives true. A yes here
// implies a yes there, but not the reverse: backup_database runs beside the others without
// carrying the marketplace mark.
bool waits_on_marketplace(std::string_view name) {
  const Command* c = kIndex.find(name);
  return c != nullptr && c->waits_on_marketplace;
}

// Goes by the mark, not by the group a row stands in: list_invoice_products is listed with the
// products and still carries it. The mark is independent of the read one. list_pos_sales has both,
// while complete_pos_sale has the till mark alone, so a yes here says nothing about whether the
// call writes.
bool is_till_command(std::string_view name) {
  const Command* c = kIndex.find(name);
  return c != nullptr && c->till;
}

// The answer is the mark set by hand in the row, and a name beginning with get_ proves nothing:
// get_pos_cashier_user, get_numbering_series and get_work_progress do not carry it. Before adding
// the mark to a row, make sure that its function writes nothing on any path, since the read lanes
// run such calls on a read-only connection. A name without a row is not a read.
bool is_read_command(std::string_view name) {
  const Command* c = kIndex.find(name);
  return c != nullptr && c->reads_only;
}

// Gives the names in the order the index holds them; nothing is sorted here, so a caller that
// needs a given order has to sort its own copy. The vector belongs to the caller, but the names in
// it are views of the constant table's text, which lasts as long as the program, so they may be
// kept after the vector is gone.
std::vector<std::string_view> command_names() {
  std::vector<std::string_view> names;
  names.reserve(kIndex.commands.size());
  for (const Command& c : kIndex.commands) names.push_back(c.name);
  return names;
}

}  // namespace orv
