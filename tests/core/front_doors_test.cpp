// The program's command-line and HTTP front doors, driven from outside as a script or the
// browser would: `orvanta call` prints one line and sets its exit status; serve mode answers only
// calls that carry its token.
#include <array>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/command_table.h"
#include "shell/serve.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

struct ProgramRun {
  std::string out;
  int status;
};

ProgramRun run_program(const std::string& args) {
  const char* bin = std::getenv("ORVANTA_BIN");
  if (bin == nullptr) bin = "./orvanta";
  std::string cmd = fmt::format("'{}' {} 2>/dev/null", bin, args);
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(CallFrontDoor, PrintsOneLineAndExitStatus) {
  test::TempDir dir;
  std::string dd = fmt::format("--data-dir '{}'", dir.path().string());
  ProgramRun ok = run_program("call " + dd + " health_check");
  EXPECT_EQ(ok.out, "{\"ok\":{\"ok\":true,\"app\":\"Orvanta\",\"version\":\"1.0.8\"}}\n");
  EXPECT_EQ(ok.status, 0);

  ProgramRun unknown = run_program("call " + dd + " Health_check '{}'");
  EXPECT_EQ(unknown.out, "{\"error\":\"Command Health_check not found\"}\n");
  EXPECT_EQ(unknown.status, 1);

  EXPECT_EQ(run_program("call").status, 2);
  EXPECT_EQ(run_program("call " + dd + " health_check '{not json'").status, 2);
  EXPECT_EQ(run_program("frobnicate").status, 2);
}

class ServeFrontDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ServeHandlers h;
    h.call = [this](std::string_view name, const Json* args) {
      ++calls;
      return run_call_text(app, name, args);
    };
    h.asset = [](std::string_view path) -> std::optional<shell::StaticFile> {
      if (path == "/index.html") return shell::StaticFile{"<html>page</html>", "text/html; charset=utf-8"};
      return std::nullopt;
    };
    h.content_security_policy = "default-src 'self'";
    server = std::make_unique<shell::ServeServer>(std::move(h));
    std::string why;
    ASSERT_TRUE(server->bind(0, &why)) << why;
    server->listen_in_background();
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }
  void TearDown() override { server->stop(); }

  AppState app;
  int calls = 0;
  std::unique_ptr<shell::ServeServer> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(ServeFrontDoor, CallsNeedTheProcessToken) {
  EXPECT_EQ(server->address(), fmt::format("http://127.0.0.1:{}/?token={}", server->port(), server->token()));
  EXPECT_EQ(server->token().size(), 32u);

  auto none = client->Post("/ipc/health_check", "{}", "application/json");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 403);
  auto wrong = client->Post("/ipc/health_check", httplib::Headers{{"X-Orvanta-Token", "0123"}}, "{}", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  EXPECT_EQ(calls, 0);

  httplib::Headers auth{{"X-Orvanta-Token", server->token()}};
  auto good = client->Post("/ipc/health_check", auth, "{}", "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(good->body, R"({"ok":{"ok":true,"app":"Orvanta","version":"1.0.8"}})");

  auto unknown = client->Post("/ipc/Health_check", auth, "", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, R"({"error":"Command Health_check not found"})");
  auto raw = client->Post("/ipc/health_check", auth, "\x01\x02", "application/octet-stream");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body, R"({"ok":{"ok":true,"app":"Orvanta","version":"1.0.8"}})");
  EXPECT_EQ(calls, 3);

  auto bad = client->Post("/ipc/health_check", auth, "{oops", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(ServeFrontDoor, ServesThePageWithItsPolicy) {
  auto page = client->Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<html>page</html>");
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'self'");
  auto route = client->Get("/clients");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->body, "<html>page</html>");
  auto missing = client->Get("/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

}  // namespace
}  // namespace orv
