// The window's module: the loader on stand-in modules, and the program itself, whose script and
// test front doors must not bind GTK or WebKitGTK while its window door still loads them.
#include <dlfcn.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/window_module.h"
#include "support/app_fixture.h"
#include "support/serve_process.h"

namespace orv {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The SQLite library the tests run on: a real shared library that is no window module.
std::string sqlite_library_path() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&sqlite3_libversion), &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

TEST(WindowModule, LoadsAModuleOfThisVersionAndHandsBackItsTable) {
  const std::string image = read_file(ORVANTA_FAKE_WINDOW_CURRENT);
  ASSERT_FALSE(image.empty());
  auto module = shell::load_desktop_module(image);
  ASSERT_TRUE(module) << module.error();
  EXPECT_STREQ((*module)->version, ORVANTA_VERSION);
  std::string why;
  EXPECT_FALSE((*module)->available(&why));
  EXPECT_EQ(why, "module d'essai sans fenêtre");
  auto ran = (*module)->run(shell::DesktopRun{});
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "module d'essai sans fenêtre");
}

TEST(WindowModule, RefusesWhatIsNotThisProgramsWindowWithAFrenchText) {
  const std::string sqlite = sqlite_library_path();
  ASSERT_FALSE(sqlite.empty());
  struct Case {
    const char* what;
    std::string image;
    std::string error;  // exact, or the start of it when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {"no module in this build", "",
       "la fenêtre ne peut pas être chargée : cette version n'a pas de module de fenêtre"},
      {"not a library", "ceci n'est pas une bibliothèque", "la fenêtre ne peut pas être chargée : /proc/self/fd/",
       true},
      {"a library without the entry point", read_file(sqlite),
       "la fenêtre ne peut pas être chargée : le module n'a pas de point d'entrée orvanta_window_module"},
      {"a module of another version", read_file(ORVANTA_FAKE_WINDOW_OTHER),
       "la fenêtre ne peut pas être chargée : le module est de la version 0.0.1-autre, le programme de la version " +
           std::string(ORVANTA_VERSION)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto module = shell::load_desktop_module(c.image);
    ASSERT_FALSE(module);
    if (c.prefix) {
      EXPECT_THAT(module.error(), StartsWith(c.error));
    } else {
      EXPECT_EQ(module.error(), c.error);
    }
  }
}

struct Ran {
  int status = -1;
  std::string output;
};

// The program with no display at all, its output and error output together; `before` goes
// between the environment and the program (more variables, a wrapper).
std::string headless_command(const test::TempDir& dir, const std::string& before) {
  return fmt::format(
      "env -u DISPLAY -u WAYLAND_DISPLAY ORVANTA_DATA_DIR='{}/data' "
      "ORVANTA_MARKETPLACE_URL=http://127.0.0.1:1 {} timeout -k 5 30 '{}' 2>&1",
      dir.path().string(), before, test::program_file());
}

Ran run_to_end(const std::string& command) {
  Ran ran;
  FILE* p = ::popen(command.c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) ran.output.append(buf, n);
  const int st = ::pclose(p);
  ran.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return ran;
}

class ProgramFile : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ORVANTA_TEST_WINDOW
    GTEST_SKIP() << "this build has no window (ORVANTA_WITH_WINDOW off)";
#endif
  }
  test::TempDir dir;
};

// libcurl and its thirty-odd libraries are opened at the first connection, not at start-up.
TEST_F(ProgramFile, NeedsNoToolkitOrNetworkLibraryToStart) {
  const Ran ldd = run_to_end(fmt::format("ldd '{}' 2>&1", test::program_file()));
  ASSERT_EQ(ldd.status, 0) << ldd.output;
  ASSERT_THAT(ldd.output, HasSubstr("libsqlite3")) << "ldd listed nothing";
  for (const char* library : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libsoup", "libcurl", "libgssapi", "libldap"}) {
    EXPECT_THAT(ldd.output, Not(HasSubstr(library))) << ldd.output;
  }
}

TEST_F(ProgramFile, TheWindowDoorLoadsItsModuleAndWithoutADisplaySaysSo) {
  // The smoke run turns the missing display into a failure: reaching that text means the module
  // inside the program loaded with every symbol bound and answered.
  const Ran ran =
      run_to_end(headless_command(dir, fmt::format("ORVANTA_SMOKE_REPORT='{}/report.json'", dir.path().string())));
  EXPECT_EQ(ran.status, 101) << ran.output;
  EXPECT_THAT(ran.output,
              HasSubstr("erreur lors du lancement de Orvanta : aucun affichage graphique n'est disponible\n"));
  EXPECT_THAT(ran.output, Not(HasSubstr("ne peut pas être chargée")));
}

TEST_F(ProgramFile, WithoutADisplayTheWindowDoorServesInstead) {
  // A shell tells its pid first and becomes `timeout`, which passes the SIGTERM on to the program.
  FILE* out = ::popen(headless_command(dir, "sh -c 'echo $$; exec \"$@\"' sh").c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string seen;
  long pid = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, out)) {
    if (pid == 0) {
      pid = std::strtol(line, nullptr, 10);
      continue;
    }
    seen += line;
    if (std::string_view(line).starts_with("http://127.0.0.1:")) break;
  }
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
  ::pclose(out);
  EXPECT_THAT(seen, StartsWith("Pas d'affichage : démarrage en mode serveur.\n"));
  EXPECT_THAT(seen, HasSubstr("\nhttp://127.0.0.1:"));
}

}  // namespace
}  // namespace orv
