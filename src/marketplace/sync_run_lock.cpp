/*
 * Serialises long-running work through one shared mutex, handing each caller a guard that releases
 * it on destruction.
 */
#include "marketplace/sync_run_lock.h"

#include <exception>
#include <utility>

namespace orv {

SyncRunLock::Guard::Guard(SyncRunLock* lock, std::unique_lock<std::mutex> held)
    : lock_(lock), held_(std::move(held)), uncaught_(std::uncaught_exceptions()) {}

// Clearing the source's pointer keeps its destructor from marking the lock.
SyncRunLock::Guard::Guard(Guard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), held_(std::move(other.held_)), uncaught_(other.uncaught_) {}

SyncRunLock::Guard::~Guard() {
  // This body runs before held_ unlocks, so the next holder already sees the mark.
  if (lock_ != nullptr && std::uncaught_exceptions() > uncaught_) lock_->broken_ = true;
}

Result<SyncRunLock::Guard> SyncRunLock::acquire() {
  std::unique_lock<std::mutex> held(mutex_);
  if (broken_) return fail("Le verrou de synchronisation est indisponible.");  // released on the way out
  return Guard(this, std::move(held));
}

SyncRunLock& sync_run_lock() {
  static SyncRunLock lock;
  return lock;
}

}  // namespace orv
