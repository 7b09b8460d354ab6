// Serve mode's restart as the browser asks for it after a staged restore: the answer first, then
// the same process starts `serve` again on the same address and token, the restore switched in.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"
#include "support/app_fixture.h"
#include "support/serve_process.h"
#include "shell/serve.h"

namespace orv::shell {
namespace {

Json new_client(const std::string& name) { return Json{{"input", {{"contactName", name}}}}; }

std::vector<std::string> client_names(const Json& listed) {
  std::vector<std::string> names;
  for (const Json& c : listed["ok"]) names.push_back(c["contactName"].get<std::string>());
  return names;
}

TEST(ServeRestart, StartsAgainInPlaceOnTheSameAddressWithTheStagedRestoreSwitchedIn) {
  test::TempDir dir;
  const auto backups = dir.path() / "sauvegardes";
  std::filesystem::create_directories(backups);
  test::ServeProcess serve(dir.path() / "data");
  ASSERT_TRUE(serve.running()) << serve.why();
  const pid_t pid = serve.pid();

  ASSERT_TRUE(serve.call("create_client", new_client("Avant la sauvegarde")).contains("ok"));
  Json backup = serve.call("backup_database", Json{{"directory", backups.string()}});
  ASSERT_TRUE(backup.contains("ok")) << dump_json(backup);
  ASSERT_TRUE(serve.call("create_client", new_client("Après la sauvegarde")).contains("ok"));
  Json staged = serve.call("restore_database", Json{{"backupPath", backup["ok"]}});
  ASSERT_TRUE(staged.contains("ok")) << dump_json(staged);

  EXPECT_EQ(serve.call("plugin:process|restart", Json::object()), Json({{"ok", nullptr}}));

  // Until the new start answers: the connection refused, or the old process turning calls away.
  Json listed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    listed = serve.call("list_clients", Json::object());
    if (listed.contains("ok") || std::chrono::steady_clock::now() > deadline) break;
    if (listed["error"] != "no reply") {
      EXPECT_EQ(listed["error"], "Redémarrage d'Orvanta en cours.");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(listed.contains("ok")) << dump_json(listed);
  EXPECT_EQ(client_names(listed), std::vector<std::string>{"Avant la sauvegarde"});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "orvanta.restore-pending.db"));
  // Replaced in place: the same process, still running.
  EXPECT_EQ(serve.pid(), pid);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
  // And still a server of this data folder that takes changes.
  EXPECT_TRUE(serve.call("create_client", new_client("Après le redémarrage")).contains("ok"));
}

// What a browser cannot be given stays refused by the program itself, with a text saying why.
TEST(ServeRestart, TheRealServeRefusesTheUpdateInstallerAndTheDesktopDialogs) {
  test::TempDir dir;
  test::ServeProcess serve(dir.path());
  ASSERT_TRUE(serve.running()) << serve.why();
  EXPECT_EQ(serve.call("plugin:updater|download_and_install", Json::object()),
            Json({{"error", "L'installation des mises à jour n'est possible que depuis la fenêtre de l'application."}}));
  EXPECT_EQ(serve.call("plugin:dialog|save", Json{{"defaultPath", "FAC-2026-0001.pdf"}}),
            Json({{"error", "Les boîtes de dialogue ne sont disponibles que dans la fenêtre de l'application."}}));
  EXPECT_EQ(serve.call("plugin:opener|open", Json{{"path", "factures/FAC.pdf"}}),
            Json({{"error", "Ouverture refusée : le chemin doit être absolu."}}));
}

// The process being replaced: the restart's answer reaches the page whole, then the hand-over
// runs, and everything that arrives afterwards is turned away until the new start answers.
TEST(ServeRestart, AnswersFirstThenHandsOverAndTurnsTheRestAway) {
  ServeServer* server = nullptr;
  std::atomic<int> handed_over{0};
  std::atomic<int> calls{0};
  ServeHandlers h;
  h.call = [&calls](std::string_view, const Json*) {
    ++calls;
    return std::string(R"({"ok":1})");
  };
  h.asset = [](std::string_view, bool) { return std::optional<StaticFile>(StaticFile{"<html></html>", "text/html"}); };
  h.shell_operation = [&server, &handed_over](std::string_view, const Json&) {
    server->hand_over_after_answer([&handed_over] { ++handed_over; });
    return Json{{"ok", nullptr}};
  };
  const std::string token(32, 'a');
  ServeServer s(std::move(h), token);
  server = &s;
  std::string why;
  ASSERT_TRUE(s.bind(0, &why)) << why;
  s.listen_in_background();
  EXPECT_EQ(s.token(), token);
  EXPECT_EQ(s.address(), fmt::format("http://127.0.0.1:{}/?token={}", s.port(), token));

  httplib::Client client("127.0.0.1", s.port());
  const httplib::Headers with_token{{"X-Orvanta-Token", token}};
  auto before = client.Post("/ipc/health_check", with_token, "{}", "application/json");
  ASSERT_TRUE(before);
  EXPECT_EQ(before->body, R"({"ok":1})");

  auto restart = client.Post("/ipc/plugin:process|restart", with_token, "{}", "application/json");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->status, 200);
  EXPECT_EQ(restart->body, R"({"ok":null})");
  for (int i = 0; i < 200 && handed_over == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(handed_over, 1);

  auto call = client.Post("/ipc/health_check", with_token, "{}", "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 503);
  EXPECT_EQ(call->body, R"({"error":"Redémarrage d'Orvanta en cours."})");
  auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 503);
  auto wrong_token = client.Post("/ipc/health_check", httplib::Headers{{"X-Orvanta-Token", "x"}}, "{}", "application/json");
  ASSERT_TRUE(wrong_token);
  EXPECT_EQ(wrong_token->status, 403);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(handed_over, 1);
  s.stop();
}

}  // namespace
}  // namespace orv::shell
