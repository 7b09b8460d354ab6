// An upgrade lands whole and touches nothing it does not mean to: a start cut between a column
// and its initialisation, the bookkeeping of an upgrade kept out of the outbox, and starts that
// rewrite no trigger already current, in at most one commit, while another connection writes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "schema/open.h"
#include "schema/outbox_triggers.h"
#include "evolution_support.h"

namespace orv::evo {
namespace {

using ::testing::ElementsAre;

// An earlier release's shop with issued and draft invoices that the marketplace already has: each
// has a 'sent' outbox entry. `cut` adds a trigger that stops any update of a document while the
// setting 'test_cut' exists, as a start killed in the middle of its work would stop.
void build_issued_invoices(db::Connection& conn) {
  exec(conn, kClientsOldest);
  exec(conn, kOldReleaseTables);
  create_sync_tables(conn);
  create_later_tables(conn);
  exec(conn, R"sql(
INSERT INTO clients(id, contact_name) VALUES (1, 'Garage Amrani');
INSERT INTO documents(id, doc_type, number, client_id, issue_date, status, total_ttc) VALUES
  (1, 'invoice', 'FAC-000001', 1, '2024-05-01', 'sent', 1190),
  (2, 'invoice', 'FAC-000002', 1, '2024-05-02', 'paid', 2380),
  (3, 'invoice', 'FAC-000003', 1, '2024-05-03', 'draft', 500),
  (4, 'quote', 'DEV-000001', 1, '2024-05-04', 'accepted', 700);
INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) VALUES
  ('invoice', 1, 'upsert', '2024-05-01 10:00:00', 'sent', 'envoi-1'),
  ('invoice', 2, 'upsert', '2024-05-02 10:00:00', 'sent', 'envoi-2'),
  ('invoice', 3, 'upsert', '2024-05-03 10:00:00', 'sent', 'envoi-3'),
  ('quote', 4, 'upsert', '2024-05-04 10:00:00', 'sent', 'envoi-4');
CREATE TRIGGER test_cut BEFORE UPDATE ON documents
WHEN EXISTS (SELECT 1 FROM app_settings WHERE key = 'test_cut')
BEGIN SELECT RAISE(ABORT, 'arrêt simulé'); END;
)sql");
}

const std::vector<std::string> kStockMarks{"1 1", "2 1", "3 0", "4 1"};

// A start stopped right after the stock column was added, then a second start: every document
// past the draft stage counts as having its stock taken, whatever the cut left.
TEST(UpgradeCut, AStartStoppedAfterTheStockColumnLeavesNeitherTheColumnNorItsMarks) {
  test::TempDir dir;
  {
    auto conn = raw(dir.path());
    build_issued_invoices(conn);
    exec(conn, "INSERT INTO app_settings(key, value) VALUES ('test_cut', '1')");
  }
  StartResult cut = start_program(dir.path());
  ASSERT_FALSE(cut.ready);
  EXPECT_EQ(cut.error, "Initialisation du suivi stock document : arrêt simulé");
  {
    auto conn = raw(dir.path());
    EXPECT_FALSE(has_column(conn, "documents", "stock_applied"));
    exec(conn, "DELETE FROM app_settings WHERE key = 'test_cut'");
  }
  StartResult second = start_program(dir.path());
  ASSERT_TRUE(second.ready) << second.error;
  auto conn = raw(dir.path());
  EXPECT_EQ(texts(conn, "SELECT id || ' ' || stock_applied FROM documents ORDER BY id"), kStockMarks);
}

// The marking of the issued documents is bookkeeping: the first start queues none of them again
// (each would reach the marketplace as edited today), and leaves the outbox switched on.
TEST(UpgradeOutbox, TheFirstStartQueuesNoDocumentAgain) {
  test::TempDir dir;
  {
    auto conn = raw(dir.path());
    build_issued_invoices(conn);
  }
  StartResult first = start_program(dir.path());
  ASSERT_TRUE(first.ready) << first.error;
  auto conn = raw(dir.path());
  EXPECT_EQ(texts(conn, "SELECT id || ' ' || stock_applied FROM documents ORDER BY id"), kStockMarks);
  EXPECT_THAT(texts(conn, "SELECT sync_id || ' ' || status FROM sync_queue ORDER BY id"),
              ElementsAre("envoi-1 sent", "envoi-2 sent", "envoi-3 sent", "envoi-4 sent"));
  EXPECT_THAT(texts(conn, "SELECT value FROM sync_runtime WHERE key = 'suppress_outbox'"), ElementsAre("0"));
  exec(conn, "UPDATE documents SET notes = 'relance' WHERE id = 2");
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM sync_queue WHERE status = 'pending' AND local_id = 2"), 1);
}

// ---- what a start writes

// The commits in the write-ahead log since it was last emptied: the frames of the log's current
// run whose header gives the database size after a commit.
int64_t wal_commits(const fs::path& dir) {
  std::ifstream in(db_file(dir).string() + "-wal", std::ios::binary);
  auto word = [&](const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
  };
  unsigned char header[32];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  const uint32_t page_size = word(header + 8);
  int64_t commits = 0;
  unsigned char frame[24];
  while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
    if (word(frame + 8) != word(header + 16) || word(frame + 12) != word(header + 20)) break;
    if (word(frame + 4) != 0) ++commits;
    if (!in.seekg(page_size, std::ios::cur)) break;
  }
  return commits;
}

// Starts the program's database code on `dir` while `watch` stays open, so that the closing start
// does not fold the log back into the file; returns the commits it wrote.
int64_t commits_of_one_start(const fs::path& dir, db::Connection& watch) {
  exec(watch, "PRAGMA wal_checkpoint(TRUNCATE)");
  {
    auto opened = db::open_database(dir);
    if (!opened) throw std::runtime_error(opened.error());
  }
  return wal_commits(dir);
}

std::string trigger_sql(db::Connection& conn, std::string_view name) {
  return texts(conn, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = '" + std::string(name) + "'")
      .at(0);
}

// On a file already current a start leaves the schema as it is (same schema cookie) and writes at
// most one commit; a file whose client and product triggers differ from the program's gets them
// back in one commit, the others untouched.
TEST(StartWrites, ACurrentFileIsLeftAsItIsAndOutdatedTriggersComeBackInOneCommit) {
  testing::internal::CaptureStderr();
  test::TempDir dir;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(db::open_database(dir.path()));
  auto watch = raw(dir.path());
  exec(watch, "PRAGMA journal_mode = WAL");
  const int64_t cookie = number(watch, "PRAGMA schema_version");
  const std::string documents_update = trigger_sql(watch, "sync_documents_update");

  EXPECT_LE(commits_of_one_start(dir.path(), watch), 1);
  EXPECT_EQ(number(watch, "PRAGMA schema_version"), cookie);

  const std::string clients_insert = trigger_sql(watch, "sync_clients_insert");
  const std::string items_update = trigger_sql(watch, "sync_items_update");
  exec(watch, R"sql(
DROP TRIGGER sync_clients_insert;
CREATE TRIGGER sync_clients_insert AFTER INSERT ON clients BEGIN SELECT 1; END;
DROP TRIGGER sync_items_update;
CREATE TRIGGER sync_items_update AFTER UPDATE ON items BEGIN SELECT 2; END;
)sql");
  EXPECT_EQ(commits_of_one_start(dir.path(), watch), 1);
  EXPECT_EQ(trigger_sql(watch, "sync_clients_insert"), clients_insert);
  EXPECT_EQ(trigger_sql(watch, "sync_items_update"), items_update);
  EXPECT_EQ(trigger_sql(watch, "sync_documents_update"), documents_update);
  (void)testing::internal::GetCapturedStderr();
}

// Another connection keeps creating clients while the program starts again and again on the
// same folder: every client it created is queued for the marketplace, as it would be if no start
// ran. Its lock wait spins without sleeping, so that it takes the write lock in the gaps a start
// leaves between two commits.
TEST(StartWrites, EveryClientCreatedByAnotherConnectionDuringStartsIsQueued) {
  testing::internal::CaptureStderr();
  test::TempDir dir;
  ASSERT_TRUE(db::open_database(dir.path()));
  std::atomic<bool> stop{false};
  std::atomic<int64_t> created{0};
  std::string writer_error;
  std::thread writer([&] {
    try {
      auto conn = raw(dir.path());
      sqlite3_busy_handler(
          conn.handle(),
          [](void*, int) {
            std::this_thread::yield();
            return 1;
          },
          nullptr);
      while (!stop.load()) {
        exec(conn, "INSERT INTO clients(contact_name) VALUES ('Client de l''autre fenêtre')");
        created.fetch_add(1);
        // Room for the start between two clients: it waits for the lock in sleeps of its own.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    } catch (const std::exception& e) {
      writer_error = e.what();
    }
  });
  for (int i = 0; i < 40 && writer_error.empty(); ++i) {
    auto opened = db::open_database(dir.path());
    if (!opened) {
      ADD_FAILURE() << opened.error();
      break;
    }
  }
  stop.store(true);
  writer.join();
  (void)testing::internal::GetCapturedStderr();
  ASSERT_EQ(writer_error, "");
  ASSERT_GT(created.load(), 0);
  auto conn = raw(dir.path());
  EXPECT_EQ(number(conn,
                   "SELECT COUNT(*) FROM clients c WHERE c.is_system = 0 AND NOT EXISTS "
                   "(SELECT 1 FROM sync_queue q WHERE q.entity_type = 'client' AND q.local_id = c.id)"),
            0);
  EXPECT_EQ(number(conn, "SELECT COUNT(*) FROM clients WHERE is_system = 0"), created.load());
}

// A start refused for want of room names the folder instead of the step that met the full disk;
// one that another program's write kept out says so; any other refusal keeps its own text.
TEST(StartFailureText, AFullDiskIsNamedAndOtherRefusalsKeepTheirText) {
  test::TempDir dir;
  const fs::path folder = dir.path();
  const std::string full =
      "Le disque du dossier de données " + folder.string() + " est plein : libérez de la place puis relancez.";
  struct Case {
    std::string error;
    std::string expected;
  };
  const Case cases[] = {
      {"Initialisation des annulations de factures : database or disk is full", full},
      {"Impossible d'ouvrir la base SQLite (x): database or disk is full", full},
      {"Initialisation des annulations de factures : database is locked",
       "La base est occupée par un autre programme ; réessayez."},
      {"file is not a database", "file is not a database"},
  };
  for (const Case& c : cases) EXPECT_EQ(db::start_failure_text(folder, c.error), c.expected) << c.error;
}

}  // namespace
}  // namespace orv::evo
