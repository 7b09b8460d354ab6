// Opening a file or an address with the program the system associates with it. The program is
// started with an argument vector (never a shell command line) and is not waited for.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orv::shell {

class Opener {
 public:
  virtual ~Opener() = default;
  // The reason is the system's error text ("No such file or directory").
  virtual Result<void> open(const std::string& target) = 0;
};

// xdg-open on Linux.
class SystemOpener final : public Opener {
 public:
  Result<void> open(const std::string& target) override;
};

// The opener in use: the system's, unless a test or the window's smoke run installed another.
Opener& opener();
// nullptr puts the system's back. Not thread-safe: set it before calls run.
void set_opener(Opener* replacement);

// Addresses handed to the system's browser or mail program: http, https, mailto, tel.
bool is_external_address(std::string_view url);

// The target of an open request from the page: {"url": …} with an address of the kinds above, or
// {"path": …} with an absolute path to something that exists.
Result<std::string> open_request_target(const Json& args);

}  // namespace orv::shell
