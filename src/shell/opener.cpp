#include "shell/opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace orv::shell {
namespace {

Opener* g_replacement = nullptr;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

Result<void> SystemOpener::open(const std::string& target) {
  // A target that reads like an option would change what xdg-open does.
  if (target.empty() || target.front() == '-') return fail(std::strerror(EINVAL));
  std::string program = "xdg-open";
  std::string arg = target;
  char* argv[] = {program.data(), arg.data(), nullptr};
  // The program gets the standard streams and nothing else: a descriptor of ours that it held
  // (a page's connection above all) would stay open behind us until it exits, long after a restart.
  posix_spawn_file_actions_t actions;
  if (int rc = ::posix_spawn_file_actions_init(&actions); rc != 0) return fail(std::strerror(rc));
  int rc = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  if (rc == 0) rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::strerror(rc));
  // Reaped in the background so that the opener never leaves a zombie and never makes us wait.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

Opener& opener() {
  static SystemOpener system;
  return g_replacement ? *g_replacement : system;
}

void set_opener(Opener* replacement) { g_replacement = replacement; }

bool is_external_address(std::string_view url) {
  std::string u = lower_ascii(url.substr(0, std::min<size_t>(url.size(), 8)));
  return u.starts_with("http://") || u.starts_with("https://") || u.starts_with("mailto:") || u.starts_with("tel:");
}

Result<std::string> open_request_target(const Json& args) {
  if (!args.is_object()) return fail("Ouverture impossible : arguments attendus sous forme d'objet.");
  if (auto u = args.find("url"); u != args.end() && !u->is_null()) {
    if (!u->is_string() || !is_external_address(u->get<std::string>()))
      return fail("Ouverture refusée : seules les adresses http, https, mailto et tel peuvent être ouvertes.");
    return u->get<std::string>();
  }
  if (auto p = args.find("path"); p != args.end() && !p->is_null()) {
    if (!p->is_string()) return fail("Ouverture impossible : chemin invalide.");
    std::filesystem::path path = p->get<std::string>();
    if (!path.is_absolute()) return fail("Ouverture refusée : le chemin doit être absolu.");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return fail_fmt("Ouverture impossible : {} n'existe pas.", path.string());
    return path.string();
  }
  return fail("Ouverture impossible : « url » ou « path » attendu.");
}

}  // namespace orv::shell
