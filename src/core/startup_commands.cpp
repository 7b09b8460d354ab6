/*
 * Answers startup status from the shared error state and health from constants alone.
 */
#include "core/startup_commands.h"

namespace orv {

Result<StartupStatus> get_startup_status(StartupState& state) {
  std::optional<std::string> error;
  {
    // The lock covers only the copy; the reply is built after its release.
    std::lock_guard lock(state.mu);
    error = state.error;
  }
  // Ready means no error is recorded.
  return StartupStatus{.database_ready = !error.has_value(), .database_error = std::move(error)};
}

Result<AppInfo> health_check() { return AppInfo{.ok = true, .app = "Orvanta", .version = ORVANTA_VERSION}; }

}  // namespace orv
