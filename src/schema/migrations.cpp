#include "schema/migrations.h"

#include <optional>
#include <string>

#include "schema/migration_v109.h"
#include "schema/numbering_series.h"
#include "schema/schema.h"
#include "schema/search_indexes.h"
#include "schema/startup_additions.h"

namespace orv::db {
namespace {

Result<int64_t> read_user_version(Connection& conn) {
  return TRY_PREFIX("Lecture de la version du schéma", conn.query_value<int64_t>("PRAGMA user_version"));
}

Result<void> refuse_newer(int64_t version) {
  if (version > kSchemaVersion) {
    return fail_fmt("Cette base utilise le schéma {}, plus récent que celui pris en charge ({}).", version,
                    kSchemaVersion);
  }
  return {};
}

}  // namespace

Result<void> refuse_newer_schema(Connection& conn) { return refuse_newer(TRY(read_user_version(conn))); }

Result<void> run_migrations(Connection& conn) {
  {
    constexpr std::string_view step = "Initialisation des migrations";
    std::string batch = TRY_PREFIX(step, schema_statements({"schema_migrations", "data_repair_runs"}));
    TRY_PREFIX(step, conn.exec(batch));
  }

  const int64_t found_version = TRY(read_user_version(conn));
  TRY(refuse_newer(found_version));

  const bool applied = TRY_PREFIX(
      "Lecture des migrations",
      conn.query_value<bool>("SELECT EXISTS(SELECT 1 FROM schema_migrations WHERE version=?1)", kSchemaVersion));
  if (!applied) {
    // BEGIN IMMEDIATE takes the write lock before the first check of the migration, so no other
    // process writes between what it reads and what it changes.
    TRY_PREFIX("Début migration 1.0.7", conn.exec("BEGIN IMMEDIATE;"));
    if (auto migrated = apply_migration_v109(conn); !migrated) {
      (void)conn.exec("ROLLBACK;");
      return migrated;
    }
    // A failed COMMIT leaves the transaction open; the failed start closes the connection, which
    // ends it without applying anything.
    TRY_PREFIX("Validation migration 1.0.7", conn.exec("COMMIT;"));
  }

  const int64_t version = TRY(read_user_version(conn));
  TRY(refuse_newer(version));
  const std::optional<int64_t> latest =
      TRY_PREFIX("Lecture de la dernière migration",
                 conn.query_value<std::optional<int64_t>>("SELECT MAX(version) FROM schema_migrations"));
  // The record says the migration ran but the file header lost its version: put it back.
  if (version == 0 && latest == kSchemaVersion) {
    TRY_PREFIX("Rétablissement de la version du schéma", conn.exec("PRAGMA user_version = 109"));
  }
  return {};
}

Result<void> run_startup_additions(Connection& conn) {
  TRY(ensure_delivery_note_columns(conn));
  TRY(ensure_item_columns(conn));
  TRY(ensure_variant_tables(conn));
  TRY(ensure_part_catalog_categories(conn));
  TRY(ensure_vehicle_compatibilities(conn));
  TRY(ensure_document_line_columns(conn));
  TRY(ensure_marketplace_orders(conn));
  TRY(ensure_accounting_tables(conn));
  TRY(ensure_reversal_links(conn));
  TRY(ensure_tax_rate_columns(conn));
  TRY(ensure_client_columns(conn));
  TRY(ensure_purchase_orders(conn));
  TRY(ensure_sync_queue_columns(conn));
  TRY(ensure_report_indexes(conn));
  TRY(ensure_payroll_settings_columns(conn));
  TRY(ensure_item_stock_totals(conn));
  TRY(ensure_item_page_scope(conn));
  TRY(ensure_item_page_columns(conn));
  TRY(ensure_item_page_scope_counts(conn));
  TRY(ensure_search_indexes(conn));
  TRY_PREFIX("Compteurs de numérotation", raise_counters_past_stored_numbers(conn));
  return {};
}

}  // namespace orv::db
