#include "schema/migration_v109.h"

#include <string>

#include <fmt/format.h>

#include "schema/outbox_triggers.h"
#include "schema/schema.h"
#include "schema/startup_additions.h"

namespace orv::db {
namespace {

// Adds the column when the table lacks it; `definition` and the names are fixed texts.
Result<void> add_missing_column(Connection& conn, std::string_view table, std::string_view column,
                                std::string_view definition, std::string_view step) {
  if (TRY(column_exists(conn, table, column))) return {};
  TRY_PREFIX(step, conn.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition)));
  return {};
}

// The characters Unicode counts as white space, for trim(x, {blank}): a key or id made of them
// only is blank. SQLite's one-argument trim removes spaces alone.
constexpr std::string_view kBlank =
    "char(9,10,11,12,13,32,133,160,5760,8192,8193,8194,8195,8196,8197,8198,8199,8200,8201,8202,8232,8233,8239,"
    "8287,12288)";

// A client with a mapping but no usable identity key takes the mapping's remote id as its key.
// An identity key is unique among clients: a mapped key that another client already holds (set by
// an earlier release, or wanted by a client listed before) stays with that client and this one
// gets none. Handing it out twice would make the unique index fail and the migration roll back at
// every start, so the database could never be opened. The keys held and the first client wanting
// each are read once, grouped: compared client by client, a shop of 6,000 clients took minutes.
constexpr std::string_view kIdentityKeysFromMappings = R"sql(
WITH wanted(id, key) AS (
  SELECT c.id, (SELECT m.remote_id FROM remote_mappings m WHERE m.entity_type='client' AND m.local_id=c.id)
  FROM clients c
  WHERE (c.identity_key IS NULL OR trim(c.identity_key, {blank})='')
    AND EXISTS (SELECT 1 FROM remote_mappings m WHERE m.entity_type='client' AND m.local_id=c.id)),
first(id, key) AS MATERIALIZED (SELECT MIN(id), key FROM wanted WHERE key IS NOT NULL GROUP BY key),
held(key, holders, holder) AS MATERIALIZED (
  SELECT identity_key, COUNT(*), MIN(id) FROM clients WHERE identity_key IS NOT NULL GROUP BY identity_key),
chosen(id, key) AS MATERIALIZED (
  SELECT f.id, f.key FROM first f LEFT JOIN held h ON h.key = f.key
  WHERE h.key IS NULL OR (h.holders = 1 AND h.holder = f.id))
UPDATE clients SET identity_key = chosen.key FROM chosen WHERE chosen.id = clients.id
)sql";

// Clients that already share one identity key (written by an earlier release, before the key was
// unique): the oldest keeps it and the others lose it, as duplicate external keys do at every
// start. The unique index that follows could not be built otherwise, and the migration would roll
// back at every start. Blank keys are outside that index and stay as they are.
constexpr std::string_view kClearDuplicateIdentityKeys = R"sql(
UPDATE clients SET identity_key = NULL
WHERE identity_key IS NOT NULL AND trim(identity_key)<>''
  AND id <> (SELECT MIN(c.id) FROM clients c WHERE c.identity_key = clients.identity_key)
)sql";

// After the identities table: one identity per client mapping of an existing client. A remote id
// "source:id" gives that source and id; a bare id belongs to the "legacy" source.
constexpr std::string_view kIdentitiesAndSettings = R"sql(
INSERT OR IGNORE INTO client_remote_identities(source, remote_id, client_id, identity_key)
  SELECT CASE WHEN instr(m.remote_id, ':') > 0 THEN substr(m.remote_id, 1, instr(m.remote_id, ':') - 1) ELSE 'legacy' END,
         CASE WHEN instr(m.remote_id, ':') > 0 THEN substr(m.remote_id, instr(m.remote_id, ':') + 1) ELSE m.remote_id END,
         m.local_id,
         m.remote_id
  FROM remote_mappings m
  WHERE m.entity_type='client' AND EXISTS (SELECT 1 FROM clients c WHERE c.id=m.local_id);
CREATE UNIQUE INDEX IF NOT EXISTS ux_clients_identity_key ON clients(identity_key)
  WHERE identity_key IS NOT NULL AND trim(identity_key)<>'';
CREATE INDEX IF NOT EXISTS idx_clients_remote_identity_v107 ON clients(remote_source, remote_id);
CREATE INDEX IF NOT EXISTS idx_clients_scope ON clients(client_scope);
INSERT INTO app_settings(key,value) VALUES('automatic_client_merge','0') ON CONFLICT(key) DO UPDATE SET value='0';
INSERT OR IGNORE INTO app_settings(key,value) VALUES('sync_sent_retention_days','30');
INSERT OR IGNORE INTO permissions(code, module, action) VALUES
  ('data_health.view', 'data_health', 'view'),
  ('data_health.repair', 'data_health', 'repair'),
  ('backup.create', 'backup', 'create'),
  ('backup.restore', 'backup', 'restore'),
  ('clients.purge', 'clients', 'purge'),
  ('sync.resolve_conflict', 'sync', 'resolve_conflict');
INSERT OR IGNORE INTO role_permissions(role_id, permission_id)
  SELECT r.id, p.id FROM roles r, permissions p
  WHERE r.code IN ('admin', 'management')
    AND p.code IN ('data_health.view', 'data_health.repair', 'backup.create', 'backup.restore', 'clients.purge',
                   'sync.resolve_conflict');
)sql";

// A client is a web client when anything links it to the marketplace: an identity, a mapping, a
// remote id, or an origin other than this application. System rows keep their values.
constexpr std::string_view kClassifyClients = R"sql(
WITH web(id) AS (
  SELECT c.id FROM clients c
  WHERE EXISTS (SELECT 1 FROM client_remote_identities i WHERE i.client_id=c.id)
     OR EXISTS (SELECT 1 FROM remote_mappings m WHERE m.entity_type='client' AND m.local_id=c.id)
     OR (c.remote_id IS NOT NULL AND trim(c.remote_id, {blank})<>'')
     OR COALESCE(c.remote_source, '') NOT IN ('', 'desktop'))
UPDATE clients
SET client_scope = CASE WHEN id IN (SELECT id FROM web) THEN 'web' ELSE 'local' END,
    sync_locked = CASE WHEN id IN (SELECT id FROM web) THEN 1 ELSE 0 END
WHERE is_system = 0
)sql";

}  // namespace

Result<bool> column_exists(Connection& conn, std::string_view table, std::string_view column) {
  auto found = conn.query_value<int64_t>(
      fmt::format("SELECT EXISTS(SELECT 1 FROM pragma_table_info('{}') WHERE name=?1)", table), column);
  if (!found) return fail_fmt("Lecture du schéma {}.{} : {}", table, column, found.error());
  return *found != 0;
}

Result<void> record_migration(Connection& conn, int64_t version, std::string_view name, std::string_view checksum) {
  auto inserted =
      conn.run("INSERT INTO schema_migrations(version,name,checksum) VALUES(?1,?2,?3)", version, name, checksum);
  if (!inserted) return fail_fmt("Enregistrement migration {} : {}", version, inserted.error());
  return {};
}

Result<void> apply_migration_v109(Connection& conn) {
  TRY_PREFIX("Suspension de l'outbox pendant la migration",
             conn.exec("INSERT INTO sync_runtime(key,value,updated_at) VALUES('suppress_outbox','1',datetime('now')) "
                       "ON CONFLICT(key) DO UPDATE SET value='1',updated_at=datetime('now')"));

  TRY(add_missing_column(conn, "clients", "identity_key", "TEXT", "Ajout de clients.identity_key"));
  TRY(add_missing_column(conn, "clients", "is_system", "INTEGER NOT NULL DEFAULT 0", "Ajout de clients.is_system"));
  TRY(add_missing_column(conn, "clients", "client_scope",
                         "TEXT NOT NULL DEFAULT 'local' CHECK(client_scope IN ('local','web'))",
                         "Ajout de clients.client_scope"));
  TRY(add_missing_column(conn, "clients", "sync_locked", "INTEGER NOT NULL DEFAULT 0", "Ajout de clients.sync_locked"));
  TRY(add_missing_column(conn, "documents", "shipping_total", "REAL NOT NULL DEFAULT 0",
                         "Ajout de documents.shipping_total"));
  TRY(add_missing_column(conn, "documents", "discount_total", "REAL NOT NULL DEFAULT 0",
                         "Ajout de documents.discount_total"));

  // The oldest clients tables predate the remote columns that the indexes and the classification
  // below read; without them the migration could never succeed. They get the definitions the
  // client start-up step uses, which then finds them present.
  for (const ColumnDefinition& column : kClientSyncColumns) {
    if (column.name != "remote_id" && column.name != "remote_source") continue;
    TRY(add_missing_column(conn, "clients", column.name, column.definition,
                           fmt::format("Ajout de la colonne clients.{}", column.name)));
  }

  TRY_PREFIX("Initialisation des identités clients",
             conn.exec(fmt::format(fmt::runtime(kIdentityKeysFromMappings), fmt::arg("blank", kBlank))));
  TRY_PREFIX("Initialisation des identités clients", conn.exec(kClearDuplicateIdentityKeys));

  {
    constexpr std::string_view step = "Index et paramètres 1.0.7";
    std::string batch =
        TRY_PREFIX(step, schema_statements({"client_remote_identities", "idx_client_remote_identities_client"}));
    batch += kIdentitiesAndSettings;
    TRY_PREFIX(step, conn.exec(batch));
  }

  TRY_PREFIX("Classification des clients web/local",
             conn.exec(fmt::format(fmt::runtime(kClassifyClients), fmt::arg("blank", kBlank))));
  TRY_PREFIX("Recréation des triggers clients scope web", recreate_outbox_triggers(conn, OutboxTriggers::web_clients));
  TRY_PREFIX("Réactivation de l'outbox après migration",
             conn.exec("UPDATE sync_runtime SET value='0',updated_at=datetime('now') WHERE key='suppress_outbox'"));
  TRY(record_migration(conn, kSchemaVersion, kMigration109Name, kMigration109Checksum));
  TRY_PREFIX("Version du schéma 1.0.7", conn.exec("PRAGMA user_version = 109"));
  return {};
}

}  // namespace orv::db
