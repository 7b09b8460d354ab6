#include "app/command_table.h"

#include "access/audit.h"
#include "access/permission_gate.h"
#include "access/roles.h"
#include "access/sessions.h"
#include "access/users.h"
#include "catalog/bulk_items.h"
#include "catalog/item_write.h"
#include "catalog/items.h"
#include "catalog/part_catalog_search.h"
#include "catalog/sales_search.h"
#include "core/startup_commands.h"
#include "maintenance/dashboard.h"
#include "maintenance/demo.h"
#include "parties/clients.h"
#include "parties/company.h"
#include "parties/currencies.h"
#include "parties/suppliers.h"
#include "parties/tax_rates.h"
#include "shell/print_commands.h"

namespace orv {
namespace {

// One row per command: name, body, then the JSON key of each named argument in order.
// Each module keeps its rows together under its own heading.
constexpr auto kCommands = make_command_list(std::array{
    // ---- start-up
    command<"get_startup_status", get_startup_status>(),
    command<"health_check", health_check>(),
    // ---- users, permissions and audit
    command<"check_remote_permission", check_remote_permission, "permission">(),
    command<"list_roles", list_roles>(),
    command<"list_permissions", list_permissions>(),
    command<"get_role_permissions", get_role_permissions, "roleCode">(),
    command<"update_role_permissions", update_role_permissions, "roleCode", "permissionCodes">(),
    command<"list_audit_events", list_audit_events, "module", "action", "search">(),
    command<"list_users", list_users>(),
    command<"create_user", create_user, "input">(),
    command<"update_user", update_user, "id", "input">(),
    command<"set_user_status", set_user_status, "id", "status">(),
    command<"login", login, "username", "password">(),
    command<"logout", logout, "token">(),
    command<"get_current_user", get_current_user, "token">(),
    command<"check_permission", check_permission, "token", "permission">(),
    // ---- printing and PDF export (shell)
    command<"save_pdf", save_pdf, "path", "bytes">(),
    command<"print_html", print_html, "html">(),
    // ---- company, currencies, tax rates, clients and suppliers
    command<"get_company", get_company>(),
    command<"update_company", update_company, "input">(),
    command<"list_currencies", list_currencies>(),
    command<"create_currency", create_currency, "code", "name", "symbol">(),
    command<"list_tax_rates", list_tax_rates>(),
    command<"create_tax_rate", create_tax_rate, "rate", "label", "taxType", "brackets">(),
    command<"delete_tax_rate", delete_tax_rate, "id">(),
    command<"list_clients", list_clients>(),
    command<"get_client", get_client, "id">(),
    command<"create_client", create_client, "input">(),
    command<"update_client", update_client, "id", "input">(),
    command<"delete_client", delete_client, "id">(),
    command<"list_suppliers", list_suppliers, "includeInactive">(),
    command<"get_supplier", get_supplier, "id">(),
    command<"create_supplier", create_supplier, "input">(),
    command<"update_supplier", update_supplier, "id", "input">(),
    command<"set_supplier_status", set_supplier_status, "id", "status">(),
    // ---- maintenance: dashboard and demonstration data
    command<"get_dashboard_stats", get_dashboard_stats>(),
    command<"seed_demo_expenses", seed_demo_expenses>(),
    command<"seed_demo_hr", seed_demo_hr>(),
    command<"seed_demo_stock", seed_demo_stock>(),
    command<"seed_demo_users", seed_demo_users>(),
    // ---- products and parts catalogue
    command<"list_items", list_items>(),
    command<"list_items_paginated", list_items_paginated, "query">(),
    command<"create_item", create_item, "input">(),
    command<"update_item", update_item, "id", "input">(),
    command<"delete_item", delete_item, "id">(),
    command<"list_invoice_products", list_invoice_products, "query">(),
    command<"bulk_delete_items", bulk_delete_items, "ids">(),
    command<"bulk_archive_items", bulk_archive_items, "ids">(),
    command<"bulk_publish_items", bulk_publish_items, "ids">(),
    command<"bulk_restore_items", bulk_restore_items, "ids">(),
    command<"bulk_unpublish_items", bulk_unpublish_items, "ids">(),
    command<"search_part_catalog", search_part_catalog, "query", "language", "categoryName">(),
});

constexpr CommandIndex kIndex = kCommands.index();

}  // namespace

Json run_call(AppState& app, std::string_view name, const Json* args) {
  return answer_envelope(name, dispatch_command(kIndex, app, Call{name, args}));
}

std::string run_call_text(AppState& app, std::string_view name, const Json* args) {
  return answer_envelope_text(name, dispatch_command_text(kIndex, app, Call{name, args}));
}

}  // namespace orv
