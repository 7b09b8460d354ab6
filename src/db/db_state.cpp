#include "db/db_state.h"

#include <exception>

namespace orv {

DbState::Guard::Guard(DbState* state, std::unique_lock<std::mutex> lock)
    : state_(state), lock_(std::move(lock)), uncaught_(std::uncaught_exceptions()) {}

DbState::Guard::~Guard() {
  if (state_ == nullptr) return;
  if (std::uncaught_exceptions() > uncaught_) state_->broken_.store(true);
  state_->owner_.store(std::thread::id{});
}

Result<DbState::Guard> DbState::lock() {
  // A second lock on the same thread would wait for itself forever.
  if (owner_.load() == std::this_thread::get_id()) {
    return fail("Verrouillage DB impossible : lock already held by this thread");
  }
  std::unique_lock<std::mutex> held(mutex_);
  if (broken_.load()) return fail(std::string(kPoisonedLockText));
  owner_.store(std::this_thread::get_id());
  return Guard(this, std::move(held));
}

}  // namespace orv
