// Databases of earlier releases opened by the current program: each must be upgraded at its first
// start to what a new database has, keep its rows, and be left alone by the next start.
#include <algorithm>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "schema/table_definitions.h"
#include "schema/startup_additions.h"
#include "evolution_support.h"
#include "support/document_form.h"

namespace orv::evo {
namespace {

using ::testing::ElementsAre;

// ---- the four fixtures

// Before the scope migration: clients have their sync columns but no scope; every way a client
// can be linked to the marketplace appears once.
void build_before_scope(db::Connection& conn) {
  exec(conn, kClientsBeforeScope);
  exec(conn, kOldReleaseTables);
  create_sync_tables(conn);
  create_later_tables(conn);
  // The blanks differ on purpose: client 5 has plain spaces, client 10 a no-break space, a space
  // and a tab, client 11 a tab and an ideographic space. SQLite's one-argument trim() strips only
  // plain spaces, so a test for blanks built on it alone would take 10 and 11 for real values. Two
  // mappings are decoys: 'client' 99 has no client row, and 'item' 1 shares its local id with
  // client 1, which must stay local.
  exec(conn, R"sql(
INSERT INTO clients(id, contact_name, remote_source, remote_id, identity_key) VALUES
  (1, 'Origine desktop', 'desktop', NULL, NULL),
  (2, 'Sans origine', NULL, NULL, NULL),
  (3, 'Origine vide', '', NULL, NULL),
  (4, 'Origine marketplace', 'marketplace', NULL, NULL),
  (5, 'Identifiant blanc', 'desktop', '   ', NULL),
  (6, 'Identifiant distant', 'desktop', 'R9', NULL),
  (7, 'Mapping avec source', NULL, NULL, NULL),
  (8, 'Mapping nu', NULL, NULL, NULL),
  (9, 'Clé déjà là', NULL, NULL, 'keep-9'),
  (10, 'Clé blanche', NULL, NULL, char(160) || ' ' || char(9)),
  (11, 'Identifiant tabulation', 'desktop', char(9) || char(12288), NULL),
  -- Mapped to the key that client 9 already holds: it must not get it too.
  (13, 'Mapping sur la clé de 9', NULL, NULL, NULL),
  -- A second holder of 9's key, left by an earlier release: the older client keeps it.
  (14, 'Doublon de la clé de 9', 'marketplace', NULL, 'keep-9'),
  -- Blank keys are not identities: any number of clients may have them.
  (15, 'Clé espaces', NULL, NULL, '  '),
  (16, 'Clé espaces aussi', NULL, NULL, '  ');
INSERT INTO remote_mappings(entity_type, local_id, remote_id, updated_at) VALUES
  ('client', 7, 'web:42', '2024-01-01 10:00:00'),
  ('client', 13, 'keep-9', '2024-01-01 10:00:00'),
  ('client', 8, '42', '2024-01-01 10:00:00'),
  ('client', 9, 'web:77', '2024-01-01 10:00:00'),
  ('client', 10, 'shop:5', '2024-01-01 10:00:00'),
  ('client', 99, 'web:99', '2024-01-01 10:00:00'),
  ('item', 1, 'P-1', '2024-01-01 10:00:00');
INSERT INTO documents(id, doc_type, number, client_id, issue_date, status, total_ttc) VALUES
  (1, 'invoice', 'FAC-000001', 7, '2024-05-01', 'sent', 1190);
INSERT INTO app_settings(key, value) VALUES('sync_sent_retention_days', '14');
)sql");
}

void check_before_scope(db::Connection& conn) {
  // The CASE quotes a key made of spaces so that it shows up in the text, and '-' stands for NULL.
  // Client 10's blank key gives way to its mapping shop:5, while client 9 keeps keep-9 in spite of
  // its mapping web:77. Client 14 loses the key that the older client 9 holds, and 13 becomes web
  // without getting it.
  EXPECT_THAT(texts(conn, "SELECT id || ' ' || client_scope || ' ' || sync_locked || ' ' || "
                          "COALESCE(CASE WHEN trim(identity_key) = '' THEN quote(identity_key) END, identity_key, '-') "
                          "FROM clients ORDER BY id"),
              ElementsAre("1 local 0 -", "2 local 0 -", "3 local 0 -", "4 web 1 -", "5 local 0 -", "6 web 1 -",
                          "7 web 1 web:42", "8 web 1 42", "9 web 1 keep-9", "10 web 1 shop:5",
                          "11 local 0 -", "13 web 1 -", "14 web 1 -", "15 local 0 '  '", "16 local 0 '  '"));
  // A mapped id is split at its colon, so web:42 gives source web and id 42, and an id without one
  // goes whole under legacy. That is why 42 can stand twice, for clients 7 and 8. The identity key
  // here is the mapped text, not the client's own key: client 9 is listed with web:77 although it
  // keeps keep-9. The mapping of the absent client 99 and the item mapping yield no row.
  EXPECT_THAT(texts(conn, "SELECT source || ' ' || remote_id || ' ' || client_id || ' ' || identity_key "
                          "FROM client_remote_identities ORDER BY source, remote_id"),
              ElementsAre("legacy 42 8 42", "legacy keep-9 13 keep-9", "shop 5 10 shop:5", "web 42 7 web:42",
                          "web 77 9 web:77"));
  // The old documents table has neither column, so this one stored invoice shows both that they
  // were added and that existing rows read 0 rather than NULL. Without the columns the query fails
  // and number() throws.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM documents WHERE shipping_total = 0 AND discount_total = 0"), 1);
  // The merge setting was absent and is added as 0, while the retention of 14 days that the shop
  // had stored must outlive the defaults written at start-up.
  EXPECT_THAT(texts(conn, "SELECT key || '=' || value FROM app_settings WHERE key IN "
                          "('automatic_client_merge', 'sync_sent_retention_days') ORDER BY key"),
              ElementsAre("automatic_client_merge=0", "sync_sent_retention_days=14"));
  // This is the state after a single start. The read-only role's data_health.view and accounting's
  // clients.purge are absent here because they arrive with the second start, where
  // expect_restarts_change_nothing looks for them.
  EXPECT_THAT(texts(conn, "SELECT r.code || ' ' || p.code FROM role_permissions rp JOIN roles r ON r.id = rp.role_id "
                          "JOIN permissions p ON p.id = rp.permission_id "
                          "WHERE p.module IN ('data_health', 'backup', 'sync') OR p.code = 'clients.purge' "
                          "ORDER BY r.code, p.code"),
              ElementsAre("admin backup.create", "admin backup.restore", "admin clients.purge", "admin data_health.repair",
                          "admin data_health.view", "admin sync.resolve_conflict", "management backup.create",
                          "management backup.restore", "management clients.purge", "management data_health.repair",
                          "management data_health.view", "management sync.resolve_conflict"));
  // The migration ran with the outbox switched off, and left it on.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'client'"), 0);
  // Comparing the whole list, not one value, also fails when the row is missing or there are
  // several.
  EXPECT_EQ(texts(conn, "SELECT value FROM sync_runtime WHERE key = 'suppress_outbox'"), std::vector<std::string>{"0"});
}

// The oldest clients table: no remote columns at all, which the scope migration reads.
void build_oldest_clients(db::Connection& conn) {
  exec(conn, kClientsOldest);
  exec(conn, kOldReleaseTables);
  create_sync_tables(conn);
  create_later_tables(conn);
  // Stored numbers come with and without a dash, and the counters have to read both. Invoice
  // FAC000003 is only a draft but still uses up its number. Client 2 is tied to the marketplace by
  // its mapping alone, as this clients table has no remote columns to say so.
  exec(conn, R"sql(
INSERT INTO clients(id, contact_name, phone) VALUES (1, 'Ali Benali', '0550 00 00 01'), (2, 'Karim Haddad', NULL);
INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES ('client', 2, 'web:42');
INSERT INTO documents(id, doc_type, number, client_id, issue_date, status) VALUES
  (1, 'quote', 'DEV-000001', 1, '2024-03-01', 'draft'),
  (2, 'invoice', 'FAC000001', 1, '2024-03-02', 'paid'),
  (3, 'invoice', 'FAC000002', 2, '2024-03-03', 'sent'),
  (4, 'invoice', 'FAC000003', 1, '2024-03-04', 'draft'),
  (5, 'quote', 'DEV000001', 2, '2024-03-05', 'sent');
INSERT INTO delivery_notes(id, number, client_id, issue_date) VALUES (1, 'BL000001', 1, '2024-03-06');
)sql");
}

void check_oldest_clients(db::Connection& conn) {
  auto cols = columns_of(conn, "clients");
  // The list is the program's own, so a sync column added to it later is checked here without a
  // change to the test.
  for (const auto& wanted : db::kClientSyncColumns) {
    EXPECT_EQ(std::count(cols.begin(), cols.end(), std::string(wanted.name)), 1) << wanted.name;
  }
  // quote() turns NULL into the word NULL; joined bare, one NULL would make the whole line NULL.
  // Client 2 becomes web and takes its key from the mapping, but its new remote_id and
  // remote_source stay empty.
  EXPECT_THAT(texts(conn, "SELECT id || ' ' || client_scope || ' ' || sync_locked || ' ' || COALESCE(identity_key, '-') "
                          "|| ' ' || quote(remote_id) || ' ' || quote(remote_source) FROM clients ORDER BY id"),
              ElementsAre("1 local 0 - NULL NULL", "2 web 1 web:42 NULL NULL"));
  EXPECT_THAT(texts(conn, "SELECT source || ' ' || remote_id || ' ' || client_id FROM client_remote_identities"),
              ElementsAre("web 42 2"));
  // This release had no counters: each one added starts after the numbers the file holds.
  EXPECT_THAT(texts(conn, "SELECT doc_type || ' ' || next_seq FROM document_counters ORDER BY doc_type"),
              ElementsAre("delivery 2", "draft 1", "invoice 4", "quote 2"));
}

// 'customer' mappings of an older release beside client ones, and clients sharing external keys.
void build_customer_mappings(db::Connection& conn) {
  exec(conn, kClientsBeforeScope);
  exec(conn, kOldReleaseTables);
  create_sync_tables(conn);
  create_later_tables(conn);
  // Each 'customer' mapping meets a different case: 7 has no rival, 8 already has a 'client'
  // mapping to R2, and 6 claims the R2 that client 8 holds. Clients 4 and 9 share external key A,
  // which the unique index wanted later does not allow. The merge setting starts at 1 so that a
  // reset to 0 can be seen.
  exec(conn, R"sql(
INSERT INTO clients(id, contact_name, external_key) VALUES
  (4, 'Premier A', 'A'), (5, 'Seul B', 'B'), (6, 'Client 6', NULL), (7, 'Client 7', NULL), (8, 'Client 8', NULL),
  (9, 'Second A', 'A');
INSERT INTO remote_mappings(entity_type, local_id, remote_id, updated_at) VALUES
  ('customer', 7, 'R1', '2024-01-02 03:04:05'),
  ('customer', 8, 'R3', '2024-02-02 00:00:00'),
  ('client', 8, 'R2', '2024-03-03 00:00:00'),
  ('customer', 6, 'R2', '2024-04-04 00:00:00');
INSERT INTO app_settings(key, value) VALUES ('automatic_client_merge', '1');
)sql");
}

void check_customer_mappings(db::Connection& conn) {
  // Two of the four mappings remain. Customer 7 turns into a client mapping with its old time, and
  // the existing client mapping of 8 wins both over its own customer mapping R3 and over client
  // 6's claim to R2, although that claim is newer.
  EXPECT_THAT(texts(conn, "SELECT entity_type || ' ' || local_id || ' ' || remote_id || ' ' || updated_at "
                          "FROM remote_mappings ORDER BY local_id"),
              ElementsAre("client 7 R1 2024-01-02 03:04:05", "client 8 R2 2024-03-03 00:00:00"));
  // The lowest id keeps a shared external key: 4 keeps A and 9 is left with none. Client 9 itself
  // stays, so its row is not merged away.
  EXPECT_THAT(texts(conn, "SELECT id || ' ' || COALESCE(external_key, '-') FROM clients ORDER BY id"),
              ElementsAre("4 A", "5 B", "6 -", "7 -", "8 -", "9 -"));
  // Unlike the retention setting in the first fixture, this stored value is overwritten: a shop
  // that had automatic merging on finds it off after the upgrade.
  EXPECT_EQ(texts(conn, "SELECT value FROM app_settings WHERE key = 'automatic_client_merge'"),
            std::vector<std::string>{"0"});
  // The migration saw only the client mapping of 8; the customer mappings became client mappings
  // after it.
  EXPECT_THAT(texts(conn, "SELECT id || ' ' || client_scope FROM clients ORDER BY id"),
              ElementsAre("4 local", "5 local", "6 local", "7 local", "8 web", "9 local"));
  // The key clean-up ran under the web-only triggers of the migration: no local client was queued.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'client'"), 0);

  // From now on a non-NULL external key is unique, and any number of clients may have none.
  auto duplicate = conn.exec("INSERT INTO clients(contact_name, external_key) VALUES ('Troisième A', 'A')");
  // Stops here if the insert succeeded, because only a failed result has an error text to compare.
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "UNIQUE constraint failed: clients.external_key");
  // Two rows in one statement show that NULL keys do not collide with each other, which is how a
  // unique index in SQLite treats NULL. exec throws if either is refused.
  exec(conn, "INSERT INTO clients(contact_name) VALUES ('Sans clé 1'), ('Sans clé 2')");
  // And every client change is queued, local clients included.
  exec(conn, "UPDATE clients SET notes = 'vu' WHERE id = 4");
  // Client 4 is local and the queue held no client entry before this update, so the one row comes
  // from the update alone. The filter on its id keeps out whatever the inserts above queued.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'client' AND local_id = 4"), 1);
}

// An old release without the purchase, variant, parts-catalogue and marketplace-order tables, with
// products, documents, tax rates seeded twice, a queue and an outdated product trigger.
void build_missing_tables(db::Connection& conn) {
  exec(conn, kClientsBeforeScope);
  exec(conn, kOldReleaseTables);
  create_sync_tables(conn);
  // create_later_tables is left out here, so the start has to create those tables itself.
  // item_prices is made in its present form because the fixture needs prices in it before the
  // upgrade.
  create_as_script(conn, {"item_prices", "idx_item_prices_label"});
  // Tax rates 4 to 6 repeat 1 to 3. The items cover three price cases: 1 has a default price of
  // 999 that differs from its unit price of 1200, 2 has only a wholesale price, and 3 has none.
  // The documents pair a draft with an issued one for both invoices and quotes. The old trigger
  // writes created_at where today's writes updated_at, which is how the check tells them apart.
  exec(conn, R"sql(
INSERT INTO company(id, name, fiscal_regime) VALUES (1, 'Garage Atlas', 'real');
INSERT INTO tax_rates(id, rate, label, is_default) VALUES
  (1, 0, 'Exonéré / IFU', 1), (2, 9, 'TVA 9%', 0), (3, 19, 'TVA 19%', 0),
  (4, 0, 'Exonéré / IFU', 1), (5, 9, 'TVA 9%', 0), (6, 19, 'TVA 19%', 0);
INSERT INTO items(id, reference, designation, unit_price_ht) VALUES
  (1, 'P-1', 'Filtre à huile', 1200), (2, 'P-2', 'Plaquettes', 3500), (3, 'P-3', 'Bougie', 450);
INSERT INTO item_prices(item_id, label, amount, currency_code, is_default) VALUES
  (1, 'par défaut', 999, 'DZD', 1), (2, 'gros', 3000, 'DZD', 0);
INSERT INTO clients(id, contact_name) VALUES (1, 'Ali Benali');
INSERT INTO documents(id, doc_type, number, client_id, issue_date, status) VALUES
  (1, 'invoice', 'FAC-000001', 1, '2024-05-01', 'sent'),
  (2, 'quote', 'DEV-000001', 1, '2024-05-02', 'draft'),
  (3, 'invoice', 'FAC-000002', 1, '2024-05-03', 'draft'),
  (4, 'quote', 'DEV-000002', 1, '2024-05-04', 'accepted');
INSERT INTO document_lines(document_id, designation, quantity, unit_price_ht) VALUES (1, 'Filtre à huile', 2, 1200);
INSERT INTO delivery_notes(number, client_id, issue_date) VALUES ('BL-000001', 1, '2024-05-05');
INSERT INTO expenses(designation, category, expense_date) VALUES ('Loyer', 'rent', '2024-05-01');
INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) VALUES
  ('item', 1, 'upsert', '2024-01-01 00:00:00', 'sent', '0123456789abcdef0123456789abcdef');
CREATE TRIGGER sync_items_update AFTER UPDATE ON items
BEGIN
  INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id)
  VALUES('item', NEW.id, 'upsert', NEW.created_at, lower(hex(randomblob(16))));
END;
)sql");
}

void check_missing_tables(db::Connection& conn) {
  // Of each repeated rate the row with the lowest id stays, so 4 to 6 are gone, and the survivors
  // get the defaults of the two added columns.
  EXPECT_THAT(texts(conn, "SELECT id || ' ' || rate || ' ' || label || ' ' || tax_type || ' ' || brackets_json "
                          "FROM tax_rates ORDER BY id"),
              ElementsAre("1 0.0 Exonéré / IFU simple []", "2 9.0 TVA 9% simple []", "3 19.0 TVA 19% simple []"));
  // An item without a default price gets one from its unit price: 3500 for item 2, beside its
  // wholesale price, and 450 for item 3. Item 1 already has a default, so its 999 is not replaced
  // by 1200. The amounts end in .0 because SQLite writes REAL values that way.
  EXPECT_THAT(texts(conn, "SELECT item_id || ' ' || label || ' ' || amount || ' ' || currency_code || ' ' || is_default "
                          "FROM item_prices ORDER BY item_id, label"),
              ElementsAre("1 par défaut 999.0 DZD 1", "2 gros 3000.0 DZD 0", "2 par défaut 3500.0 DZD 1",
                          "3 par défaut 450.0 DZD 1"));
  // Issued documents are marked as already applied to stock, quotes included: 1 (sent) and 4
  // (accepted) get 1, the drafts 2 and 3 get 0.
  EXPECT_THAT(texts(conn, "SELECT id || ' ' || stock_applied || ' ' || currency_code FROM documents ORDER BY id"),
              ElementsAre("1 1 DZD", "2 0 DZD", "3 0 DZD", "4 1 DZD"));
  EXPECT_THAT(texts(conn, "SELECT currency_code || ' ' || quote(bank_name) || ' ' || quote(cnas_number) FROM company"),
              ElementsAre("DZD NULL NULL"));
  // The entry that was already sent stays in the queue and gets no attempts and no attempt times.
  // It is looked up by its sync_id, which the fixture fixed for this purpose.
  EXPECT_THAT(texts(conn, "SELECT attempts || ' ' || quote(last_attempt_at) || ' ' || quote(next_attempt_at) "
                          "FROM sync_queue WHERE sync_id = '0123456789abcdef0123456789abcdef'"),
              ElementsAre("0 NULL NULL"));
  EXPECT_THAT(texts(conn, "SELECT tracking_mode || ' ' || min_qty || ' ' || discount_type || ' ' || marketplace_json "
                          "FROM items WHERE id = 1"),
              ElementsAre("none 1.0 flat {}"));
  // The product trigger of the old release was replaced: an update is queued with its updated_at.
  exec(conn, "UPDATE items SET updated_at = '2030-01-01 00:00:00' WHERE id = 2");
  // Exactly one row is expected: the old trigger would have queued created_at, and both triggers
  // side by side would have queued two rows.
  EXPECT_THAT(texts(conn, "SELECT updated_at FROM sync_queue WHERE entity_type = 'item' AND local_id = 2"),
              ElementsAre("2030-01-01 00:00:00"));
}

// One earlier release: `build` fills an empty file before the program sees it, and `check` reads
// the upgraded file after the comparisons that all fixtures share. `check` may also write to it.
struct Fixture {
  const char* name;
  std::function<void(db::Connection&)> build;
  std::function<void(db::Connection&)> check;
  // Tables whose existing rows the start rewrites on purpose; `check` looks at them.
  std::set<std::string> rewritten;
};

// A table belongs in the last set when the start changes values in columns it already had, or
// removes rows. Before_scope names clients because the keys of 10 and 14 change; oldest_clients
// names nothing, since its clients only gain columns. A table that only gains rows, such as
// app_settings in the first fixture, needs no entry.
const Fixture kFixtures[] = {
    {"before_scope", build_before_scope, check_before_scope, {"clients"}},
    {"oldest_clients", build_oldest_clients, check_oldest_clients, {}},
    {"customer_mappings", build_customer_mappings, check_customer_mappings,
     {"clients", "remote_mappings", "app_settings"}},
    {"missing_tables", build_missing_tables, check_missing_tables, {"tax_rates"}},
};

// Each table's rows, projected on the columns it has before the start.
std::map<std::string, std::vector<std::string>> rows_by_table(db::Connection& conn,
                                                              const std::map<std::string, std::vector<std::string>>& cols) {
  std::map<std::string, std::vector<std::string>> out;
  // The old column list is used both before and after the start, so added columns do not change a
  // row's text. A table that has disappeared makes the query fail, and texts() throws.
  for (const auto& [table, names] : cols) out[table] = projection(conn, table, names);
  return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Fixture. Without it a failure would print the parameter as raw bytes.
void PrintTo(const Fixture& fixture, std::ostream* os) { *os << fixture.name; }

class OlderDatabase : public ::testing::TestWithParam<Fixture> {};

// The old file is built and its rows are recorded, then the program starts on it once. The result
// is compared with a fresh database, with the recorded rows and with the fixture's own
// expectations, and two more starts follow. Each fixture gets its own folder, so the runs share
// nothing but the cached fresh shape.
TEST_P(OlderDatabase, FirstStartUpgradesItKeepingItsRowsAndLaterStartsChangeNothing) {
  const Fixture& fixture = GetParam();
  test::TempDir dir;
  std::map<std::string, std::vector<std::string>> old_columns;
  std::map<std::string, std::vector<std::string>> old_rows;
  {
    // The block ends the test's own connection before the program opens the same file.
    auto conn = raw(dir.path());
    fixture.build(conn);
    // The tables are listed from the file, so a table added to a fixture is compared without
    // further work. SQLite's internal ones, such as the AUTOINCREMENT counters, are left out.
    for (const auto& t : texts(conn, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'")) {
      old_columns[t] = columns_of(conn, t);
    }
    old_rows = rows_by_table(conn, old_columns);
  }

  StartResult first = start_program(dir.path());
  ASSERT_TRUE(first.ready) << first.error;
  // The log must consist of the two timing lines alone, so a warning during an upgrade that
  // otherwise succeeds fails the test too.
  EXPECT_TRUE(is_clean_start_log(first.log)) << first.log;

  {
    auto conn = raw(dir.path());
    // The version, name and checksum are written out here, and a single recorded migration is
    // expected. A further migration or a changed checksum has to be reflected in these lines.
    EXPECT_EQ(number(conn, "PRAGMA user_version"), 109);
    EXPECT_THAT(texts(conn, "SELECT version || ' ' || name || ' ' || checksum FROM schema_migrations"),
                ElementsAre("109 client_scope_web_local_sync v109-client-scope-web-local-sync-20260804"));

    const Shape upgraded = shape_of(dir.path());
    // Column names are compared as sets, since added columns stand at the end of an upgraded
    // table. Indexes and triggers are compared by name and full statement, so even a difference in
    // their wording counts.
    EXPECT_EQ(upgraded.columns, fresh_shape().columns);
    EXPECT_EQ(upgraded.indexes, fresh_shape().indexes);
    EXPECT_EQ(upgraded.triggers, fresh_shape().triggers);
    // Every table as the program defines it: types, defaults, keys and constraints included.
    std::vector<std::string> reasons;
    auto differing = db::tables_differing_from_own(conn, &reasons);
    ASSERT_TRUE(differing) << differing.error();
    EXPECT_THAT(reasons, testing::IsEmpty());

    auto now_rows = rows_by_table(conn, old_columns);
    for (const auto& [table, before] : old_rows) {
      if (fixture.rewritten.contains(table)) continue;
      // The comparison goes one way: each old row must still be there, while new rows are allowed,
      // as with the default prices that the last fixture gains.
      for (const auto& row : before) {
        EXPECT_TRUE(std::find(now_rows[table].begin(), now_rows[table].end(), row) != now_rows[table].end())
            << table << " lost " << row;
      }
    }
    // This comes last because some checks write: one inserts clients without a key, another
    // updates an item. Run earlier, they would disturb the row comparison. The restarts below take
    // their first dump afterwards, so these writes are part of their baseline.
    fixture.check(conn);
  }

  expect_restarts_change_nothing(dir.path());
}

// The oldest file numbers again after its upgrade, and so does a backup of it restored: every new
// invoice, quote and delivery note takes the number after the ones the file holds.
// `from`: the number a replacing computer was told to continue every series from (0: none).
void expect_numbering_goes_on(test::TestApp& app, int from = 0) {
  // Pads to six digits and takes the larger of the two numbers: after("DEV", 2) gives DEV000002
  // when `from` is 0 and DEV000004 when it is 4.
  const auto after = [&](std::string_view prefix, int next) { return fmt::format("{}{:06}", prefix, std::max(next, from)); };
  test::ClockAt clock{2026, 12, 17};
  const Json line = Json::array({test::form_line("Filtre à huile", 1, 1000, 0)});
  // Creating a document returns only its id, so the number is read back from the stored record.
  const auto number_of = [&](std::string_view command, int64_t id) {
    return app.ok(command, {{"id", id}})["number"].get<std::string>();
  };
  const int64_t invoice =
      app.ok("create_document", {{"input", test::document_form("invoice", "sent", "2026-12-17", 1, line)}});
  // The stored invoices end at FAC000003, so the next is 4. A `from` of 4 gives the same number,
  // which is why the invoice texts are fixed while quotes and delivery notes go through `after`.
  EXPECT_EQ(number_of("get_document", invoice), "FAC000004");
  const int64_t quote =
      app.ok("create_document", {{"input", test::document_form("quote", "sent", "2026-12-17", 1, line)}});
  EXPECT_EQ(number_of("get_document", quote), after("DEV", 2));
  // The converted quote draws from the invoice series and so follows the invoice created above.
  // Moving or adding an invoice before this line shifts the expected number.
  EXPECT_EQ(number_of("get_document", app.ok("convert_quote_to_invoice", {{"quoteId", quote}})), "FAC000005");
  const Json note = {{"clientId", 1},    {"issueDate", "2026-12-17"},
                     {"status", "draft"}, {"notes", nullptr},
                     {"lines", Json::array({{{"position", 0}, {"designation", "Chiffons"}, {"quantity", 1}}})}};
  EXPECT_EQ(number_of("get_delivery_note", app.ok("create_delivery_note", {{"input", note}})), after("BL", 2));
}

TEST(OldestRelease, InvoicesQuotesAndDeliveryNotesAreNumberedAfterTheStoredOnes) {
  test::TempDir dir;
  {
    auto conn = raw(dir.path());
    build_oldest_clients(conn);
  }
  // This start upgrades the file and sets up its counters, and the same running program then
  // issues the numbers.
  test::TestApp app(dir.path());
  expect_numbering_goes_on(app);
}

TEST(OldestRelease, ABackupOfItRestoredNumbersAfterItsStoredOnes) {
  test::TempDir old_dir;
  {
    auto conn = raw(old_dir.path());
    // No program is started on this folder, so the backup still has its old shape and the restore
    // has to upgrade it.
    build_oldest_clients(conn);
  }
  test::TempDir live_dir;
  {
    test::TestApp live(live_dir.path());
    // A file that names no computer is asked about; the shop's one computer takes its series on.
    const Json answers = test::restore_answers(live, db_file(old_dir.path()));
    // One continuation number serves every series: the highest stored is invoice 3, so all go on
    // from 4, although quotes and delivery notes have only reached 1.
    ASSERT_EQ(answers.value("continueFrom", 0), 4) << dump_json(answers);
    const Json restored = live.call("restore_database", answers);
    ASSERT_TRUE(restored.contains("ok")) << dump_json(restored);
  }
  // A second program on the same folder, after the first has gone out of scope, shows that the
  // restored data and the continuation number were kept on disk.
  test::TestApp restarted(live_dir.path());
  expect_numbering_goes_on(restarted, 4);
}

// A backup of that release which lacks a column every release had is refused by its table's name
// before its schema work, whose step would otherwise stop in SQLite's words.
TEST(OldestRelease, ABackupOfItWithoutAColumnEveryReleaseHadIsRefusedByTheTablesName) {
  struct Case {
    const char* table;
    const char* column;
  };
  // None of these columns is a key or has a UNIQUE constraint, since SQLite refuses to drop such a
  // column.
  for (const Case c : {Case{"clients", "email"}, Case{"clients", "phone"}, Case{"items", "reference"},
                       Case{"documents", "issue_date"}}) {
    SCOPED_TRACE(fmt::format("{}.{}", c.table, c.column));
    test::TempDir old_dir;
    {
      auto conn = raw(old_dir.path());
      build_oldest_clients(conn);
      // What refers to the column goes first, as sqlite3 asks before it drops one.
      for (const std::string& k : texts(conn, fmt::format("SELECT type || ' \"' || name || '\"' FROM sqlite_master "
                                                          "WHERE tbl_name='{}' AND type IN ('trigger','index') "
                                                          "AND sql IS NOT NULL",
                                                          c.table))) {
        // texts() has already collected the whole list, so dropping entries does not disturb a
        // running query. The `sql IS NOT NULL` filter skips the indexes SQLite makes for
        // constraints, which cannot be dropped.
        exec(conn, "DROP " + k);
      }
      exec(conn, fmt::format("ALTER TABLE {} DROP COLUMN {}", c.table, c.column));
    }
    test::TempDir live_dir;
    test::TestApp live(live_dir.path());
    const Json restored = live.call("restore_database", test::restore_answers(live, db_file(old_dir.path())));
    // The message names the table but not the column. A restore that went through would have no
    // error, and the empty default would then fail the comparison.
    EXPECT_EQ(restored.value("error", ""),
              fmt::format("La table {} de cette sauvegarde n'a pas la définition attendue.", c.table))
        << dump_json(restored);
  }
}

// The fixture's name becomes the end of the test name, as in
// Fixtures/OlderDatabase.(test)/before_scope. GoogleTest therefore needs the names to be unique
// and made of ASCII letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, OlderDatabase, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orv::evo
