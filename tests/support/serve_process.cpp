#include "support/serve_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <httplib.h>

namespace orv::test {

const char* program_file() {
  const char* bin = std::getenv("ORVANTA_BIN");
  return bin != nullptr ? bin : "./orvanta";
}

ServeProcess::ServeProcess(const std::filesystem::path& data_dir) {
  int out[2];
  if (::pipe(out) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string dir = data_dir.string();
    ::execl(program_file(), program_file(), "serve", "--data-dir", dir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // "http://127.0.0.1:PORT/?token=TOKEN"
  const size_t colon = line.rfind(':'), slash = line.find('/', colon), eq = line.rfind('=');
  if (colon == std::string::npos || slash == std::string::npos || eq == std::string::npos) return;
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
  if (!res) return Json{{"error", "no reply"}};
  auto parsed = parse_json(res->body);
  return parsed ? *parsed : Json{{"error", "unreadable reply: " + res->body}};
}

void ServeProcess::wait_end() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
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
