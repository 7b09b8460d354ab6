// The two commands that need no database: whether the database opened, and whether the core
// answers at all.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "core/app_state.h"
#include "core/codec.h"

namespace orv {

struct StartupStatus {
  bool database_ready = false;
  std::optional<std::string> database_error;

  static constexpr std::string_view record_name = "StartupStatus";
  static constexpr auto fields() {
    return std::tuple{field("databaseReady", &StartupStatus::database_ready),
                      field("databaseError", &StartupStatus::database_error)};
  }
};

struct AppInfo {
  bool ok = true;
  std::string app;
  std::string version;

  static constexpr std::string_view record_name = "AppInfo";
  static constexpr auto fields() {
    return std::tuple{field("ok", &AppInfo::ok), field("app", &AppInfo::app), field("version", &AppInfo::version)};
  }
};

Result<StartupStatus> get_startup_status(StartupState& state);
Result<AppInfo> health_check();

}  // namespace orv
