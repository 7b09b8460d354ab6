// Restarting the program: the running process is replaced by a fresh start of the program file
// with the same arguments (after an update, that file is the new version).
#pragma once

#include <filesystem>

#include "core/result.h"

namespace orv::shell {

// Keeps the arguments and resolves the program file; called first thing in main.
void remember_command_line(int argc, char** argv);

// The program file as it was when the process started.
const std::filesystem::path& program_path();

// Does not return when it succeeds; the reason otherwise.
Result<void> restart_process();

}  // namespace orv::shell
