// The checkpoint of the write-ahead log, beside the writer instead of inside its commits.
//
// SQLite's own automatic checkpoint runs inside the COMMIT that takes the log past its bound: that
// commit copies the log's pages back into the database file and waits for the file's sync, so
// every few dozen sales one sale waits for it (tens of ms, far more on a loaded disk). While a
// WalCheckpointer runs, the writer's commits only append to the log (each still synced, so nothing
// committed is lost); a thread of its own, on a connection of its own, copies the log back once it
// has passed the bound, without waiting for the writer or the readers. A reader holding an old
// snapshot holds back that copy as it held back the automatic one; the copy catches up at the next
// commit after it lets go, and the writer starts the log over once it is all copied. A log ten times
// past the bound (commits with no pause for the copy to catch up) is copied back by the commit, as
// SQLite's own would, so it stays bounded; but not while the copy beside was last held back by a
// reader: that backlog (tens of MB behind a long read) is the copy beside's, not a sale's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/result.h"
#include "db/db_state.h"

namespace orv::db {

class WalCheckpointer {
 public:
  // SQLite's own bound for its automatic checkpoint, in pages of the log.
  static constexpr int kDefaultBoundPages = 1000;
  // Past this many times the bound, the writer's commit copies the log back itself.
  static constexpr int kWriterCopiesPastBound = 10;

  struct Options {
    int bound_pages = kDefaultBoundPages;
    // Called on the checkpointer's thread before each copy (for tests).
    std::function<void()> before_copy;
  };

  // Takes the writer's lock to take over its checkpoints; the checkpointer's connection opens on
  // `writer.path`. An error when that connection cannot be opened (the writer keeps its own
  // automatic checkpoint then).
  static Result<std::unique_ptr<WalCheckpointer>> start(DbState& writer, Options options);
  static Result<std::unique_ptr<WalCheckpointer>> start(DbState& writer) { return start(writer, Options{}); }

  // Gives the writer its automatic checkpoint back as it was (under its lock), then ends the thread.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // The copies made so far (for tests and figures).
  int64_t copies() const;

  struct Impl;

 private:
  explicit WalCheckpointer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::db
