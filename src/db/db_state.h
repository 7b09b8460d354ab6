// DbState: the live database file's path and the program's one connection behind one lock.
//
// Every command body that touches the database takes the lock for its whole work, before the
// permission gate and before any statement:
//
//   auto conn = TRY(db.lock());
//   auto n = TRY(conn->query_value<int64_t>("SELECT COUNT(*) FROM clients"));
//
// A body that fails abnormally while holding the lock (an exception escaping past the guard)
// leaves the lock broken: from then on every lock() answers
// "Verrouillage DB impossible : poisoned lock: another task failed inside" until the program
// restarts, so no later command works on a half-written state. A body never takes the lock twice.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/result.h"
#include "db/connection.h"
#include "db/data_folder.h"

namespace orv {

inline constexpr std::string_view kPoisonedLockText =
    "Verrouillage DB impossible : poisoned lock: another task failed inside";

struct DbState {
  DbState(std::filesystem::path db_path, db::Connection connection, db::FolderLock folder_lock = {})
      : path(std::move(db_path)), folder_lock_(std::move(folder_lock)), conn_(std::move(connection)) {}
  DbState(const DbState&) = delete;
  DbState& operator=(const DbState&) = delete;

  // Full path of the live database file: the data folder joined with "orvanta.db".
  const std::filesystem::path path;

  // Holds the lock; gives the connection. Releasing it during an exception breaks the lock.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_(other.uncaught_),
          since_(other.since_),
          changes_at_start_(other.changes_at_start_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard();

    db::Connection* operator->() const { return &state_->conn_; }
    db::Connection& operator*() const { return state_->conn_; }

   private:
    friend struct DbState;
    Guard(DbState* state, std::unique_lock<std::mutex> lock);

    DbState* state_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
    std::chrono::steady_clock::time_point since_{};
    int64_t changes_at_start_ = 0;
  };

  Result<Guard> lock();
  bool broken() const { return broken_.load(); }

  // For long work cut in short holds, called between two of them (not holding the lock): lets
  // the callers already waiting for the lock (a sale) take it first, rather than the work taking
  // it straight back, as a released mutex allows. Waits at most 50 ms, until one of them has had
  // the lock.
  void let_waiting_callers_in();

  // While the call scheduler runs the writer: how many of its calls are on their way to the lock
  // without waiting in lock() yet (queued behind the writer's call under way, or that call
  // itself), which let_waiting_callers_in counts as waiting callers. nullptr stops it.
  using PendingCalls = size_t (*)(const void* context);
  void watch_pending_calls(PendingCalls count, const void* context) {
    pending_context_.store(context);
    pending_.store(count);
  }

  // For housekeeping cut in short holds that the next run would do again (the purge of old sent
  // entries): runs `work` on the locked connection with its commits' sync of the log put off, so the
  // hold does not wait for the disk; sync_log(), called after the hold without the lock, waits for
  // it instead, and so paces the work to the disk. A power cut before that sync can lose those
  // commits and nothing committed after them (the log is replayed in order, and a later commit's
  // own sync takes them along).
  template <class F>
  static auto with_sync_put_off(db::Connection& conn, F&& work) -> decltype(work());
  // Waits until what the log holds is on the disk. Never fails: an error leaves the next commit's
  // own sync to do it.
  void sync_log() const;

  // Test and benchmark hook: told, right after each hold of the lock ends, how long it lasted and
  // how many rows its statements changed, on the thread that held it (which may lock again). One
  // watcher at a time; nullptr stops it.
  using HoldWatcher = void (*)(void* context, std::chrono::nanoseconds held, int64_t changed_rows);
  void watch_holds(HoldWatcher watcher, void* context) {
    watcher_context_.store(context);
    watcher_.store(watcher);
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  std::atomic<std::thread::id> owner_{};
  std::atomic<int> waiting_{0};  // callers blocked in lock()
  std::atomic<uint64_t> taken_{0};  // times the lock was taken
  std::atomic<PendingCalls> pending_{nullptr};
  std::atomic<const void*> pending_context_{nullptr};
  std::atomic<HoldWatcher> watcher_{nullptr};
  std::atomic<void*> watcher_context_{nullptr};
  // Held, shared, for as long as the connection is open (declared first: released last).
  db::FolderLock folder_lock_;
  db::Connection conn_;
};

template <class F>
auto DbState::with_sync_put_off(db::Connection& conn, F&& work) -> decltype(work()) {
  auto level = conn.query_value<int64_t>("PRAGMA synchronous");
  if (!level) return std::unexpected(std::move(level).error());
  if (auto r = conn.exec("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(std::move(r).error());
  auto outcome = work();
  (void)conn.exec("PRAGMA synchronous = " + std::to_string(*level));
  return outcome;
}

}  // namespace orv
