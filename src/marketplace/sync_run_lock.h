// sync_run_lock: the one process-wide lock that a catalogue download and a synchronisation run
// hold for their whole work, so that the two never interleave their writes of the link store.
//
// Callers wait for it without a time-out. A holder that leaves by an exception (an internal
// fault, not an error result) marks it broken for the rest of the process: every later caller
// still takes it, finds the mark, releases it and fails with
// "Le verrou de synchronisation est indisponible.". Lock order: this lock first, then the
// database lock, never the reverse; the database lock is never held across a request.
#pragma once

#include <atomic>
#include <mutex>

#include "core/result.h"

namespace orv {

class SyncRunLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    ~Guard();

   private:
    friend class SyncRunLock;
    Guard(SyncRunLock* lock, std::unique_lock<std::mutex> held);
    SyncRunLock* lock_;
    std::unique_lock<std::mutex> held_;
    int uncaught_;
  };

  Result<Guard> acquire();
  bool broken() const { return broken_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
};

SyncRunLock& sync_run_lock();

}  // namespace orv
