#include "db/db_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <thread>

#include <sqlite3.h>

namespace orv {

DbState::Guard::Guard(DbState* state, std::unique_lock<std::mutex> lock)
    : state_(state), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {
  if (state_->watcher_.load() != nullptr) {
    since_ = std::chrono::steady_clock::now();
    changes_at_start_ = sqlite3_total_changes64(state_->conn_.handle());
  }
}

DbState::Guard::~Guard() {
  if (state_ == nullptr) return;
  if (std::uncaught_exceptions() > uncaught_) state_->broken_.store(true);
  const HoldWatcher watcher = state_->watcher_.load();
  const bool timed = since_ != std::chrono::steady_clock::time_point{};
  const auto held = std::chrono::steady_clock::now() - since_;
  const int64_t changed = timed ? sqlite3_total_changes64(state_->conn_.handle()) - changes_at_start_ : 0;
  state_->owner_.store(std::thread::id{});
  lock_.unlock();
  if (watcher != nullptr && timed) watcher(state_->watcher_context_.load(), held, changed);
}

void DbState::let_waiting_callers_in() {
  const auto waiting = [this] {
    const PendingCalls pending = pending_.load();
    return static_cast<size_t>(waiting_.load()) + (pending != nullptr ? pending(pending_context_.load()) : 0);
  };
  if (waiting() == 0) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  // Later arrivals may keep the count up: it is enough that one caller has had the lock.
  const uint64_t taken = taken_.load();
  while (taken_.load() == taken && waiting() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void DbState::sync_log() const {
  // A descriptor of our own: SQLite takes no lock on the log file, so closing it releases none.
  const std::string log = path.string() + "-wal";
  const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fdatasync(fd);
  ::close(fd);
}

Result<DbState::Guard> DbState::lock() {
  // A second lock on the same thread would wait for itself forever.
  if (owner_.load() == std::this_thread::get_id()) {
    return fail("Verrouillage DB impossible : lock already held by this thread");
  }
  std::unique_lock<std::mutex> held(mutex_, std::try_to_lock);
  if (!held.owns_lock()) {
    ++waiting_;
    held.lock();
    --waiting_;
  }
  ++taken_;
  if (broken_.load()) return fail(std::string(kPoisonedLockText));
  owner_.store(std::this_thread::get_id());
  return Guard(this, std::move(held));
}

}  // namespace orv
