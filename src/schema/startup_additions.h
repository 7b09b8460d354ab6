// The start-up steps that bring a database of any earlier release to the current shape. They run
// at every start, after the schema script and the versioned migrations, in the order of
// run_startup_additions (migrations.h), which ends with the search indexes (search_indexes.h). Each
// one looks before it changes anything: it reads a table's columns once, adds the ones that are
// missing, and repeats only statements that are safe to repeat. A step whose changes are worth
// nothing apart (a column and the rows it links, a table and the triggers that keep it) makes them
// in one savepoint, as its line below says; the others open no transaction, so a failed start
// leaves what ran applied and the next start carries on.
//
// Every error is the step's French text, " : " and the database error's text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "db/connection.h"

// A till sale's `created_at` in the file's own form, "YYYY-MM-DD HH:MM:SS" with any fraction of a
// second: the text of the partial index idx_pos_sales_odd_stamps (the sales whose stamp is NOT so),
// which a query names in the same words to read that index.
#define ORV_POS_FILE_STAMP \
  "(created_at GLOB '\?\?\?\?-\?\?-\?\? \?\?:\?\?:\?\?' OR created_at GLOB '\?\?\?\?-\?\?-\?\? \?\?:\?\?:\?\?.*')"

namespace orv::db {

struct ColumnDefinition {
  std::string_view name;
  std::string_view definition;
};

// The client columns that databases of earlier releases lack, in the order they are added. The
// scope migration adds remote_id and remote_source itself with these same definitions when it
// meets a clients table that predates them.
inline constexpr std::array<ColumnDefinition, 6> kClientSyncColumns{{
    {"external_key", "TEXT"},
    {"remote_id", "TEXT"},
    {"remote_source", "TEXT"},
    {"merged_into_id", "INTEGER"},
    {"archived_at", "TEXT"},
    {"identity_key", "TEXT"},
}};

// delivery_notes.converted_to
Result<void> ensure_delivery_note_columns(Connection& conn);
// product columns, the price list and every product's "par défaut" price (the price watch and the
// missing prices in one savepoint)
Result<void> ensure_item_columns(Connection& conn);
// variant tables and the variant columns of stock and point-of-sale lines
Result<void> ensure_variant_tables(Connection& conn);
// the parts catalogue tables
Result<void> ensure_part_catalog_categories(Connection& conn);
// vehicle compatibilities and their engine suggestion column
Result<void> ensure_vehicle_compatibilities(Connection& conn);
// document line columns and their indexes
Result<void> ensure_document_line_columns(Connection& conn);
// the marketplace order mirror
Result<void> ensure_marketplace_orders(Connection& conn);
// expense and payment columns, the accounting tables and their seed journals and accounts
Result<void> ensure_accounting_tables(Connection& conn);
// the link from a counter-entry to the entry it reverses (the column and the links of older
// counter-entries in one savepoint), its index and the indexes of journal lines by entry and by
// account with their amounts
Result<void> ensure_reversal_links(Connection& conn);
// tax rate type and tiers
Result<void> ensure_tax_rate_columns(Connection& conn);
// client sync columns, external-key and mapping clean-up, client indexes, automatic merging off
Result<void> ensure_client_columns(Connection& conn);
// the supplier purchase tables
Result<void> ensure_purchase_orders(Connection& conn);
// outbox retry columns, the outbox row of each sent id, the outbox switch, the client, product
// and document triggers in their current form (replaced in one savepoint, refresh_outbox_triggers)
Result<void> ensure_sync_queue_columns(Connection& conn);
// indexes that only speed up reads and the look-ups of deletions (no column, no text changes)
Result<void> ensure_report_indexes(Connection& conn);
// the floor and the cap of the IRG abatement on the payroll settings (rows already there take
// the seed's 1,000 and 1,500 DZD a month)
Result<void> ensure_payroll_settings_columns(Connection& conn);
// each product's stock over the active warehouses, kept by the file's triggers for the products
// page's stock sort (created and filled once, in one savepoint)
Result<void> ensure_item_stock_totals(Connection& conn);
// where each product stands for the products page's scopes, kept beside its stock figure, and the
// indexes of the page's filters by identifier (added and filled once, in one savepoint with the
// outbox off, run_without_outbox)
Result<void> ensure_item_page_scope(Connection& conn);
// the columns a products' search tests and sorts by, copied beside each product's stock figure and
// scope by the file's triggers (added and filled once, in one savepoint with the outbox off)
Result<void> ensure_item_page_columns(Connection& conn);
// how many products stand in each of those scopes, kept by the file's triggers on the products'
// kept figures (made again from them, in one savepoint, when the table or a trigger is missing)
Result<void> ensure_item_page_scope_counts(Connection& conn);

// The products page's kept data out of step with what it is kept from (a write made while one of
// its triggers was away), by name: "item_page_columns" when a product's kept copies differ from its
// row, "item_page_scope_counts" when a scope's count is not the number of kept rows in it. Only
// reads: the kept rows once, each beside its product by key, and the scopes' index once.
Result<std::vector<std::string>> item_page_copies_out_of_step(Connection& conn);
// The kept copies of the products whose ids lie in [from, to] written anew from their rows;
// answers how many rows it wrote.
Result<int64_t> refill_item_page_columns(Connection& conn, int64_t from, int64_t to);
// Every scope's count made again from the kept rows.
Result<void> recount_item_page_scopes(Connection& conn);

}  // namespace orv::db
