#include "db/wal_checkpointer.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace orv::db {

struct WalCheckpointer::Impl {
  DbState& writer;
  Options options;
  int writer_bound = 0;  // the writer's automatic checkpoint before, given back at the end
  Connection own;
  std::mutex mu;
  std::condition_variable cv;
  bool due = false;
  bool stopping = false;
  int64_t copies = 0;
  // The last copy beside left frames of the log behind: a reader's snapshot still needed them.
  std::atomic<bool> held_back{false};
  std::thread thread;

  Impl(DbState& w, Options o, Connection c) : writer(w), options(std::move(o)), own(std::move(c)) {}

  // On the writer's thread, after each of its commits, with the log's length in pages: a note, but
  // for a log that the copies beside have not kept up with (commits without a pause give the
  // writer no moment to start the log over), which the commit copies back itself as SQLite would.
  // A log grown past the point while a reader held it back (a long read: the health check holds
  // one snapshot for seconds) is a backlog, not commits without a pause: the copy beside takes it
  // once the reader lets go, rather than the next commit (a sale) copying back all of it.
  static int after_commit(void* self, sqlite3* db, const char* name, int pages) {
    auto* impl = static_cast<Impl*>(self);
    if (pages >= impl->options.bound_pages * kWriterCopiesPastBound && !impl->held_back.load()) {
      (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } else if (pages >= impl->options.bound_pages) {
      {
        std::lock_guard lock(impl->mu);
        impl->due = true;
      }
      impl->cv.notify_one();
    }
    return SQLITE_OK;
  }

  void run() {
    for (;;) {
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return due || stopping; });
        if (stopping) return;
        due = false;
      }
      if (options.before_copy) options.before_copy();
      // PASSIVE: copies what no reader still needs, never waits for a reader or the writer; what
      // it leaves is copied after a later commit.
      int log = 0, copied = 0;
      const int rc = sqlite3_wal_checkpoint_v2(own.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &log, &copied);
      if (rc != SQLITE_OK && rc != SQLITE_BUSY) {
        std::fprintf(stderr, "[Orvanta] copie du journal WAL : %s\n", sqlite3_errmsg(own.handle()));
      }
      held_back = rc == SQLITE_BUSY || (rc == SQLITE_OK && copied < log);
      std::lock_guard lock(mu);
      ++copies;
    }
  }
};

Result<std::unique_ptr<WalCheckpointer>> WalCheckpointer::start(DbState& writer, Options options) {
  Connection own = TRY_PREFIX("Copie du journal WAL", Connection::open_existing(writer.path));
  // Reading the journal mode opens the log on this connection, which a checkpoint needs.
  const std::string mode = TRY_PREFIX("Copie du journal WAL", own.query_value<std::string>("PRAGMA journal_mode"));
  if (mode != "wal") return fail_fmt("Copie du journal WAL : la base n'est pas en journal WAL ({}).", mode);
  auto impl = std::make_unique<Impl>(writer, std::move(options), std::move(own));
  {
    auto conn = TRY(writer.lock());
    impl->writer_bound = static_cast<int>(TRY(conn->query_value<int64_t>("PRAGMA wal_autocheckpoint")));
    // Replaces SQLite's automatic checkpoint, which is itself this hook.
    sqlite3_wal_hook(conn->handle(), &Impl::after_commit, impl.get());
  }
  impl->thread = std::thread([p = impl.get()] { p->run(); });
  return std::unique_ptr<WalCheckpointer>(new WalCheckpointer(std::move(impl)));
}

WalCheckpointer::WalCheckpointer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WalCheckpointer::~WalCheckpointer() {
  bool given_back = false;
  if (auto conn = impl_->writer.lock()) {
    sqlite3_wal_autocheckpoint((*conn)->handle(), impl_->writer_bound);
    given_back = true;
  }
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
  }
  impl_->cv.notify_one();
  impl_->thread.join();
  // A broken lock leaves the hook on the writer's connection: its note must stay valid for as long
  // as that connection lives, so it is left allocated (no copy runs any more).
  if (!given_back) (void)impl_.release();
}

int64_t WalCheckpointer::copies() const {
  std::lock_guard lock(impl_->mu);
  return impl_->copies;
}

}  // namespace orv::db
