// Serve mode's restart as the browser asks for it after a staged restore: the answer first, then
// the same process starts `serve` again on the same address and token, the restore switched in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"
#include "support/app_fixture.h"
#include "support/serve_process.h"
#include "shell/restart.h"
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

// Another program, of another local account when the test may take one, trying again and again
// to listen on 127.0.0.1:PORT. On the pipe, at its end: how many times it tried, and how many
// times it got the port.
struct PortRacer {
  pid_t pid = -1;
  int report = -1;

  explicit PortRacer(int port) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      if (::getuid() == 0) {
        if (const passwd* nobody = ::getpwnam("nobody")) {
          if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(3);
        }
      }
      static volatile sig_atomic_t stop = 0;
      ::signal(SIGTERM, [](int) { stop = 1; });
      long tries = 0, taken = 0;
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!stop && std::chrono::steady_clock::now() < until) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ++tries;
        // As any program would, so that the server's closed connections do not keep it off.
        const int yes = 1;
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0)
          ++taken;
        if (fd >= 0) ::close(fd);
      }
      const std::string line = std::to_string(tries) + " " + std::to_string(taken) + "\n";
      if (::write(fds[1], line.data(), line.size()) < 0) ::_exit(4);
      ::_exit(0);
    }
    ::close(fds[1]);
    report = fds[0];
  }

  // Stops it: {tries, times it got the port}.
  std::pair<long, long> result() {
    ::kill(pid, SIGTERM);
    std::string line;
    char c;
    while (::read(report, &c, 1) == 1 && c != '\n') line += c;
    ::close(report);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const size_t space = line.find(' ');
    if (space == std::string::npos) return {0, -1};
    return {std::stol(line.substr(0, space)), std::stol(line.substr(space + 1))};
  }
};

// The restart in place hands its listening socket to the new start: at no moment is the port
// free for another account to take, and the page's polls (which carry the token) are never read by
// anyone but the shop's own server.
TEST(ServeRestart, TheHandedOverPortIsNeverFreeForAnotherAccount) {
  test::TempDir dir;
  test::ServeProcess serve(dir.path() / "data");
  ASSERT_TRUE(serve.running()) << serve.why();
  ASSERT_TRUE(serve.call("create_client", new_client("Avant le redémarrage")).contains("ok"));
  for (int round = 0; round < 3; ++round) {
    PortRacer racer(serve.port());
    ASSERT_GT(racer.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(serve.call("plugin:process|restart", Json::object()), Json({{"ok", nullptr}}));
    Json listed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      listed = serve.call("list_clients", Json::object());
    } while (!listed.contains("ok") && std::chrono::steady_clock::now() < deadline);
    const auto [tries, taken] = racer.result();
    ASSERT_TRUE(listed.contains("ok")) << dump_json(listed);
    EXPECT_EQ(client_names(listed), std::vector<std::string>{"Avant le redémarrage"});
    EXPECT_GT(tries, 10) << "the racer did not run";
    EXPECT_EQ(taken, 0) << "another program listened on the port " << taken << " times in " << tries << " tries";
  }
}

// A start that cannot begin (here the system refuses an argument beyond its limit) leaves the
// listening socket open, kept from later programs again, and the process serving on it.
TEST(ServeRestart, AStartThatFailsLeavesTheSocketServing) {
  char program[] = "orvanta";
  char* argv[] = {program, nullptr};
  remember_command_line(1, argv);
  ServeHandlers h;
  h.call = [](std::string_view, const Json*) { return std::string(R"({"ok":1})"); };
  const std::string token(32, 'b');
  ServeServer s(std::move(h), token);
  std::string why;
  ASSERT_TRUE(s.bind(0, &why)) << why;
  s.listen_in_background();
  const int fd = s.listening_socket();
  ASSERT_GT(fd, 2);
  s.hand_over_after_answer([] {});
  auto failed = restart_serve(fd, s.port(), token, std::string(200000, 'd'));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Redémarrage impossible : ")) << failed.error();
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(take_handed_over_token(), std::nullopt);
  EXPECT_EQ(take_handed_over_socket(), std::nullopt);
  s.resume_after_failed_hand_over();
  httplib::Client client("127.0.0.1", s.port());
  auto res = client.Post("/ipc/health_check", httplib::Headers{{"X-Orvanta-Token", token}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":1})");
  s.stop();
}

// A number handed over that names no listening socket of 127.0.0.1 is not taken.
TEST(ServeRestart, OnlyAListeningLoopbackSocketIsTakenOver) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  for (const std::string& value : {std::to_string(pair[0]), std::string("1"), std::string("x7"), std::string("99999")}) {
    ::setenv("ORVANTA_SERVE_RESTART_SOCKET", value.c_str(), 1);
    EXPECT_EQ(take_handed_over_socket(), std::nullopt) << value;
    EXPECT_EQ(std::getenv("ORVANTA_SERVE_RESTART_SOCKET"), nullptr);
  }
  ::close(pair[0]);
  ::close(pair[1]);
  ServeServer s(ServeHandlers{});
  std::string why;
  ASSERT_TRUE(s.bind(0, &why)) << why;
  const std::string number = std::to_string(s.listening_socket());
  ::setenv("ORVANTA_SERVE_RESTART_SOCKET", number.c_str(), 1);
  EXPECT_EQ(take_handed_over_socket(), s.listening_socket());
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
