// Repairs every start makes on data that an earlier run left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "evolution_support.h"

namespace orv::evo {
namespace {

using ::testing::ElementsAre;

void prepare_started(const fs::path& dir) {
  StartResult started = start_program(dir);
  ASSERT_TRUE(started.ready) << started.error;
}

// A writer that stopped between switching the outbox off and on again must not silence the
// outbox for good: nothing else runs during the start, so the start switches it back on.
TEST(OutboxSwitch, LeftOffByAStoppedWriterIsOnAgainAfterTheStart) {
  test::TempDir dir;
  prepare_started(dir.path());
  {
    auto conn = raw(dir.path());
    exec(conn, "UPDATE sync_runtime SET value = '1' WHERE key = 'suppress_outbox'");
  }
  StartResult started = start_program(dir.path());
  ASSERT_TRUE(started.ready) << started.error;
  EXPECT_TRUE(is_clean_start_log(started.log)) << started.log;

  auto conn = raw(dir.path());
  EXPECT_THAT(texts(conn, "SELECT value FROM sync_runtime WHERE key = 'suppress_outbox'"), ElementsAre("0"));
  exec(conn, "INSERT INTO items(designation) VALUES ('Filtre à air')");
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sync_queue WHERE entity_type = 'item'"), 1);
}

// Tax rates that share a rate and a label are reduced to the oldest one; a product that named a
// removed copy as its special tax keeps its tax through the copy that stays, instead of losing it
// to the foreign key's ON DELETE SET NULL.
TEST(TaxRateCleanup, PointsProductsAtTheKeptRateBeforeRemovingCopies) {
  test::TempDir dir;
  prepare_started(dir.path());
  int64_t kept = 0;
  {
    auto conn = raw(dir.path());
    exec(conn, "PRAGMA foreign_keys = ON");
    kept = number(conn, "SELECT id FROM tax_rates WHERE label = 'TVA 19%'");
    exec(conn, R"sql(
DROP INDEX idx_tax_rates_rate_label;
INSERT INTO tax_rates(id, rate, label) VALUES (50, 19, 'TVA 19%'), (60, 2.5, 'Taxe pneus'), (61, 2.5, 'Taxe pneus');
INSERT INTO items(id, designation, special_tax_id) VALUES (1, 'Pneu copie', 61), (2, 'Pneu gardé', 60),
  (3, 'Batterie', 50), (4, 'Sans taxe', NULL);
)sql");
  }
  StartResult started = start_program(dir.path());
  ASSERT_TRUE(started.ready) << started.error;

  auto conn = raw(dir.path());
  EXPECT_THAT(texts(conn, "SELECT id || ' ' || COALESCE(special_tax_id, '-') FROM items ORDER BY id"),
              ElementsAre("1 60", "2 60", "3 " + std::to_string(kept), "4 -"));
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM tax_rates WHERE id IN (50, 61)"), 0);
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tax_rates_rate_label'"), 1);
}

}  // namespace
// The previous release kept the sent sync ids without the outbox row each came from: the start
// adds the column, keeps the ids, and a new database and an upgraded one have the same table.
TEST(SentSyncIds, ThePreviousReleasesTableGetsTheOutboxRowColumnAndKeepsItsIds) {
  test::TempDir dir;
  prepare_started(dir.path());
  {
    auto conn = raw(dir.path());
    exec(conn, "ALTER TABLE sync_sent_ids DROP COLUMN queue_id");
    exec(conn, "INSERT INTO sync_sent_ids(sync_id, entity_type, local_id) VALUES ('ancien-1', 'client', 4)");
  }
  StartResult started = start_program(dir.path());
  ASSERT_TRUE(started.ready) << started.error;
  EXPECT_TRUE(is_clean_start_log(started.log)) << started.log;
  EXPECT_EQ(shape_of(dir.path()).columns, fresh_shape().columns);
  auto conn = raw(dir.path());
  EXPECT_THAT(texts(conn,
                    "SELECT sync_id || ' ' || entity_type || ' ' || local_id || ' ' || COALESCE(queue_id, '-') "
                    "FROM sync_sent_ids"),
              ElementsAre("ancien-1 client 4 -"));
}

}  // namespace orv::evo
