// The real program under Xvfb: its window loads a page, the page calls the core through the
// bridge, and the answer the page shows comes back in the smoke report (see
// src/shell/gtk/smoke.h). Skipped only where xvfb-run is missing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/json.h"
#include "shell/assets.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

struct SmokeRun {
  int status = -1;
  std::string log;
  Json report;
};

SmokeRun run_window(const test::TempDir& dir, const std::string& page) {
  const char* bin = std::getenv("ORVANTA_BIN");
  const std::string program = bin ? bin : "./orvanta";
  const auto report = dir.path() / "report.json";
  // A server number of our own, so that two runs starting together do not race for one.
  const int display = 200 + ::getpid() % 500;
  // Ninety seconds: a busy machine starting the window twice took more than forty. A sanitized
  // build starts it several times slower still; its test preset gives a longer limit.
  const char* limit_env = std::getenv("ORVANTA_SMOKE_TIMEOUT");
  const int limit = limit_env != nullptr && std::atoi(limit_env) > 0 ? std::atoi(limit_env) : 90;
  // Under AddressSanitizer the window runs without the leak check: the window's libraries are
  // loaded at run time, and the leak checker of this toolchain reads their threads' dynamic TLS
  // ranges wrongly and dies at exit ("LeakSanitizer has encountered a fatal error"). Turning off
  // its TLS scan instead reports every object held only from TLS as leaked. Memory errors and
  // undefined behaviour are still caught; the core's leaks are checked by every other test.
  std::string sanitizer;
  if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr) {
    sanitizer = fmt::format("ASAN_OPTIONS='{}:detect_leaks=0' ", asan);
  }
  std::string cmd = fmt::format(
      "env {6}ORVANTA_DATA_DIR='{0}/data' ORVANTA_MARKETPLACE_URL=http://127.0.0.1:1 ORVANTA_SMOKE_REPORT='{1}' "
      "ORVANTA_SMOKE_PAGE='{2}' NO_AT_BRIDGE=1 "
      "timeout -k 5 {5} xvfb-run -a -n {3} -s '-screen 0 1600x1000x24' '{4}' 2>&1",
      dir.path().string(), report.string(), page, display, program, limit, sanitizer);
  SmokeRun run;
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) run.log.append(buf, n);
  int st = ::pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(report);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = parse_json(text);
  if (parsed) run.report = *parsed;
  return run;
}

class WindowSmoke : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef ORVANTA_TEST_WINDOW
    GTEST_SKIP() << "this build has no window (ORVANTA_WITH_WINDOW off)";
#endif
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
  }
  test::TempDir dir;
};

TEST_F(WindowSmoke, PageCallsTheCoreThroughTheBridge) {
  SmokeRun run = run_window(dir, "bridge");
  ASSERT_EQ(run.status, 0) << run.log;
  const Json& page = run.report["page"];
  ASSERT_TRUE(page.is_object()) << dump_json(run.report) << "\n" << run.log;
  EXPECT_EQ(page["bridge"], "function");
  EXPECT_EQ(page["health"], Json({{"ok", {{"ok", true}, {"app", "Orvanta"}, {"version", "1.0.8"}}}}));
  EXPECT_EQ(page["unknown"], Json({{"rejected", "Command no_such_command not found"}}));
  EXPECT_EQ(page["savePdf"], Json({{"rejected", "Le fichier doit avoir l'extension .pdf"}}));
  EXPECT_EQ(page["shellUnknown"], Json({{"rejected", "Opération du shell inconnue : plugin:nope|x"}}));
  EXPECT_EQ(page["afterClick"], Json({{"ok", {{"databaseReady", true}, {"databaseError", nullptr}}}}));
  EXPECT_EQ(page["storage"], "kept");
  EXPECT_EQ(page["inlineScriptRan"], false) << "the page's policy lets inline scripts run";
  EXPECT_EQ(page["forged"], Json({{"error", "Appel refusé : il ne vient pas de la page de l'application."}}));
  // Nothing listens on the feed's port: the check fails with a text (or, without an update key
  // in this build, says updates are off), after running on a worker thread.
  ASSERT_TRUE(page["updateCheck"].contains("rejected")) << page["updateCheck"];
  EXPECT_TRUE(page["updateCheck"]["rejected"].is_string());
  // The target="_blank" link went to the system's handler, not into the window.
  EXPECT_EQ(run.report["opened"], Json::array({"https://example.com/smoke"}));

  // The page's confirm() and the shell's confirmation were native boxes, answered "OK"; the save
  // dialog proposed the page's name and its answer went on to save_pdf.
  EXPECT_EQ(page["pageConfirm"], true);
  EXPECT_EQ(page["shellConfirm"], Json({{"ok", true}}));
  const std::string pdf = (dir.path() / "data" / "FAC-000001.pdf").string();
  EXPECT_EQ(page["saveDialog"], Json({{"ok", pdf}}));
  EXPECT_EQ(page["saved"], Json({{"ok", nullptr}}));
  std::ifstream saved(pdf, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>()), "%PDF");
  EXPECT_EQ(run.report["dialogs"], Json::array({"Confirmer l'essai ?", "Continuer l'essai ?", "save:FAC-000001.pdf"}));

  EXPECT_EQ(run.report["calls"], Json::array({"health_check", "no_such_command", "save_pdf", "plugin:nope|x",
                                              "plugin:opener|open", "get_startup_status", "plugin:updater|check",
                                              "plugin:dialog|confirm", "plugin:dialog|save", "save_pdf"}));
  EXPECT_EQ(run.report["windowTitle"], "MiravexBelvano");
  // The three images of icons/, read from the program itself.
  EXPECT_EQ(run.report["windowIcons"],
            Json::array({Json::array({32, 32}), Json::array({128, 128}), Json::array({256, 256})}));
  EXPECT_EQ(run.report["windowSize"],
            Json::array({1280, 820}));  // restored size; Xvfb has no window manager to maximise it
  EXPECT_EQ(run.report["uri"], "orvanta://app/__smoke__/index.html");
  EXPECT_EQ(run.report["restarted"], false);
}

TEST_F(WindowSmoke, RestartStartsTheProgramAgain) {
  SmokeRun run = run_window(dir, "restart");
  ASSERT_EQ(run.status, 0) << run.log;
  // The report comes from the process that the page's restart started.
  EXPECT_EQ(run.report["restarted"], true) << dump_json(run.report);
  EXPECT_EQ(run.report["page"]["health"], Json({{"ok", {{"ok", true}, {"app", "Orvanta"}, {"version", "1.0.8"}}}}));
}

// The window's own door: a counter sale sent while a backup copies the file is answered first. The
// smoke run holds the copy at its start until the sale has reached the page (8 s at most), so a
// sale that waits for the backup, on the writer or on the main thread, comes after it.
TEST_F(WindowSmoke, ASaleSentDuringABackupIsAnsweredBeforeTheBackupEnds) {
  SmokeRun run = run_window(dir, "sale");
  ASSERT_EQ(run.status, 0) << run.log;
  const Json& page = run.report["page"];
  ASSERT_TRUE(page.is_object()) << dump_json(run.report) << "\n" << run.log;
  EXPECT_EQ(page["copySeen"], true) << "the page never saw the copy under way";
  EXPECT_EQ(page["order"], Json::array({"sale", "backup"})) << dump_json(run.report);
  EXPECT_EQ(run.report["backupCopyReleasedBy"], "vente");
  EXPECT_EQ(page["backup"], "ok");
  EXPECT_EQ(page["sale"], 1000);
  EXPECT_EQ(page["sales"], 1);
  int copies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "data")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("orvanta-backup-") && name.ends_with(".db")) ++copies;
  }
  EXPECT_EQ(copies, 1);
}

TEST_F(WindowSmoke, TheRealPageDrawsAndAsksForTheStartupStatus) {
  if (!shell::AssetTable(shell::embedded_assets()).has_page()) GTEST_SKIP() << "built without ui/dist";
  SmokeRun run = run_window(dir, "app");
  ASSERT_EQ(run.status, 0) << run.log;
  // At the root of the app's origin, where the front end's routes start (its dashboard is "/"),
  // or already sent from there to the sign-in of this fresh shop when the page drew quickly.
  const std::string uri = run.report.value("uri", "");
  EXPECT_TRUE(uri == "orvanta://app/" || uri == "orvanta://app/login") << uri;
  EXPECT_FALSE(run.report.value("text", "").empty()) << dump_json(run.report);
  ASSERT_TRUE(run.report["calls"].is_array());
  ASSERT_FALSE(run.report["calls"].empty());
  EXPECT_EQ(run.report["calls"][0], "get_startup_status");
}

}  // namespace
}  // namespace orv
