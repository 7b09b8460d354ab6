// The versioned migration seen from the start: a new database, a newer schema, a migration that
// fails half-way, and the bookkeeping of user_version and schema_migrations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "evolution_support.h"

namespace orv::evo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Has to return void because ASSERT_TRUE leaves its function with a plain return. That return ends
// only this helper: a failed start is recorded as a fatal failure, yet the calling test runs on to
// its next line.
void prepare_started(const fs::path& dir) {
  StartResult started = start_program(dir);
  ASSERT_TRUE(started.ready) << started.error;
}

TEST(NewDatabase, GetsTheWholeSchemaAndTheStartupAdditionsOnceWithItsTwoLogLines) {
  test::TempDir dir;
  StartResult first = start_program(dir.path());
  ASSERT_TRUE(first.ready) << first.error;
  EXPECT_TRUE(is_clean_start_log(first.log)) << first.log;

  {
    auto conn = raw(dir.path());
    EXPECT_EQ(number(conn, "PRAGMA user_version"), 109);
    // ElementsAre with one string accepts exactly one row, so a new database records 109 alone,
    // with no rows for earlier versions.
    EXPECT_THAT(texts(conn, "SELECT version || ' ' || name || ' ' || checksum FROM schema_migrations"),
                ElementsAre("109 client_scope_web_local_sync v109-client-scope-web-local-sync-20260804"));

    // The product columns that the schema script lacks come after its last one, in their order.
    auto items = columns_of(conn, "items");
    auto last_script_column = std::find(items.begin(), items.end(), "marketplace_json");
    // Stops the test if the anchor column is absent, because the next check steps one past the
    // iterator, which is not allowed on end().
    ASSERT_NE(last_script_column, items.end());
    EXPECT_THAT(std::vector<std::string>(last_script_column + 1, items.end()),
                ElementsAre("category_id", "related_category_ids", "brand_id", "part_brand_id", "vehicle_make_id",
                            "vehicle_model_id", "vehicle_engine_id", "fuel_type_id", "vehicle_fuel", "vehicle_engine",
                            "vehicle_displacement", "weight", "min_qty", "barcode", "tags", "discount", "discount_type",
                            "part_catalog_item_id", "seller_part_name_id"));
    EXPECT_EQ(columns_of(conn, "item_vehicle_compatibilities").back(), "seller_vehicle_engine_suggestion_id");
    auto documents = columns_of(conn, "documents");
    // Counting back from end() checks both the order of these three columns and that nothing
    // follows them; it needs a table of at least three columns.
    EXPECT_THAT(std::vector<std::string>(documents.end() - 3, documents.end()),
                ElementsAre("shipping_total", "discount_total", "exchange_rate"));

    // The IN list filters without ordering, so ORDER BY name is what lets the result match the
    // alphabetical list below. One index not created shortens the result and fails the test.
    EXPECT_THAT(texts(conn,
                      "SELECT name FROM sqlite_master WHERE type='index' AND name IN ("
                      "'idx_items_special_tax','idx_document_lines_item','idx_document_lines_variant',"
                      "'idx_clients_external_key','idx_clients_remote_identity','idx_clients_merged_into',"
                      "'ux_clients_identity_key','idx_clients_remote_identity_v107','idx_clients_scope',"
                      "'idx_tax_rates_rate_label') ORDER BY name"),
                ElementsAre("idx_clients_external_key", "idx_clients_merged_into", "idx_clients_remote_identity",
                            "idx_clients_remote_identity_v107", "idx_clients_scope", "idx_document_lines_item",
                            "idx_document_lines_variant", "idx_items_special_tax", "idx_tax_rates_rate_label",
                            "ux_clients_identity_key"));
    // The client triggers that hold after the start queue local clients too.
    for (const auto& sql : texts(conn, "SELECT sql FROM sqlite_master WHERE type='trigger' AND tbl_name='clients'")) {
      // This loop would also pass with no trigger at all; the insert that follows shows that one
      // exists and fires.
      EXPECT_THAT(sql, Not(HasSubstr("client_scope"))) << sql;
    }
    // Leaves client_scope to its default. The count of exactly 1 also shows that the start itself
    // had queued no client.
    exec(conn, "INSERT INTO clients(contact_name) VALUES ('Client local')");
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='client'"), 1);
  }

  // Runs after the insert above, so the restarts meet a file that already holds a client and its
  // queue row.
  expect_restarts_change_nothing(dir.path());
}

// Binary mode keeps line-ending translation from altering the bytes on Windows. A file that cannot
// be opened gives an empty string.
std::string bytes_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A newer release's file is refused before the schema script could put back what that release
// removed (here a seed tax rate), whether or not it uses write-ahead logging.
TEST(NewerSchema, IsLeftByteForByteAsItWas) {
  for (bool wal : {false, true}) {
    SCOPED_TRACE(wal ? "write-ahead log" : "rollback journal");
    test::TempDir dir;
    { test::TestApp first(dir.path()); }
    {
      auto conn = raw(dir.path());
      // SQLite keeps WAL mode in the file itself, so the later start opens the database in the
      // mode chosen here.
      exec(conn, wal ? "PRAGMA journal_mode = WAL" : "PRAGMA journal_mode = DELETE");
      // Removes a seed row so that a run of the schema script would show: putting the rate back
      // would change the file's bytes.
      exec(conn, "DELETE FROM tax_rates WHERE id = (SELECT MIN(id) FROM tax_rates)");
      exec(conn, "PRAGMA user_version = 110");
    }
    // Read once the writing connection's scope has ended: in WAL mode recent changes can sit in
    // the separate log until the last connection closes and copies them into the main file, the
    // only one compared here.
    const std::string before = bytes_of(db_file(dir.path()));
    StartResult started = start_program(dir.path());
    EXPECT_EQ(started.error, "Cette base utilise le schéma 110, plus récent que celui pris en charge (109).");
    EXPECT_EQ(bytes_of(db_file(dir.path())), before);
  }
}

TEST(NewerSchema, IsRefusedBeforeAnythingOfTheMigrationHappens) {
  test::TempDir dir;
  {
    // Builds the file by hand, without a program start, so any table or column beyond these
    // statements would have to come from the refused start.
    auto conn = raw(dir.path());
    exec(conn, kClientsBeforeScope);
    exec(conn, "INSERT INTO clients(contact_name, remote_source) VALUES ('Client web', 'marketplace')");
    exec(conn, "PRAGMA user_version = 110");
  }
  StartResult started = start_program(dir.path());
  const std::string refusal = "Cette base utilise le schéma 110, plus récent que celui pris en charge (109).";
  EXPECT_FALSE(started.ready);
  EXPECT_EQ(started.error, refusal);
  // Compares the whole log, so the refusal must be its only line.
  EXPECT_EQ(started.log, "[Orvanta] initialisation SQLite impossible : " + refusal + "\n");

  auto conn = raw(dir.path());
  EXPECT_EQ(number(conn, "PRAGMA user_version"), 110);
  EXPECT_FALSE(has_column(conn, "clients", "client_scope"));
  // Not even the schema script ran.
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name='schema_migrations'"), 0);
}

TEST(FailedMigration, RollsEverythingBackAndTheNextStartCarriesOn) {
  test::TempDir dir;
  {
    auto conn = raw(dir.path());
    exec(conn, kClientsOldest);
    exec(conn, kOldReleaseTables);
    create_sync_tables(conn);
    // The trigger names client_scope before clients has that column. SQLite accepts this, so the
    // trigger stays quiet until the migration has added the column and updates it, which puts the
    // failure after some of the work is done. The old date on suppress_outbox makes any lasting
    // rewrite of that row visible.
    exec(conn, R"sql(
INSERT INTO sync_runtime(key, value, updated_at) VALUES ('suppress_outbox', '0', '2024-01-01 00:00:00');
INSERT INTO clients(id, contact_name) VALUES (1, 'Ali Benali'), (2, 'Karim Haddad');
INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES ('client', 2, 'web:42');
-- Stands for anything that makes the classification fail on a customer's file.
CREATE TRIGGER refuse_scope_change BEFORE UPDATE OF client_scope ON clients
BEGIN SELECT RAISE(ABORT, 'classement refusé'); END;
)sql");
  }

  // The expected text joins the name of the failing step to the message given to RAISE.
  const std::string failure = "Classification des clients web/local : classement refusé";
  StartResult failed = start_program(dir.path());
  EXPECT_FALSE(failed.ready);
  EXPECT_EQ(failed.error, failure);
  EXPECT_EQ(failed.log, "[Orvanta] initialisation SQLite impossible : " + failure + "\n");
  {
    auto conn = raw(dir.path());
    for (const char* column :
         {"identity_key", "is_system", "client_scope", "sync_locked", "remote_id", "remote_source"}) {
      // Added columns can vanish again because SQLite's schema changes belong to the transaction
      // and roll back with it.
      EXPECT_FALSE(has_column(conn, "clients", column)) << column;
    }
    EXPECT_FALSE(has_column(conn, "documents", "shipping_total"));
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM client_remote_identities"), 0);
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM permissions WHERE code = 'clients.purge'"), 0);
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM app_settings WHERE key = 'automatic_client_merge'"), 0);
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM schema_migrations"), 0);
    EXPECT_EQ(number(conn, "PRAGMA user_version"), 0);
    // Checks the date as well as the value: a switch turned on and back to 0 outside the rollback
    // would still leave a newer updated_at.
    EXPECT_THAT(texts(conn, "SELECT value || ' ' || updated_at FROM sync_runtime WHERE key = 'suppress_outbox'"),
                ElementsAre("0 2024-01-01 00:00:00"));
    // Removes only the cause of the failure; the next start gets the file otherwise as the failed
    // one left it.
    exec(conn, "DROP TRIGGER refuse_scope_change");
  }

  StartResult next = start_program(dir.path());
  ASSERT_TRUE(next.ready) << next.error;
  EXPECT_TRUE(is_clean_start_log(next.log)) << next.log;
  auto conn = raw(dir.path());
  EXPECT_EQ(number(conn, "PRAGMA user_version"), 109);
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM schema_migrations WHERE version = 109"), 1);
  // Client 1 has no mapping, so it becomes local and its null identity_key prints as "-". Client 2
  // is mapped to web:42, so it becomes web and takes that value as its key.
  EXPECT_THAT(
      texts(conn, "SELECT id || ' ' || client_scope || ' ' || COALESCE(identity_key, '-') FROM clients ORDER BY id"),
      ElementsAre("1 local -", "2 web web:42"));
}

// user_version and the record of migration 109 disagreeing, in both directions.
TEST(MigrationRecord, DecidesWhetherTheMigrationRunsAndUserVersionFollowsIt) {
  {
    SCOPED_TRACE("row 109 recorded, user_version 0: the version comes back, the migration does not run");
    test::TempDir dir;
    prepare_started(dir.path());
    {
      auto conn = raw(dir.path());
      // The deleted permission serves as a marker: the migration would insert it again, so a count
      // of 0 after the start shows that it did not run.
      exec(conn, "PRAGMA user_version = 0; DELETE FROM permissions WHERE code = 'clients.purge';");
    }
    StartResult started = start_program(dir.path());
    ASSERT_TRUE(started.ready) << started.error;
    auto conn = raw(dir.path());
    EXPECT_EQ(number(conn, "PRAGMA user_version"), 109);
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM permissions WHERE code = 'clients.purge'"), 0);
  }
  {
    SCOPED_TRACE("user_version 109 without row 109: the migration runs again and classifies anew");
    test::TempDir dir;
    prepare_started(dir.path());
    {
      auto conn = raw(dir.path());
      // Each client tests one rule. Client 1 is a system client without a mapping, client 2 is
      // marked web with no mapping behind it, and client 3 is marked local although a mapping ties
      // it to web:3.
      exec(conn, R"sql(
DELETE FROM schema_migrations;
INSERT INTO clients(id, contact_name, client_scope, sync_locked, is_system) VALUES
  (1, 'Historique', 'web', 1, 1), (2, 'Ancien web', 'web', 1, 0), (3, 'Devenu web', 'local', 0, 0);
INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES ('client', 3, 'web:3');
)sql");
    }
    StartResult started = start_program(dir.path());
    ASSERT_TRUE(started.ready) << started.error;
    auto conn = raw(dir.path());
    EXPECT_EQ(number(conn, "PRAGMA user_version"), 109);
    EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM schema_migrations WHERE version = 109"), 1);
    // The stored scope does not decide: client 2 goes from "web 1" to "local 0" and client 3 from
    // "local 0" to "web 1", following their mappings. Client 1 stays "web 1" without one, as a
    // system client.
    EXPECT_THAT(texts(conn, "SELECT id || ' ' || client_scope || ' ' || sync_locked FROM clients ORDER BY id"),
                ElementsAre("1 web 1", "2 local 0", "3 web 1"));
  }
}

}  // namespace
}  // namespace orv::evo
