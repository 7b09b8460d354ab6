#include "shell/restart.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace orv::shell {
namespace {

std::vector<std::string> g_args;
std::filesystem::path g_program;

}  // namespace

void remember_command_line(int argc, char** argv) {
  g_args.assign(argv, argv + argc);
  // Resolved now: once an update has replaced the file, /proc/self/exe names the deleted old one.
  std::error_code ec;
  g_program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec && argc > 0) g_program = std::filesystem::absolute(argv[0], ec);
}

const std::filesystem::path& program_path() { return g_program; }

Result<void> restart_process() {
  if (g_program.empty()) return fail("Redémarrage impossible : programme introuvable.");
  std::vector<char*> argv;
  for (std::string& a : g_args) argv.push_back(a.data());
  if (argv.empty()) argv.push_back(const_cast<char*>(g_program.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(g_program.c_str(), argv.data());
  return fail_fmt("Redémarrage impossible : {}", std::strerror(errno));
}

}  // namespace orv::shell
