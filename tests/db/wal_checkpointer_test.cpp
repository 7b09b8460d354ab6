#include "db/wal_checkpointer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/app_fixture.h"

namespace orv::db {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kBound = 8;  // pages of the log; each commit below adds about two

struct WalFile {
  test::TempDir dir;
  fs::path path = dir.path() / "t.db";
  std::unique_ptr<DbState> db;

  WalFile() {
    auto conn = Connection::open(path);
    EXPECT_TRUE(conn) << conn.error();
    EXPECT_TRUE(conn->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (x BLOB);"));
    // The writer's own automatic checkpoint well below the bursts: a commit that still ran it
    // would show.
    EXPECT_TRUE(conn->exec("PRAGMA wal_autocheckpoint = 4;"));
    db = std::make_unique<DbState>(path, std::move(*conn));
  }

  void commits(int n) {
    auto conn = db->lock();
    ASSERT_TRUE(conn) << conn.error();
    for (int i = 0; i < n; ++i) ASSERT_TRUE((*conn)->run("INSERT INTO t (x) VALUES (randomblob(3000))"));
  }
  uintmax_t file_size() const { return fs::file_size(path); }
  uintmax_t log_size() const { return fs::file_size(path.string() + "-wal"); }
  int64_t writer_bound() {
    auto conn = db->lock();
    return conn ? (*conn)->query_value<int64_t>("PRAGMA wal_autocheckpoint").value_or(-1) : -1;
  }
};

// Waits a bounded time for `ready`.
template <class F>
bool eventually(F ready) {
  for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
    if (ready()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return ready();
}

TEST(WalCheckpointer, TheWritersCommitsOnlyAppendToTheLogAndTheCopyRunsBeside) {
  WalFile f;
  std::mutex mu;
  std::condition_variable cv;
  bool let_copy = false;
  WalCheckpointer::Options options{.bound_pages = kBound, .before_copy = [&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return let_copy; });
  }};
  {
    auto started = WalCheckpointer::start(*f.db, options);
    ASSERT_TRUE(started) << started.error();
    const uintmax_t before = f.file_size();
    // Past the bound, short of the point where the writer copies back itself.
    f.commits(15);
    // Only a copy writes the new pages into the database file; the one beside is held.
    EXPECT_EQ(f.file_size(), before);
    EXPECT_GT(f.log_size(), static_cast<uintmax_t>(kBound) * 4096);
    {
      std::lock_guard lock(mu);
      let_copy = true;
    }
    cv.notify_all();
    EXPECT_TRUE(eventually([&] { return f.file_size() > before; })) << "the log was never copied back";
    // The file grows while the copy runs; the copy is counted once it has returned.
    EXPECT_TRUE(eventually([&] { return (*started)->copies() >= 1; }));
    EXPECT_EQ(f.writer_bound(), 0) << "the writer still runs SQLite's automatic checkpoint";
  }
  EXPECT_EQ(f.writer_bound(), 4) << "the writer's automatic checkpoint is given back as it was";
}

TEST(WalCheckpointer, TheLogStaysBoundedOnceAReaderHoldingASnapshotLetsGo) {
  WalFile f;
  auto started = WalCheckpointer::start(*f.db, WalCheckpointer::Options{.bound_pages = kBound});
  ASSERT_TRUE(started) << started.error();
  auto reader = Connection::open_existing(f.path);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_TRUE(reader->exec("BEGIN; SELECT COUNT(*) FROM t;"));
  f.commits(30);  // nothing of these can be copied back while the snapshot is held
  const uintmax_t held = f.log_size();
  ASSERT_TRUE(reader->exec("COMMIT;"));
  // A long run of commits without a pause.
  f.commits(600);
  EXPECT_GE((*started)->copies(), 1);
  // 630 commits of about two pages each went through the log; it was started over as it was
  // copied back, so it never held more than the snapshot's share and a few bounds.
  EXPECT_LE(f.log_size(), held + static_cast<uintmax_t>(3 * kBound * WalCheckpointer::kWriterCopiesPastBound) * 4200)
      << "the log grew with every commit";
}

TEST(WalCheckpointer, TheBacklogALongReaderLeavesIsCopiedBesideNotByTheNextCommit) {
  WalFile f;
  std::mutex mu;
  std::condition_variable cv;
  bool hold = false, parked = false;
  WalCheckpointer::Options options{.bound_pages = kBound, .before_copy = [&] {
    std::unique_lock lock(mu);
    parked = hold;
    cv.notify_all();
    cv.wait(lock, [&] { return !hold; });
  }};
  auto started = WalCheckpointer::start(*f.db, options);
  ASSERT_TRUE(started) << started.error();
  auto reader = Connection::open_existing(f.path);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_TRUE(reader->exec("BEGIN; SELECT COUNT(*) FROM t;"));
  // Past the point where the writer copies back itself, the copies beside held back by the reader.
  f.commits(3 * kBound * WalCheckpointer::kWriterCopiesPastBound / 2);
  ASSERT_TRUE(eventually([&] { return (*started)->copies() >= 1; }));
  {
    std::lock_guard lock(mu);
    hold = true;
  }
  f.commits(1);
  {
    // The copy beside this commit asks for waits (a writer copying back itself asks for none).
    std::unique_lock lock(mu);
    cv.wait_for(lock, 2s, [&] { return parked; });
  }
  ASSERT_TRUE(reader->exec("COMMIT;"));
  const uintmax_t before = f.file_size();
  f.commits(1);
  EXPECT_EQ(f.file_size(), before) << "a commit copied the reader's backlog back itself";
  {
    std::lock_guard lock(mu);
    hold = false;
  }
  cv.notify_all();
  EXPECT_TRUE(eventually([&] { return f.file_size() > before; })) << "the backlog was never copied back";
}

}  // namespace
}  // namespace orv::db
