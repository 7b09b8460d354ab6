#include "schema/startup_additions.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "schema/app_settings.h"
#include "schema/columns.h"
#include "schema/outbox_triggers.h"
#include "schema/schema.h"

namespace orv::db {
namespace {

// Table and column names below are fixed texts of this file, never values from outside.
Result<void> add_column(Connection& conn, std::string_view table, const ColumnDefinition& column) {
  return conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name, column.definition));
}

// A batch of the schema script's own statements for these objects, followed by `extra`.
Result<void> run_script_objects(Connection& conn, std::string_view step,
                                std::initializer_list<std::string_view> objects, std::string_view extra = {}) {
  std::string batch = TRY_PREFIX(step, schema_statements(objects));
  batch += extra;
  TRY_PREFIX(step, conn.exec(batch));
  return {};
}

// The 39 product columns, in the order they are added. Some are missing from the schema script
// itself and reach every database here; the others only reach databases of releases whose items
// table predates them.
constexpr std::array<ColumnDefinition, 39> kItemStockColumns{{
    {"tracking_mode", "TEXT NOT NULL DEFAULT 'none'"},
    {"stock_minimum", "REAL NOT NULL DEFAULT 0"},
    {"stock_maximum", "REAL"},
    {"stock_unit", "TEXT"},
    {"default_location", "TEXT"},
    {"stock_account_id", "INTEGER"},
    {"purchase_cost", "REAL NOT NULL DEFAULT 0"},
    {"category_name", "TEXT"},
    {"category_id", "INTEGER"},
    {"related_category_ids", "TEXT NOT NULL DEFAULT '[]'"},
    {"brand_name", "TEXT"},
    {"brand_id", "INTEGER"},
    {"part_brand_id", "INTEGER"},
    {"vehicle_make_id", "INTEGER"},
    {"vehicle_model", "TEXT"},
    {"vehicle_model_id", "INTEGER"},
    {"vehicle_engine_id", "INTEGER"},
    {"fuel_type_id", "INTEGER"},
    {"year_from", "INTEGER"},
    {"year_to", "INTEGER"},
    {"vehicle_fuel", "TEXT"},
    {"vehicle_engine", "TEXT"},
    {"vehicle_displacement", "TEXT"},
    {"weight", "REAL NOT NULL DEFAULT 0"},
    {"min_qty", "REAL NOT NULL DEFAULT 1"},
    {"barcode", "TEXT"},
    {"tags", "TEXT"},
    {"discount", "REAL NOT NULL DEFAULT 0"},
    {"discount_type", "TEXT NOT NULL DEFAULT 'flat'"},
    {"remote_public_stock", "REAL"},
    {"published", "INTEGER NOT NULL DEFAULT 0"},
    {"archived_at", "TEXT"},
    {"deleted_at", "TEXT"},
    {"remote_version", "INTEGER"},
    {"remote_updated_at", "TEXT"},
    {"last_synced_at", "TEXT"},
    {"part_catalog_item_id", "INTEGER"},
    {"seller_part_name_id", "INTEGER"},
    {"marketplace_json", "TEXT NOT NULL DEFAULT '{}'"},
}};

// Every product gets a "par défaut" price at its current price; the unique (item_id, label)
// index makes products that already have one keep theirs untouched. Products that have one are
// not even offered: an ignored insert still consumes an id of the AUTOINCREMENT sequence, which
// would otherwise move at every start.
//
// Which products lack one is kept by the file itself: `items_lacking_default_price` holds their ids,
// kept by triggers on the products and their prices, so that it holds whoever writes, a row removed
// by hand outside the program included. A start then looks at that table (one look-up) instead of
// visiting every product. When the table or one of its triggers is not there as this file makes
// them (an older file, or one changed by hand), they are made again and the table filled from the
// products, in one unit.
constexpr std::string_view kItemPriceIndexes =
    "CREATE INDEX IF NOT EXISTS idx_items_special_tax ON items(special_tax_id);";
constexpr std::string_view kLackingDefaultPriceObjects[] = {
    "items_lacking_default_price",      "default_price_watch_item_insert",  "default_price_watch_item_id",
    "default_price_watch_item_delete",  "default_price_watch_price_insert", "default_price_watch_price_delete",
    "default_price_watch_price_update",
};
#define ORV_LACKS_DEFAULT(item)                                             \
  "INSERT OR IGNORE INTO items_lacking_default_price(item_id) SELECT " item \
  " WHERE EXISTS (SELECT 1 FROM items WHERE id=" item                       \
  ") AND NOT EXISTS (SELECT 1 FROM item_prices WHERE "                      \
  "item_id=" item " AND label='par défaut');"
constexpr std::string_view kLackingDefaultPriceWatch =
    "DROP TABLE IF EXISTS items_lacking_default_price;\n"
    "CREATE TABLE items_lacking_default_price (item_id INTEGER PRIMARY KEY);\n"
    "INSERT INTO items_lacking_default_price(item_id) SELECT x.id FROM items x INDEXED BY idx_items_special_tax "
    "WHERE NOT EXISTS (SELECT 1 FROM item_prices p WHERE p.item_id = x.id AND p.label = 'par défaut');\n"
    "DROP TRIGGER IF EXISTS default_price_watch_item_insert;\n"
    "CREATE TRIGGER default_price_watch_item_insert AFTER INSERT ON items BEGIN " ORV_LACKS_DEFAULT("NEW.id") " END;\n"
    "DROP TRIGGER IF EXISTS default_price_watch_item_id;\n"
    "CREATE TRIGGER default_price_watch_item_id AFTER UPDATE OF id ON items BEGIN "
    "DELETE FROM items_lacking_default_price WHERE item_id=OLD.id; " ORV_LACKS_DEFAULT("NEW.id") " END;\n"
    "DROP TRIGGER IF EXISTS default_price_watch_item_delete;\n"
    "CREATE TRIGGER default_price_watch_item_delete AFTER DELETE ON items BEGIN "
    "DELETE FROM items_lacking_default_price WHERE item_id=OLD.id; END;\n"
    "DROP TRIGGER IF EXISTS default_price_watch_price_insert;\n"
    "CREATE TRIGGER default_price_watch_price_insert AFTER INSERT ON item_prices WHEN NEW.label='par défaut' BEGIN "
    "DELETE FROM items_lacking_default_price WHERE item_id=NEW.item_id; END;\n"
    "DROP TRIGGER IF EXISTS default_price_watch_price_delete;\n"
    "CREATE TRIGGER default_price_watch_price_delete AFTER DELETE ON item_prices WHEN OLD.label='par défaut' BEGIN "
    ORV_LACKS_DEFAULT("OLD.item_id") " END;\n"
    "DROP TRIGGER IF EXISTS default_price_watch_price_update;\n"
    "CREATE TRIGGER default_price_watch_price_update AFTER UPDATE OF item_id, label ON item_prices BEGIN "
    ORV_LACKS_DEFAULT("OLD.item_id")
    " DELETE FROM items_lacking_default_price WHERE NEW.label='par défaut' AND item_id=NEW.item_id; END;\n";
#undef ORV_LACKS_DEFAULT
// The products the table names, and only they, get their default price; the price triggers then
// take them out of it.
constexpr std::string_view kAddDefaultPrices = R"sql(
INSERT OR IGNORE INTO item_prices(item_id, label, amount, currency_code, is_default)
  SELECT i.id, 'par défaut', i.unit_price_ht, 'DZD', 1 FROM items i
  WHERE i.id IN (SELECT item_id FROM items_lacking_default_price)
  ORDER BY i.id;
)sql";

Result<void> ensure_default_prices(Connection& conn) {
  constexpr std::string_view step = "Migration des prix produits";
  std::string names;
  for (std::string_view name : kLackingDefaultPriceObjects) {
    names += names.empty() ? "'" : ",'";
    names += name;
    names += "'";
  }
  const int64_t present = TRY_PREFIX(
      step, conn.query_value<int64_t>(fmt::format("SELECT COUNT(*) FROM sqlite_master WHERE name IN ({})", names)));
  auto sp = TRY_PREFIX(step, Savepoint::begin(conn));
  if (present != static_cast<int64_t>(std::size(kLackingDefaultPriceObjects))) {
    TRY_PREFIX(step, conn.exec(kLackingDefaultPriceWatch));
  }
  if (TRY_PREFIX(step, conn.query_value<bool>("SELECT EXISTS (SELECT 1 FROM items_lacking_default_price)"))) {
    TRY_PREFIX(step, conn.exec(kAddDefaultPrices));
  }
  TRY_PREFIX(step, sp.release());
  return {};
}

struct VariantColumn {
  std::string_view table;
  ColumnDefinition column;
};

constexpr std::array<VariantColumn, 3> kVariantColumns{{
    {"stock_movement_lines", {"variant_id", "INTEGER"}},
    {"stock_movement_lines", {"sku", "TEXT"}},
    {"pos_sale_lines", {"variant_id", "INTEGER"}},
}};

constexpr std::array<ColumnDefinition, 2> kPayrollSettingsColumns{{
    {"irg_abatement_floor", "REAL NOT NULL DEFAULT 1000"},
    {"irg_abatement_cap", "REAL NOT NULL DEFAULT 1500"},
}};

constexpr std::array<ColumnDefinition, 3> kSyncQueueRetryColumns{{
    {"attempts", "INTEGER NOT NULL DEFAULT 0"},
    {"last_attempt_at", "TEXT"},
    {"next_attempt_at", "TEXT"},
}};

// Among clients sharing one external key, the oldest keeps it; the unique index that follows
// could not be built otherwise.
constexpr std::string_view kClearDuplicateExternalKeys = R"sql(
UPDATE clients SET external_key=NULL
WHERE external_key IS NOT NULL
  AND id <> (SELECT MIN(c.id) FROM clients c WHERE c.external_key = clients.external_key)
)sql";

// The index as kClientIndexes writes it: SQLite keeps the statement's text, without its "IF NOT EXISTS".
constexpr std::string_view kExternalKeysUniqueSql =
    "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'idx_clients_external_key' "
    "AND tbl_name = 'clients' AND sql = 'CREATE UNIQUE INDEX idx_clients_external_key ON clients(external_key) "
    "WHERE external_key IS NOT NULL')";

constexpr std::string_view kClientIndexes = R"sql(
CREATE UNIQUE INDEX IF NOT EXISTS idx_clients_external_key ON clients(external_key) WHERE external_key IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_clients_remote_identity ON clients(remote_source, remote_id);
CREATE INDEX IF NOT EXISTS idx_clients_merged_into ON clients(merged_into_id);
)sql";

// Mappings of the older entity type "customer" become "client" mappings; a copy that collides
// with an existing client mapping is dropped.
constexpr std::string_view kNormaliseClientMappings = R"sql(
INSERT OR IGNORE INTO remote_mappings(entity_type, local_id, remote_id, updated_at)
  SELECT 'client', local_id, remote_id, updated_at FROM remote_mappings WHERE entity_type='customer';
DELETE FROM remote_mappings WHERE entity_type='customer';
)sql";

}  // namespace

Result<void> ensure_delivery_note_columns(Connection& conn) {
  auto columns =
      TRY(read_column_names(conn, "PRAGMA table_info(delivery_notes)", 1, "Lecture du schéma bons de livraison",
                            "Lecture des colonnes bons de livraison"));
  if (!has_column(columns, "converted_to")) {
    TRY_PREFIX("Ajout du lien facture du BL", conn.exec("ALTER TABLE delivery_notes ADD COLUMN converted_to INTEGER"));
  }
  return {};
}

Result<void> ensure_item_columns(Connection& conn) {
  auto columns = TRY(read_column_names(conn, "PRAGMA table_info(items)", 1, "Lecture du schéma produits",
                                       "Lecture des colonnes produits"));
  if (!has_column(columns, "description")) {
    TRY_PREFIX("Ajout de la description produit", conn.exec("ALTER TABLE items ADD COLUMN description TEXT"));
  }
  if (!has_column(columns, "special_tax_id")) {
    TRY_PREFIX("Ajout de la taxe spéciale produit", conn.exec("ALTER TABLE items ADD COLUMN special_tax_id INTEGER"));
  }
  for (const ColumnDefinition& column : kItemStockColumns) {
    if (has_column(columns, column.name)) continue;
    if (auto r = add_column(conn, "items", column); !r) {
      return fail_fmt("Ajout du paramètre stock {} : {}", column.name, r.error());
    }
  }
  TRY(run_script_objects(conn, "Migration des prix produits", {"item_prices", "idx_item_prices_label"},
                         kItemPriceIndexes));
  return ensure_default_prices(conn);
}

Result<void> ensure_variant_tables(Connection& conn) {
  TRY(run_script_objects(conn, "Initialisation des variantes locales",
                         {"item_variants", "idx_item_variants_sku", "variant_stock_items"}));
  for (const VariantColumn& wanted : kVariantColumns) {
    const std::string step = fmt::format("Lecture du schéma {}", wanted.table);
    auto columns = TRY(
        read_column_names(conn, fmt::format("SELECT name FROM pragma_table_info('{}')", wanted.table), 0, step, step));
    if (has_column(columns, wanted.column.name)) continue;
    if (auto r = add_column(conn, wanted.table, wanted.column); !r) {
      return fail_fmt("Ajout de {}.{} : {}", wanted.table, wanted.column.name, r.error());
    }
  }
  return {};
}

Result<void> ensure_part_catalog_categories(Connection& conn) {
  return run_script_objects(conn, "Initialisation du catalogue pièces",
                            {"part_catalog_categories", "part_catalog_items", "part_catalog_item_translations",
                             "part_catalog_aliases", "seller_part_names", "idx_part_catalog_translation_name",
                             "idx_part_catalog_alias_name", "idx_seller_part_names_status"});
}

Result<void> ensure_vehicle_compatibilities(Connection& conn) {
  constexpr std::string_view step = "Initialisation des compatibilités produit";
  TRY(run_script_objects(
      conn, step, {"item_vehicle_compatibilities", "idx_item_vehicle_compat_item", "idx_item_vehicle_compat_model"}));
  constexpr std::string_view read_step = "Lecture des compatibilités produit";
  auto columns =
      TRY(read_column_names(conn, "PRAGMA table_info(item_vehicle_compatibilities)", 1, read_step, read_step));
  if (!has_column(columns, "seller_vehicle_engine_suggestion_id")) {
    TRY_PREFIX(
        "Ajout de la proposition de motorisation",
        conn.exec("ALTER TABLE item_vehicle_compatibilities ADD COLUMN seller_vehicle_engine_suggestion_id INTEGER"));
  }
  return {};
}

Result<void> ensure_document_line_columns(Connection& conn) {
  auto columns = TRY(read_column_names(conn, "PRAGMA table_info(document_lines)", 1, "Lecture du schéma lignes",
                                       "Lecture des colonnes lignes"));
  if (!has_column(columns, "item_id")) {
    TRY_PREFIX("Ajout du produit sur la ligne", conn.exec("ALTER TABLE document_lines ADD COLUMN item_id INTEGER"));
  }
  if (!has_column(columns, "variant_id")) {
    TRY_PREFIX("Ajout de la variante sur la ligne",
               conn.exec("ALTER TABLE document_lines ADD COLUMN variant_id INTEGER"));
  }
  if (!has_column(columns, "sku")) {
    TRY_PREFIX("Ajout du SKU sur la ligne", conn.exec("ALTER TABLE document_lines ADD COLUMN sku TEXT"));
  }
  TRY_PREFIX("Index des produits des lignes",
             conn.exec("CREATE INDEX IF NOT EXISTS idx_document_lines_item ON document_lines(item_id)"));
  TRY_PREFIX("Index des variantes des lignes",
             conn.exec("CREATE INDEX IF NOT EXISTS idx_document_lines_variant ON document_lines(variant_id)"));
  return {};
}

Result<void> ensure_marketplace_orders(Connection& conn) {
  return run_script_objects(conn, "Initialisation des commandes marketplace",
                            {"marketplace_orders", "marketplace_order_lines", "marketplace_invoices"});
}

Result<void> ensure_accounting_tables(Connection& conn) {
  auto expense_columns = TRY(read_column_names(conn, "PRAGMA table_info(expenses)", 1, "Lecture du schéma dépenses",
                                               "Lecture des colonnes dépenses"));
  if (!has_column(expense_columns, "supplier_id")) {
    TRY_PREFIX("Ajout du fournisseur aux dépenses", conn.exec("ALTER TABLE expenses ADD COLUMN supplier_id INTEGER"));
  }
  auto payment_columns = TRY(read_column_names(conn, "PRAGMA table_info(payments)", 1, "Lecture du schéma paiements",
                                               "Lecture des colonnes paiements"));
  if (!has_column(payment_columns, "journal_entry_id")) {
    TRY_PREFIX("Ajout du lien comptable au paiement",
               conn.exec("ALTER TABLE payments ADD COLUMN journal_entry_id INTEGER"));
  }
  return run_script_objects(conn, "Initialisation comptable",
                            {"suppliers", "accounts", "accounting_journals", "journal_entries", "journal_lines",
                             "payments", "seed:accounting_journals", "seed:accounts"});
}

// Older releases wrote counter-entries without naming what they reverse; they are found by the
// reference and description they were always written with. Should two entries qualify, the
// earliest after the original is its counter-entry.
constexpr std::string_view kLinkOlderCounterEntries = R"sql(
UPDATE journal_entries SET reverses_entry_id = (
  SELECT o.id FROM journal_entries o
  WHERE o.id = CAST(substr(journal_entries.reference, 18) AS INTEGER)
    AND o.status = 'reversed'
    AND journal_entries.reference = 'Contrepassation #' || o.id
    AND journal_entries.description = 'Contrepassation : ' || o.description
    AND journal_entries.id = (
      SELECT MIN(c.id) FROM journal_entries c
      WHERE c.id > o.id AND c.source_type IS NULL AND c.source_id IS NULL
        AND c.reference = journal_entries.reference AND c.description = journal_entries.description))
WHERE source_type IS NULL AND source_id IS NULL AND reference LIKE 'Contrepassation #%'
)sql";

Result<void> ensure_reversal_links(Connection& conn) {
  auto columns = TRY(read_column_names(conn, "PRAGMA table_info(journal_entries)", 1, "Lecture du schéma écritures",
                                       "Lecture des colonnes écritures"));
  if (!has_column(columns, "reverses_entry_id")) {
    // The column and the links of the older counter-entries come together: a start that stops
    // in between would otherwise leave them unlinked for good.
    auto sp = TRY_PREFIX("Ajout du lien de contrepassation", Savepoint::begin(conn));
    TRY_PREFIX("Ajout du lien de contrepassation",
               conn.exec("ALTER TABLE journal_entries ADD COLUMN reverses_entry_id INTEGER"));
    TRY_PREFIX("Liaison des contrepassations", conn.exec(kLinkOlderCounterEntries));
    TRY_PREFIX("Ajout du lien de contrepassation", sp.release());
  }
  TRY_PREFIX(
      "Index des contrepassations",
      conn.exec("CREATE INDEX IF NOT EXISTS idx_journal_entries_reverses ON journal_entries(reverses_entry_id)"));
  // The trial balance and an account's ledger read only these columns of the lines: from this
  // index alone, without a visit to each line's row.
  TRY_PREFIX("Index des montants par compte", conn.exec("CREATE INDEX IF NOT EXISTS idx_journal_lines_account_amounts "
                                                        "ON journal_lines(account_id, entry_id, debit, credit)"));
  // An entry is read with its lines; without this index every read scans all the lines.
  TRY_PREFIX("Index des lignes d'écriture",
             conn.exec("CREATE INDEX IF NOT EXISTS idx_journal_lines_entry ON journal_lines(entry_id)"));
  return {};
}

Result<void> ensure_tax_rate_columns(Connection& conn) {
  auto columns = TRY(read_column_names(conn, "PRAGMA table_info(tax_rates)", 1, "Lecture du schéma taxes",
                                       "Lecture des colonnes taxes"));
  if (!has_column(columns, "tax_type")) {
    TRY_PREFIX("Ajout du type de taxe",
               conn.exec("ALTER TABLE tax_rates ADD COLUMN tax_type TEXT NOT NULL DEFAULT 'simple'"));
  }
  if (!has_column(columns, "brackets_json")) {
    TRY_PREFIX("Ajout des tranches de taxe",
               conn.exec("ALTER TABLE tax_rates ADD COLUMN brackets_json TEXT NOT NULL DEFAULT '[]'"));
  }
  return {};
}

Result<void> ensure_client_columns(Connection& conn) {
  constexpr std::string_view read_step = "Lecture du schéma clients";
  auto columns = TRY(read_column_names(conn, "SELECT name FROM pragma_table_info('clients')", 0, read_step, read_step));
  for (const ColumnDefinition& column : kClientSyncColumns) {
    if (has_column(columns, column.name)) continue;
    if (auto r = add_column(conn, "clients", column); !r) {
      return fail_fmt("Ajout de la colonne clients.{} : {}", column.name, r.error());
    }
  }
  // The unique index, when it stands as this file creates it, already forbids two clients one key:
  // the clearing, which visits every client, is needed only when it is missing or different.
  const bool keys_unique =
      TRY_PREFIX("Normalisation des clés externes clients", conn.query_value<bool>(kExternalKeysUniqueSql));
  if (!keys_unique) {
    TRY_PREFIX("Normalisation des clés externes clients", conn.exec(kClearDuplicateExternalKeys));
  }

  TRY_PREFIX("Initialisation synchronisation clients", conn.exec(kClientIndexes));

  TRY_PREFIX("Normalisation des mappings clients", conn.exec(kNormaliseClientMappings));
  TRY_PREFIX("Désactivation de la fusion automatique",
             write_setting(conn, "automatic_client_merge", "0"));
  return {};
}

Result<void> ensure_purchase_orders(Connection& conn) {
  return run_script_objects(conn, "Initialisation des achats fournisseurs",
                            {"supplier_purchase_orders", "supplier_purchase_order_lines",
                             "supplier_purchase_order_line_remote_unique", "supplier_purchase_receipts",
                             "supplier_purchase_receipt_lines", "supplier_invoices", "supplier_invoice_payments"});
}

Result<void> ensure_sync_queue_columns(Connection& conn) {
  auto columns = TRY(read_column_names(conn, "PRAGMA table_info(sync_queue)", 1, "Lecture du schéma de synchronisation",
                                       "Lecture des colonnes de synchronisation"));
  for (const ColumnDefinition& column : kSyncQueueRetryColumns) {
    if (has_column(columns, column.name)) continue;
    if (auto r = add_column(conn, "sync_queue", column); !r) {
      return fail_fmt("Ajout du suivi de reprise {} : {}", column.name, r.error());
    }
  }
  // The outbox row each sent id came from, for the ids sent from now on.
  auto sent = TRY(read_column_names(conn, "PRAGMA table_info(sync_sent_ids)", 1, "Lecture du schéma de synchronisation",
                                    "Lecture des colonnes de synchronisation"));
  if (!has_column(sent, "queue_id")) {
    TRY_PREFIX("Ajout de la ligne d'outbox des envois",
               conn.exec("ALTER TABLE sync_sent_ids ADD COLUMN queue_id INTEGER"));
  }
  // Pushes acknowledged from now on wait for their echo; those of older releases wait for none.
  if (!has_column(sent, "awaiting_echo")) {
    TRY_PREFIX("Ajout du suivi des échos d'envoi",
               conn.exec("ALTER TABLE sync_sent_ids ADD COLUMN awaiting_echo INTEGER NOT NULL DEFAULT 0"));
  }
  // Echoes pulled from now on are known as pulled; for one pulled by an older release, an
  // acknowledgement given again waits, as before, until the next page without operations.
  if (!has_column(sent, "echo_pulled")) {
    TRY_PREFIX("Ajout du suivi des échos reçus",
               conn.exec("ALTER TABLE sync_sent_ids ADD COLUMN echo_pulled INTEGER NOT NULL DEFAULT 0"));
  }
  // Deletions of clients and products acknowledged from now on keep the server's id until their echo;
  // the pull looks them up by that id for every record it does not hold, among all the sent ids.
  if (!has_column(sent, "deleted_remote_id")) {
    TRY_PREFIX("Ajout du suivi des suppressions envoyées",
               conn.exec("ALTER TABLE sync_sent_ids ADD COLUMN deleted_remote_id TEXT"));
  }
  TRY_PREFIX("Ajout du suivi des suppressions envoyées",
             conn.exec("CREATE INDEX IF NOT EXISTS idx_sync_sent_ids_deleted ON sync_sent_ids(entity_type, "
                       "deleted_remote_id) WHERE deleted_remote_id IS NOT NULL"));
  // The client, product and document triggers, brought to their current form together: a file
  // whose triggers all differ gets them in one commit.
  constexpr std::string_view step = "Initialisation de l'outbox runtime";
  TRY(run_script_objects(conn, step, {"sync_runtime", "seed:sync_runtime"}));
  TRY_PREFIX(
      step, refresh_outbox_triggers(conn, {OutboxTriggers::clients, OutboxTriggers::items, OutboxTriggers::documents}));
  return {};
}

struct ReportIndex {
  std::string_view step;
  std::string_view sql;
};

constexpr ReportIndex kReportIndexes[] = {
    // The dashboard's sums and counts of invoices by status and month read only these columns: from
    // this index alone, without a visit to each document's row.
    {"Index des montants par statut",
     "CREATE INDEX IF NOT EXISTS idx_documents_type_status_sums ON documents(doc_type, status, issue_date, "
     "subtotal_ht, tax_total, total_ttc, exchange_rate)"},
    // The narrower index of earlier releases, which this one replaces.
    {"Index des montants par statut", "DROP INDEX IF EXISTS idx_documents_type_status_amounts"},
    // The dashboard's till sales of a month: a range of this index, the sums read from it alone.
    {"Index des ventes par date",
     "CREATE INDEX IF NOT EXISTS idx_pos_sales_completed_at ON pos_sales(status, created_at, subtotal_ht, "
     "total_ttc)"},
    // The sales of a span of time (the till's day), newest first: a range of this index instead of
    // a walk of every sale ever made. Only reads change.
    {"Index des ventes par horodatage",
     "CREATE INDEX IF NOT EXISTS idx_pos_sales_created_at ON pos_sales(created_at)"},
    // The till sales stamped in another form than the file's own, which no range of stamps holds:
    // none in a file this program wrote, so the dashboard reads them from an empty index.
    {"Index des ventes à date atypique",
     "CREATE INDEX IF NOT EXISTS idx_pos_sales_odd_stamps ON pos_sales(id) WHERE NOT " ORV_POS_FILE_STAMP},
    // The program's own clients (the walk-in client), which the dashboard takes from the count of
    // every client: a count of the whole table reads no row, a scan for is_system reads them all.
    {"Index des clients du programme",
     "CREATE INDEX IF NOT EXISTS idx_clients_program_own ON clients(id) WHERE is_system IS NOT 0"},
    // The document lists' pages, newest first: a page is a range of this index instead of a sort
    // of every document of the type.
    {"Index des documents par date",
     "CREATE INDEX IF NOT EXISTS idx_documents_type_date ON documents(doc_type, issue_date)"},
    // Deleting a client makes SQLite look for the sales and delivery notes that still name it: with
    // these, one look-up each instead of a scan of both tables per client (a purge of the whole
    // client file held the lock for more than a minute on a large shop).
    {"Index des ventes par client", "CREATE INDEX IF NOT EXISTS idx_pos_sales_client ON pos_sales(client_id)"},
    {"Index des bons de livraison par client",
     "CREATE INDEX IF NOT EXISTS idx_delivery_notes_client ON delivery_notes(client_id)"},
    // A counter sale's payment method is its first payment: one look-up in this index instead of a
    // scan of every payment ever taken, for each sale read.
    {"Index des paiements par vente", "CREATE INDEX IF NOT EXISTS idx_pos_payments_sale ON pos_payments(sale_id, id)"},
    // A products' search finds the vehicle models it matches by walking their few distinct values.
    {"Index des produits par modèle de véhicule",
     "CREATE INDEX IF NOT EXISTS idx_items_vehicle_model ON items(vehicle_model)"},
    // What a products' search tests of each candidate and sorts it by, by id: a common word's
    // candidates read from here stay in the connection's cache, where the table's rows would not.
    {"Index des colonnes de recherche des produits",
     "CREATE INDEX IF NOT EXISTS idx_items_search_columns ON items(id, designation, reference, barcode, tags, "
     "brand_name, category_name, vehicle_model, vehicle_make_id, category_id, part_brand_id, published)"},
    // The stock page walks the products in name order and stops at its last row.
    {"Index des produits par désignation",
     "CREATE INDEX IF NOT EXISTS idx_items_designation ON items(designation, id)"},
    // The ledger walks the entries by date and each one's lines in order, and stops at its last line.
    {"Index des écritures par date",
     "CREATE INDEX IF NOT EXISTS idx_journal_entries_date ON journal_entries(entry_date, id)"},
    // The ledger's walk reads each line's place and amounts from this index alone: carrying the
    // balance over the lines before a deep page, or counting them, visits no line's row.
    {"Index des montants par écriture",
     "CREATE INDEX IF NOT EXISTS idx_journal_lines_entry_amounts ON journal_lines(entry_id, id, account_id, debit, "
     "credit)"},
};

Result<void> ensure_report_indexes(Connection& conn) {
  for (const ReportIndex& index : kReportIndexes) TRY_PREFIX(index.step, conn.exec(index.sql));
  return {};
}

Result<void> ensure_payroll_settings_columns(Connection& conn) {
  constexpr std::string_view read_step = "Lecture du schéma paramètres paie";
  auto columns =
      TRY(read_column_names(conn, "SELECT name FROM pragma_table_info('payroll_settings')", 0, read_step, read_step));
  for (const ColumnDefinition& column : kPayrollSettingsColumns) {
    if (has_column(columns, column.name)) continue;
    if (auto r = add_column(conn, "payroll_settings", column); !r) {
      return fail_fmt("Ajout de l’abattement IRG {} : {}", column.name, r.error());
    }
  }
  return {};
}

// A product's stock over the active warehouses, kept beside it for the products page's stock sort:
// the very sum the page would otherwise compute for every candidate (the same expression, so the
// same figure to the last bit), recomputed by the file's own triggers whenever a stock row, a
// warehouse's status or the product itself changes, whoever writes. Its own table: a stock change
// leaves the product's row, and so its outbox triggers, alone.
#define ORV_KEPT_STOCK(item)                                                        \
  "(SELECT COALESCE(SUM(ss.quantity),0) FROM stock_items ss WHERE ss.item_id=" item \
  " AND ss.warehouse_id "                                                           \
  "IN (SELECT sws.id FROM warehouses sws WHERE sws.status='active'))"
#define ORV_KEEP_STOCK(item)                                                    \
  "INSERT INTO item_stock_totals(item_id, quantity) SELECT " item               \
  ", " ORV_KEPT_STOCK(item) " WHERE EXISTS (SELECT 1 FROM items WHERE id=" item \
                            ") "                                                \
                            "ON CONFLICT(item_id) DO UPDATE SET quantity=excluded.quantity;"

constexpr std::string_view kItemStockTotalsTable = R"sql(
CREATE TABLE item_stock_totals (item_id INTEGER PRIMARY KEY, quantity REAL NOT NULL DEFAULT 0);
)sql";
constexpr std::string_view kFillItemStockTotals =
    "INSERT INTO item_stock_totals(item_id, quantity) SELECT i.id, " ORV_KEPT_STOCK("i.id") " FROM items i;";
constexpr std::string_view kItemStockTotalsKeepers =
    "CREATE INDEX IF NOT EXISTS idx_item_stock_totals_asc ON item_stock_totals(quantity, item_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_item_stock_totals_desc ON item_stock_totals(quantity DESC, item_id);\n"
    "CREATE TRIGGER IF NOT EXISTS item_stock_totals_stock_insert AFTER INSERT ON stock_items BEGIN "
    ORV_KEEP_STOCK("NEW.item_id") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_stock_totals_stock_delete AFTER DELETE ON stock_items BEGIN "
    ORV_KEEP_STOCK("OLD.item_id") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_stock_totals_warehouse_status AFTER UPDATE OF status ON warehouses "
    "WHEN OLD.status IS NOT NEW.status BEGIN "
    "UPDATE item_stock_totals SET quantity=" ORV_KEPT_STOCK("item_stock_totals.item_id")
    " WHERE item_id IN (SELECT item_id FROM stock_items WHERE warehouse_id=NEW.id); END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_stock_totals_item_insert AFTER INSERT ON items BEGIN "
    ORV_KEEP_STOCK("NEW.id") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_stock_totals_item_delete AFTER DELETE ON items BEGIN "
    "DELETE FROM item_stock_totals WHERE item_id=OLD.id; END;\n";

// A stock row's write sums its product's stock once; the product it leaves is summed again only
// when the row moves to another product, and a write that changes none of the three columns sums
// nothing. Compared with the file's own text at every start, so that an older file's trigger, which
// summed the same product twice, is made again.
constexpr std::string_view kItemStockTotalsUpdateTrigger =
    "CREATE TRIGGER item_stock_totals_stock_update AFTER UPDATE OF quantity, item_id, warehouse_id "
    "ON stock_items WHEN OLD.quantity IS NOT NEW.quantity OR OLD.item_id IS NOT NEW.item_id "
    "OR OLD.warehouse_id IS NOT NEW.warehouse_id BEGIN " ORV_KEEP_STOCK("NEW.item_id")
    " INSERT INTO item_stock_totals(item_id, quantity) SELECT OLD.item_id, " ORV_KEPT_STOCK("OLD.item_id")
    " WHERE OLD.item_id IS NOT NEW.item_id AND EXISTS (SELECT 1 FROM items WHERE id=OLD.item_id) "
    "ON CONFLICT(item_id) DO UPDATE SET quantity=excluded.quantity; END";

#undef ORV_KEEP_STOCK
#undef ORV_KEPT_STOCK

Result<void> ensure_item_stock_totals(Connection& conn) {
  constexpr std::string_view step = "Initialisation du stock par produit";
  const bool present = TRY_PREFIX(
      step, conn.query_value<bool>(
                "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type='table' AND name='item_stock_totals')"));
  // The table, its figures, indexes and triggers come in one unit: a start that stops in between
  // leaves none of them, and the next start begins again.
  auto sp = TRY_PREFIX(step, Savepoint::begin(conn));
  if (!present) {
    TRY_PREFIX(step, conn.exec(kItemStockTotalsTable));
    TRY_PREFIX(step, conn.exec(kFillItemStockTotals));
  }
  TRY_PREFIX(step, conn.exec(kItemStockTotalsKeepers));
  const bool update_as_made = TRY_PREFIX(
      step, conn.query_value<bool>("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type='trigger' AND "
                                   "name='item_stock_totals_stock_update' AND sql=?1)",
                                   kItemStockTotalsUpdateTrigger));
  if (!update_as_made) {
    TRY_PREFIX(step, conn.exec(fmt::format("DROP TRIGGER IF EXISTS item_stock_totals_stock_update;\n{};",
                                           kItemStockTotalsUpdateTrigger)));
  }
  TRY_PREFIX(step, sp.release());
  return {};
}

// Where a product stands for the products page's scopes, kept beside its stock figure: 0 archived
// or deleted, 1 live without a marketplace identity (the local scope), 2 live with one but marked
// as a draft, a wholesale or an auction product (listed under "all" only), 3 live with one but a
// marketplace object that is not JSON (the page then reads the products themselves, which fails
// as it always did), 4 live and on the marketplace. The page counts and walks this narrow table
// instead of the products' wide rows and their marketplace object. The file's own triggers keep
// it, whoever writes; they write only this table, so the products' outbox triggers never see them.
#define ORV_PAGE_SCOPE                                                                                      \
  "CASE WHEN i.archived_at IS NOT NULL OR i.deleted_at IS NOT NULL THEN 0 "                                 \
  "WHEN NOT EXISTS (SELECT 1 FROM remote_mappings rm WHERE rm.entity_type='item' AND rm.local_id=i.id AND " \
  "COALESCE(rm.remote_id,'') <> '') THEN 1 "                                                                \
  "WHEN json_valid(i.marketplace_json) IS NOT 1 THEN 3 "                                                    \
  "WHEN COALESCE(json_extract(i.marketplace_json,'$.publication.draft'),0)=0 "                              \
  "AND COALESCE(json_extract(i.marketplace_json,'$.wholesaleProduct'),0)=0 "                                \
  "AND COALESCE(json_extract(i.marketplace_json,'$.auctionProduct'),0)=0 THEN 4 ELSE 2 END"
// The stock figure's own triggers set the quantity; this one leaves it alone on a row already there.
#define ORV_KEEP_PAGE_SCOPE(item)                                                                \
  "INSERT INTO item_stock_totals(item_id, quantity, page_scope) SELECT i.id, 0, " ORV_PAGE_SCOPE \
  " FROM items i WHERE i.id=" item " ON CONFLICT(item_id) DO UPDATE SET page_scope=excluded.page_scope;"

constexpr std::string_view kFillItemPageScope = "UPDATE item_stock_totals SET page_scope=(SELECT " ORV_PAGE_SCOPE
                                                " FROM items i WHERE i.id=item_stock_totals.item_id);";
constexpr std::string_view kItemPageScopeKeepers =
    // The counts of a scope, then the stock order's walks with the scope at hand in every entry.
    "CREATE INDEX IF NOT EXISTS idx_item_page_scope ON item_stock_totals(page_scope);\n"
    "CREATE INDEX IF NOT EXISTS idx_item_page_order_asc ON item_stock_totals(quantity, item_id, page_scope);\n"
    "CREATE INDEX IF NOT EXISTS idx_item_page_order_desc ON item_stock_totals(quantity DESC, item_id, page_scope);\n"
    "CREATE TRIGGER IF NOT EXISTS item_page_scope_item_insert AFTER INSERT ON items BEGIN "
    ORV_KEEP_PAGE_SCOPE("NEW.id") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_page_scope_item_update AFTER UPDATE OF archived_at, deleted_at, "
    "marketplace_json ON items BEGIN " ORV_KEEP_PAGE_SCOPE("NEW.id") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_page_scope_mapping_insert AFTER INSERT ON remote_mappings "
    "WHEN NEW.entity_type='item' BEGIN " ORV_KEEP_PAGE_SCOPE("NEW.local_id") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_page_scope_mapping_update AFTER UPDATE ON remote_mappings "
    "WHEN OLD.entity_type='item' OR NEW.entity_type='item' BEGIN " ORV_KEEP_PAGE_SCOPE("OLD.local_id")
    ORV_KEEP_PAGE_SCOPE("NEW.local_id") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_page_scope_mapping_delete AFTER DELETE ON remote_mappings "
    "WHEN OLD.entity_type='item' BEGIN " ORV_KEEP_PAGE_SCOPE("OLD.local_id") " END;\n"
    // The filters by identifier count and sort their few products instead of every live one.
    "CREATE INDEX IF NOT EXISTS idx_items_category ON items(category_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_items_part_brand ON items(part_brand_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_items_vehicle_make ON items(vehicle_make_id);\n";

#undef ORV_KEEP_PAGE_SCOPE
#undef ORV_PAGE_SCOPE

Result<void> ensure_item_page_scope(Connection& conn) {
  constexpr std::string_view step = "Initialisation de la portée des produits";
  auto columns = TRY(read_column_names(conn, "SELECT name FROM pragma_table_info('item_stock_totals')", 0, step, step));
  // Its five triggers, then the six indexes of the page.
  constexpr std::string_view kKeepers =
      "SELECT COUNT(*) FILTER (WHERE type='trigger'), COUNT(*) FILTER (WHERE type='index') FROM sqlite_master WHERE "
      "name IN ('item_page_scope_item_insert','item_page_scope_item_update','item_page_scope_mapping_insert',"
      "'item_page_scope_mapping_update','item_page_scope_mapping_delete','idx_item_page_scope',"
      "'idx_item_page_order_asc','idx_item_page_order_desc','idx_items_category','idx_items_part_brand',"
      "'idx_items_vehicle_make')";
  const auto [triggers, indexes] =
      TRY_PREFIX(step, conn.query_one(kKeepers, [](const db::Row& r) -> Result<std::pair<int64_t, int64_t>> {
        return std::pair{TRY(r.get<int64_t>(0)), TRY(r.get<int64_t>(1))};
      }));
  const bool kept = has_column(columns, "page_scope") && triggers == 5;
  // A healthy file: nothing is written, only an index removed by hand comes back.
  if (kept) {
    if (indexes != 6) TRY_PREFIX(step, conn.exec(kItemPageScopeKeepers));
    return {};
  }
  // The column, its triggers and indexes, and every product's scope (written anew: a trigger was
  // missing, so a figure may be stale) come in one unit that queues nothing.
  TRY_PREFIX(step, run_without_outbox(conn, [&]() -> Result<void> {
               if (!has_column(columns, "page_scope")) {
                 TRY(add_column(conn, "item_stock_totals", {"page_scope", "INTEGER NOT NULL DEFAULT 0"}));
               }
               TRY(conn.exec(kItemPageScopeKeepers));
               return conn.exec(kFillItemPageScope);
             }));
  return {};
}

// What a products' search tests and sorts each candidate by, kept beside its stock figure and
// scope: a common word's tens of thousands of candidates are each read from this one narrow row,
// by its integer key, instead of from an index of the products and again here (each search
// index look-up compares whole entries on the way down). The same declared types as the
// products' columns, so the copies hold the same values under the same comparisons. Written by
// the file's own triggers on every write of a product, whoever writes; only this table.
#define ORV_ITEM_PAGE_COLUMNS \
  "designation, reference, barcode, tags, brand_name, category_name, vehicle_model, vehicle_make_id, " \
  "category_id, part_brand_id, published"
#define ORV_ITEM_PAGE_NEW                                                                                  \
  "NEW.designation, NEW.reference, NEW.barcode, NEW.tags, NEW.brand_name, NEW.category_name, "            \
  "NEW.vehicle_model, NEW.vehicle_make_id, NEW.category_id, NEW.part_brand_id, NEW.published"
// The stock figure's and the scope's own triggers set theirs; this one leaves them alone on a row
// already there, whichever of them runs first.
#define ORV_KEEP_PAGE_COLUMNS                                                                              \
  "INSERT INTO item_stock_totals(item_id, quantity, " ORV_ITEM_PAGE_COLUMNS ") VALUES (NEW.id, 0, "         \
  ORV_ITEM_PAGE_NEW ") ON CONFLICT(item_id) DO UPDATE SET designation=excluded.designation, "              \
  "reference=excluded.reference, barcode=excluded.barcode, tags=excluded.tags, brand_name=excluded.brand_name, " \
  "category_name=excluded.category_name, vehicle_model=excluded.vehicle_model, "                           \
  "vehicle_make_id=excluded.vehicle_make_id, category_id=excluded.category_id, "                           \
  "part_brand_id=excluded.part_brand_id, published=excluded.published;"

constexpr ColumnDefinition kItemPageColumns[] = {
    {"designation", "TEXT"},     {"reference", "TEXT"},     {"barcode", "TEXT"},       {"tags", "TEXT"},
    {"brand_name", "TEXT"},      {"category_name", "TEXT"}, {"vehicle_model", "TEXT"}, {"vehicle_make_id", "INTEGER"},
    {"category_id", "INTEGER"},  {"part_brand_id", "INTEGER"}, {"published", "INTEGER"},
};
constexpr std::string_view kItemPageColumnKeepers =
    "CREATE TRIGGER IF NOT EXISTS item_page_columns_item_insert AFTER INSERT ON items BEGIN " ORV_KEEP_PAGE_COLUMNS
    " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_page_columns_item_update AFTER UPDATE OF " ORV_ITEM_PAGE_COLUMNS
    " ON items BEGIN " ORV_KEEP_PAGE_COLUMNS " END;\n";

constexpr std::string_view kItemPageColumnList = ORV_ITEM_PAGE_COLUMNS;

#undef ORV_KEEP_PAGE_COLUMNS
#undef ORV_ITEM_PAGE_NEW
#undef ORV_ITEM_PAGE_COLUMNS

namespace {

// "t.designation, t.reference, …" for a row named `row`.
std::string item_page_columns_of(std::string_view row) {
  std::string out;
  for (size_t from = 0; from < kItemPageColumnList.size();) {
    const size_t comma = std::min(kItemPageColumnList.find(',', from), kItemPageColumnList.size());
    std::string_view name = kItemPageColumnList.substr(from, comma - from);
    name.remove_prefix(std::min(name.find_first_not_of(' '), name.size()));
    out += fmt::format("{}{}.{}", out.empty() ? "" : ", ", row, name);
    from = comma + 1;
  }
  return out;
}

}  // namespace

Result<int64_t> refill_item_page_columns(Connection& conn, int64_t from, int64_t to) {
  return conn.run(fmt::format("UPDATE item_stock_totals SET ({0}) = (SELECT {0} FROM items i WHERE "
                              "i.id=item_stock_totals.item_id) WHERE item_id >= ?1 AND item_id <= ?2",
                              kItemPageColumnList),
                  from, to);
}

Result<void> ensure_item_page_columns(Connection& conn) {
  constexpr std::string_view step = "Initialisation des colonnes de recherche des produits";
  auto columns = TRY(read_column_names(conn, "SELECT name FROM pragma_table_info('item_stock_totals')", 0, step, step));
  const int64_t triggers = TRY_PREFIX(
      step, conn.query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name IN "
                                      "('item_page_columns_item_insert','item_page_columns_item_update')"));
  const bool all_columns = std::all_of(std::begin(kItemPageColumns), std::end(kItemPageColumns),
                                       [&](const ColumnDefinition& c) { return has_column(columns, c.name); });
  // A healthy file: nothing is read but the schema.
  if (all_columns && triggers == 2) return {};
  // The columns, their triggers and every product's copy (written anew: a trigger was missing, so
  // a copy may be stale) come in one unit that queues nothing.
  TRY_PREFIX(step, run_without_outbox(conn, [&]() -> Result<void> {
               for (const ColumnDefinition& column : kItemPageColumns) {
                 if (!has_column(columns, column.name)) TRY(add_column(conn, "item_stock_totals", column));
               }
               TRY(conn.exec(kItemPageColumnKeepers));
               TRY(refill_item_page_columns(conn, std::numeric_limits<int64_t>::min(),
                                            std::numeric_limits<int64_t>::max()));
               return {};
             }));
  return {};
}

// How many products stand in each scope, kept beside their figures by the file's own triggers on
// item_stock_totals, whoever writes: the products page's count of a scope with nothing else asked
// reads these few rows instead of an entry per product. No declared type: each scope is held as
// item_stock_totals holds it, so a condition on it selects the same products.
constexpr std::string_view kItemPageScopeCountsTable =
    "CREATE TABLE IF NOT EXISTS item_page_scope_counts (page_scope PRIMARY KEY, items INTEGER NOT NULL);";
#define ORV_COUNT_SCOPE(scope, step)                                                                            \
  "INSERT INTO item_page_scope_counts(page_scope, items) VALUES (" scope ", " step ") ON CONFLICT(page_scope) " \
  "DO UPDATE SET items=items+(" step ");"
constexpr std::string_view kItemPageScopeCountKeepers =
    "CREATE TRIGGER IF NOT EXISTS item_page_scope_counts_insert AFTER INSERT ON item_stock_totals BEGIN "
    ORV_COUNT_SCOPE("NEW.page_scope", "1") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_page_scope_counts_delete AFTER DELETE ON item_stock_totals BEGIN "
    ORV_COUNT_SCOPE("OLD.page_scope", "-1") " END;\n"
    "CREATE TRIGGER IF NOT EXISTS item_page_scope_counts_update AFTER UPDATE OF page_scope ON item_stock_totals "
    "WHEN OLD.page_scope IS NOT NEW.page_scope BEGIN " ORV_COUNT_SCOPE("OLD.page_scope", "-1")
    ORV_COUNT_SCOPE("NEW.page_scope", "1") " END;\n";
#undef ORV_COUNT_SCOPE
constexpr std::string_view kFillItemPageScopeCounts =
    "DELETE FROM item_page_scope_counts;"
    "INSERT INTO item_page_scope_counts(page_scope, items) SELECT page_scope, COUNT(*) FROM item_stock_totals "
    "GROUP BY page_scope;";

Result<void> ensure_item_page_scope_counts(Connection& conn) {
  constexpr std::string_view step = "Initialisation des totaux de la portée des produits";
  const int64_t present = TRY_PREFIX(
      step, conn.query_value<int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('item_page_scope_counts',"
                                      "'item_page_scope_counts_insert','item_page_scope_counts_delete',"
                                      "'item_page_scope_counts_update')"));
  // A healthy file: nothing is read but the schema.
  if (present == 4) return {};
  // A trigger was missing, so a count may be stale: every count is made again, in one unit.
  TRY_PREFIX(step, run_without_outbox(conn, [&]() -> Result<void> {
               TRY(conn.exec(kItemPageScopeCountsTable));
               TRY(conn.exec(kItemPageScopeCountKeepers));
               return recount_item_page_scopes(conn);
             }));
  return {};
}

Result<void> recount_item_page_scopes(Connection& conn) { return conn.exec(kFillItemPageScopeCounts); }

Result<std::vector<std::string>> item_page_copies_out_of_step(Connection& conn) {
  std::vector<std::string> out;
  // One walk of the kept rows, each beside its product found by its key.
  const int64_t columns = TRY(conn.query_value<int64_t>(
      fmt::format("SELECT EXISTS(SELECT 1 FROM item_stock_totals t JOIN items i ON i.id = t.item_id WHERE ({}) IS NOT "
                  "({}))",
                  item_page_columns_of("t"), item_page_columns_of("i"))));
  if (columns != 0) out.emplace_back("item_page_columns");
  // The scopes counted on their index's entries, against the few kept counts.
  const int64_t counts = TRY(conn.query_value<int64_t>(
      "SELECT EXISTS(SELECT 1 FROM (SELECT page_scope, COUNT(*) AS n FROM item_stock_totals GROUP BY page_scope) k "
      "LEFT JOIN item_page_scope_counts c ON c.page_scope = k.page_scope WHERE c.items IS NOT k.n) "
      "OR EXISTS(SELECT 1 FROM item_page_scope_counts c WHERE c.items <> 0 AND NOT EXISTS "
      "(SELECT 1 FROM item_stock_totals t WHERE t.page_scope = c.page_scope))"));
  if (counts != 0) out.emplace_back("item_page_scope_counts");
  return out;
}

}  // namespace orv::db
