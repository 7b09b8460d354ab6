/*
 * Starts the program as a child process in serve mode, learns its port and token from the first
 * line it prints, and then sends it commands over HTTP. The child's process id marks whether there
 * is still something to signal or reap, and it is cleared once the child has been waited for. How
 * the child ended is kept as text for test messages.
 */
#include "support/serve_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include <fmt/format.h>
#include <httplib.h>

namespace orv::test {

namespace {

// The regular-file test is needed because directories commonly pass the execute check too.
bool is_program(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

// Looks beside the running test, then one folder up: a test in build/tests tries
// build/tests/orvanta, then build/orvanta. If neither exists, the first path is returned so that
// the error can name it.
std::string built_program() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "orvanta";
  for (const auto& dir : {self.parent_path(), self.parent_path().parent_path()}) {
    if (is_program(dir / "orvanta")) return (dir / "orvanta").string();
  }
  return (self.parent_path() / "orvanta").string();
}

std::string how_it_ended(int status) {
  if (WIFEXITED(status)) return fmt::format("the program ended with exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return fmt::format("the program was killed by signal {}", WTERMSIG(status));
  return fmt::format("the program ended (wait status {})", status);
}

}  // namespace

const char* program_file() {
  if (const char* bin = std::getenv("ORVANTA_BIN"); bin != nullptr && *bin != '\0') return bin;
  // Static, so the returned pointer stays valid after the call; the search happens once, while the
  // environment variable is read on each call.
  static const std::string built = built_program();
  return built.c_str();
}

ServeProcess::ServeProcess(const std::filesystem::path& data_dir) {
  const std::string program = program_file();
  if (!is_program(program)) {
    why_ = "program not found: " + program;
    return;
  }
  int out[2];
  if (::pipe(out) != 0) {
    why_ = "pipe failed";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string dir = data_dir.string();
    ::execl(program.c_str(), program.c_str(), "serve", "--data-dir", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The parent has closed its write end, so a child that dies without printing a newline ends the
  // read instead of blocking it.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // "http://127.0.0.1:PORT/?token=TOKEN"
  const size_t colon = line.rfind(':'), slash = line.find('/', colon), eq = line.rfind('=');
  if (colon == std::string::npos || slash == std::string::npos || eq == std::string::npos) {
    // Nothing usable was printed: the program is ending or has ended; say how.
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) {
      why_ = how_it_ended(status) + (line.empty() ? "" : ", after printing: " + line);
    } else {
      why_ = "the program printed no address: " + line;
    }
    pid_ = -1;
    return;
  }
  port_ = std::stoi(line.substr(colon + 1, slash - colon - 1));
  token_ = line.substr(eq + 1);
  client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
  client_->set_keep_alive(true);
}

ServeProcess::~ServeProcess() { stop(); }

Json ServeProcess::call(const std::string& name, const Json& args) {
  if (!client_) return Json{{"error", "no reply"}};
  auto res =
      client_->Post("/ipc/" + name, httplib::Headers{{"X-Orvanta-Token", token_}}, dump_json(args), "application/json");
  if (!res) {
    int status = 0;
    // WNOHANG only asks: a child still running leaves the state alone. One that has ended is
    // reaped here, and clearing the id keeps stop() from signalling a process id the system may
    // reuse.
    if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
      why_ = how_it_ended(status);
      pid_ = -1;
      port_ = 0;
    }
    return Json{{"error", "no reply"}};
  }
  auto parsed = parse_json(res->body);
  return parsed ? *parsed : Json{{"error", "unreadable reply: " + res->body}};
}

// Blocks until the child is gone, then drops the client, so later calls answer "no reply" without
// connecting.
void ServeProcess::wait_end() {
  int status = 0;
  if (::waitpid(pid_, &status, 0) == pid_) why_ = how_it_ended(status);
  pid_ = -1;
  port_ = 0;
  client_.reset();
}

void ServeProcess::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  wait_end();
}

void ServeProcess::kill_hard() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  wait_end();
}

}  // namespace orv::test
