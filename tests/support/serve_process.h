// `orvanta serve` as a child process on a data folder, for the tests that need the real program:
// a second instance beside a first, or a program killed in the middle of its work.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/json.h"

namespace httplib {
class Client;
}

namespace orv::test {

// The program under test: $ORVANTA_BIN (set by ctest), else the `orvanta` of the build, found
// beside the running test program or one folder above it (build/tests/… next to build/orvanta),
// whatever the working folder.
const char* program_file();

class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& data_dir);
  ~ServeProcess();
  ServeProcess(const ServeProcess&) = delete;
  ServeProcess& operator=(const ServeProcess&) = delete;

  // The program printed its address and is answering.
  bool running() const { return port_ > 0; }
  // Why it is not running: "program not found: {path}", or how the program ended (its exit
  // status or signal). Empty while it runs.
  const std::string& why() const { return why_; }
  pid_t pid() const { return pid_; }
  // The whole answer, or {"error": "no reply"} when the connection failed (the program is gone).
  Json call(const std::string& name, const Json& args);
  // Closed like the window (SIGTERM), waiting for the end.
  void stop();
  // Killed at once (SIGKILL), as by a power cut; waits for the end.
  void kill_hard();

 private:
  void wait_end();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
  std::string why_;
  std::unique_ptr<httplib::Client> client_;
};

}  // namespace orv::test
