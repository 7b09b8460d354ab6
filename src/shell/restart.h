// Restarting the program: the running process is replaced by a fresh start of the program file
// (after an update, that file is the new version).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace orv::shell {

// Keeps the arguments and resolves the program file; called first thing in main.
void remember_command_line(int argc, char** argv);

// The program file as it was when the process started.
const std::filesystem::path& program_path();

// The window's restart: the same arguments again. Does not return when it succeeds; the reason
// otherwise.
Result<void> restart_process();

// Whether the program file can be started again, checked before a restart is promised.
Result<void> check_restart_possible();

// Serve mode's restart in place: `serve --port PORT --data-dir DIR` in this same process, the
// session token and the number of the listening socket handed over through the environment so
// that the page's address stays valid and the port is never free for another program to take.
// Every descriptor but the standard three and `listening_socket` is closed on the way. Does not
// return when it succeeds; when the start fails, the socket is left as it was (closed on a later
// exec) and this process may go on serving on it.
Result<void> restart_serve(int listening_socket, int port, const std::string& token,
                           const std::filesystem::path& data_dir);

// The token a serve restart handed over, read once and taken out of the environment (the
// programs this one starts never see it); nothing for a first start, or for a value that is not
// a token.
std::optional<std::string> take_handed_over_token();

// The listening socket a serve restart handed over, read once and taken out of the environment:
// its descriptor, closed on a later exec again, when the number names a listening TCP socket of
// 127.0.0.1; nothing otherwise.
std::optional<int> take_handed_over_socket();

}  // namespace orv::shell
