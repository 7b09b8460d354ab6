#include "core/startup_commands.h"

namespace orv {

Result<StartupStatus> get_startup_status(StartupState& state) {
  std::optional<std::string> error;
  std::vector<std::string> notices;
  {
    std::lock_guard lock(state.mu);
    error = state.error;
    notices = state.notices;
  }
  return StartupStatus{
      .database_ready = !error.has_value(), .database_error = std::move(error), .notices = std::move(notices)};
}

Result<AppInfo> health_check() { return AppInfo{.ok = true, .app = "Orvanta", .version = ORVANTA_VERSION}; }

}  // namespace orv
