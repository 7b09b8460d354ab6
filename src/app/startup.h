// Start-up: the data folder, the setup step that opens the database, and the shell context.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.h"

namespace orv {

// --data-dir when given, else ORVANTA_DATA_DIR, else the per-user default.
std::filesystem::path resolve_data_dir(const std::optional<std::string>& cli_data_dir);

// Registers StartupState, then opens the database and registers DbState. When the database
// cannot be opened the reason goes to the error output and into StartupState; the program goes on
// without DbState, so only commands that need no database work. Always succeeds.
void setup_app(AppState& app, const std::filesystem::path& data_dir);

}  // namespace orv
