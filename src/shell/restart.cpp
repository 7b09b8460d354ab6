/*
 * Replaces the running process with a new run of the same program through execv, which keeps the
 * process id. remember_command_line has to come first, as it fills the g_args and g_program that
 * the other functions read. restart_serve also hands a token and the listening socket to the new
 * process through two environment variables; that process collects them with the take_handed_over
 * functions, which remove each variable as they read it, so a second call finds nothing.
 */
#include "shell/restart.h"

#include <dirent.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace orv::shell {
namespace {

constexpr const char* kTokenVariable = "ORVANTA_SERVE_RESTART_TOKEN";
constexpr const char* kSocketVariable = "ORVANTA_SERVE_RESTART_SOCKET";
constexpr size_t kTokenLength = 32;  // 16 random bytes in hex

std::vector<std::string> g_args;
std::filesystem::path g_program;

// Returns only on failure. `args` is held by value because argv points into its strings, which
// must live until the exec.
Result<void> exec_program(std::vector<std::string> args) {
  if (g_program.empty()) return fail("Redémarrage impossible : programme introuvable.");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(g_program.c_str()));
  argv.push_back(nullptr);
  // The exec discards stdio buffers, so pending output is written out first.
  std::fflush(nullptr);
  ::execv(g_program.c_str(), argv.data());
  return fail_fmt("Redémarrage impossible : {}", std::strerror(errno));
}

void set_close_on_exec(int fd, bool close) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, close ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC));
}

// Marked rather than closed: until the exec succeeds, the process keeps working with them.
void close_descriptors_on_exec(int kept) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which are not numbers, the standard streams, the descriptor of this
    // listing and the one to hand over.
    if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own || fd == kept) continue;
    set_close_on_exec(static_cast<int>(fd), true);
  }
  ::closedir(dir);
}

bool is_token(const std::string& s) {
  return s.size() == kTokenLength && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

void remember_command_line(int argc, char** argv) {
  g_args.assign(argv, argv + argc);
  // Resolved now: once an update has replaced the file, /proc/self/exe names the deleted old one.
  std::error_code ec;
  g_program = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Resolves a relative argv[0] against the current directory, so this must run before any change
  // of directory.
  if (ec && argc > 0) g_program = std::filesystem::absolute(argv[0], ec);
}

const std::filesystem::path& program_path() { return g_program; }

Result<void> restart_process() { return exec_program(g_args); }

Result<void> check_restart_possible() {
  if (g_program.empty()) return fail("Redémarrage impossible : programme introuvable.");
  if (::access(g_program.c_str(), X_OK) != 0) return fail_fmt("Redémarrage impossible : {}", std::strerror(errno));
  return {};
}

Result<void> restart_serve(int listening_socket, int port, const std::string& token,
                           const std::filesystem::path& data_dir) {
  // Only the program's name is kept from the old command line; the port and data folder are passed
  // afresh.
  std::vector<std::string> args{g_args.empty() ? g_program.string() : g_args.front(), "serve", "--port",
                                std::to_string(port), "--data-dir", data_dir.string()};
  if (::setenv(kTokenVariable, token.c_str(), 1) != 0 ||
      ::setenv(kSocketVariable, std::to_string(listening_socket).c_str(), 1) != 0) {
    // Saved first, since unsetenv may change errno.
    const int error = errno;
    ::unsetenv(kTokenVariable);
    return fail_fmt("Redémarrage impossible : {}", std::strerror(error));
  }
  close_descriptors_on_exec(listening_socket);
  set_close_on_exec(listening_socket, false);
  auto failed = exec_program(std::move(args));
  // Reached only if the exec failed: the socket is marked again and the variables removed, so that
  // programs started later inherit neither.
  set_close_on_exec(listening_socket, true);
  ::unsetenv(kTokenVariable);
  ::unsetenv(kSocketVariable);
  return failed;
}

std::optional<std::string> take_handed_over_token() {
  const char* value = std::getenv(kTokenVariable);
  if (value == nullptr) return std::nullopt;
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
  std::string token = value;
  ::unsetenv(kTokenVariable);
  if (!is_token(token)) return std::nullopt;
  return token;
}

std::optional<int> take_handed_over_socket() {
  const char* value = std::getenv(kSocketVariable);
  if (value == nullptr) return std::nullopt;
  const std::string text = value;
  ::unsetenv(kSocketVariable);
  // At most nine digits, so stoi cannot overflow: 999999999 is below the int limit of 2147483647.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int fd = std::stoi(text);
  struct stat st {};
  int listening = 0;
  socklen_t size = sizeof listening;
  sockaddr_in addr{};
  socklen_t addr_size = sizeof addr;
  if (fd <= 2 || ::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_size) != 0 || addr.sin_family != AF_INET ||
      addr.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
    return std::nullopt;
  // The flag was cleared for the handover; set again, it keeps the socket from programs this
  // process starts.
  set_close_on_exec(fd, true);
  return fd;
}

}  // namespace orv::shell
