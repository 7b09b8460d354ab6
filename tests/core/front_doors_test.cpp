// The program's command-line and HTTP front doors, driven from outside as a script or the
// browser would: `orvanta call` prints one line and sets its exit status; serve mode answers only
// calls that carry its token.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "app/command_table.h"
#include "db/connection.h"
#include "shell/serve.h"
#include "support/app_fixture.h"
#include "support/serve_process.h"

namespace orv {
namespace {

using test::program_file;
using test::ServeProcess;

// What one run of the program left behind: `out` holds standard output only, and `status` is the
// exit code, or -1 when the process did not end by exiting.
struct ProgramRun {
  std::string out;
  int status;
};

// Runs the program through the shell that `popen` starts. `args` is pasted in as raw shell text,
// so callers quote their own values and may add redirections. Standard error goes to `error_file`,
// which is truncated on each run, and so never mixes with `out`.
ProgramRun run_program(const std::string& args, const std::string& error_file = "/dev/null") {
  std::string cmd = fmt::format("'{}' {} 2>'{}'", program_file(), args, error_file);
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  while (size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  // Closing comes after the read loop has reached end of file; closing earlier could end a child
  // that is still writing with SIGPIPE and falsify its status.
  int status = ::pclose(p);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

TEST(CallFrontDoor, PrintsOneLineAndExitStatus) {
  test::TempDir dir;
  std::string dd = fmt::format("--data-dir '{}'", dir.path().string());
  ProgramRun ok = run_program("call " + dd + " health_check");
  EXPECT_EQ(ok.out, "{\"ok\":{\"ok\":true,\"app\":\"Orvanta\",\"version\":\"1.0.8\"}}\n");
  EXPECT_EQ(ok.status, 0);

  // The capital H matters: command names are matched by case. A command that answers with an error
  // still prints its JSON line on standard output, but exits with 1.
  ProgramRun unknown = run_program("call " + dd + " Health_check '{}'");
  EXPECT_EQ(unknown.out, "{\"error\":\"Command Health_check not found\"}\n");
  EXPECT_EQ(unknown.status, 1);

  // Status 2 marks a call that could not be started at all: no command name, arguments that are
  // not JSON, or an unknown subcommand. Status 1 is kept for a failure after that point.
  EXPECT_EQ(run_program("call").status, 2);
  EXPECT_EQ(run_program("call " + dd + " health_check '{not json'").status, 2);
  EXPECT_EQ(run_program("frobnicate").status, 2);
}

// Writes to `/dev/full` fail with ENOSPC, so the command itself succeeds and only delivering its
// answer fails. The redirection sits inside `args`, which leaves the pipe empty; the message is
// read back from the error file instead.
TEST(CallFrontDoor, AnAnswerThatCannotBeWrittenIsAFailure) {
  test::TempDir dir;
  const std::string errors = (dir.path() / "errors.txt").string();
  ProgramRun full =
      run_program(fmt::format("call --data-dir '{}' health_check >/dev/full", dir.path().string()), errors);
  EXPECT_EQ(full.status, 1);
  std::ifstream in(errors);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, ::testing::HasSubstr("écriture de la réponse impossible : No space left on device\n"));
}

// Runs a real server inside the test process and talks to it over loopback. `calls` counts how
// often the call handler is reached, which lets a test tell a request refused by the server from
// one answered by a command.
class ServeFrontDoor : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::ServeHandlers h;
    h.call = [this](std::string_view name, const Json* args) {
      ++calls;
      return run_call_text(app, name, args);
    };
    // Only `/index.html` exists here, so what happens for any other path is the server's own
    // decision.
    h.asset = [](std::string_view path, bool) -> std::optional<shell::StaticFile> {
      if (path == "/index.html") return shell::StaticFile{"<html>page</html>", "text/html; charset=utf-8"};
      return std::nullopt;
    };
    h.content_security_policy = "default-src 'self'";
    server = std::make_unique<shell::ServeServer>(std::move(h));
    std::string why;
    // Port 0 lets the system pick a free port, so the client can only be built after the bind,
    // once `port()` is known.
    ASSERT_TRUE(server->bind(0, &why)) << why;
    server->listen_in_background();
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
  }
  // Stops the server while `app` and `calls`, which its handler reaches through `this`, still
  // exist. It also runs when `SetUp` fails at the bind, which is fine because `server` is assigned
  // before that.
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
  // The result is false when no HTTP reply arrived at all, so it is asserted before each
  // dereference.
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 403);
  auto wrong =
      client->Post("/ipc/health_check", httplib::Headers{{"X-Orvanta-Token", "0123"}}, "{}", "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  // Still zero: both refusals happened before the handler was reached.
  EXPECT_EQ(calls, 0);

  httplib::Headers auth{{"X-Orvanta-Token", server->token()}};
  auto good = client->Post("/ipc/health_check", auth, "{}", "application/json");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->status, 200);
  EXPECT_EQ(good->body, R"({"ok":{"ok":true,"app":"Orvanta","version":"1.0.8"}})");

  auto unknown = client->Post("/ipc/Health_check", auth, "", "application/json");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->body, R"({"error":"Command Health_check not found"})");
  // These two bytes are not JSON, yet under `application/octet-stream` the command still runs and
  // answers. The same kind of broken body sent as `application/json` gets 400 below.
  auto raw = client->Post("/ipc/health_check", auth, "\x01\x02", "application/octet-stream");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body, R"({"ok":{"ok":true,"app":"Orvanta","version":"1.0.8"}})");
  // The accepted, the unknown and the raw request each reached the handler; an unknown name is
  // rejected by the command lookup, not by the server.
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
  // The asset handler has no `/clients`, yet the page comes back, so a front-end route can be
  // loaded directly. `/missing.js` gets 404 instead of the page. None of these requests carries
  // the token.
  auto route = client->Get("/clients");
  ASSERT_TRUE(route);
  EXPECT_EQ(route->body, "<html>page</html>");
  auto missing = client->Get("/missing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a database file directly, without starting the program. Ordering by id gives creation
// order, so callers can compare whole lists; a failed query yields an empty list.
std::vector<std::string> client_names(const std::filesystem::path& db_file) {
  auto conn = db::Connection::open(db_file);
  EXPECT_TRUE(conn) << conn.error();
  auto names = conn->query_all("SELECT contact_name FROM clients ORDER BY id",
                               [](const db::Row& r) { return r.get<std::string>(0); });
  EXPECT_TRUE(names) << names.error();
  return names.value_or(std::vector<std::string>{});
}

Json new_client(const std::string& name) { return Json{{"input", {{"contactName", name}}}}; }

TEST(SharedDataFolder, StagedRestoreWaitsUntilTheRunningInstanceHasStopped) {
  test::TempDir dir;
  const auto data = dir.path() / "data";
  // The backup to restore: a complete database of its own holding one client.
  {
    // The block ends this application before its database file is copied below.
    test::TestApp other(dir.path() / "other");
    other.ok("create_client", new_client("Client de la sauvegarde"));
  }

  ServeProcess serve(data);
  ASSERT_TRUE(serve.running()) << serve.why();
  ASSERT_TRUE(serve.call("create_client", new_client("Avant la restauration")).contains("ok"));
  // Putting a file under this name is what requests the restore. It appears only after the server
  // has started, so the running instance is already working on the old database.
  std::filesystem::copy_file(dir.path() / "other" / "orvanta.db", data / "orvanta.restore-pending.db");

  // A second process while the first still runs: the switch waits, the database works as it stands.
  const std::string dd = fmt::format("--data-dir '{}'", data.string());
  const auto log = dir.path() / "call.log";
  // The JSON is wrapped in single quotes for the shell, so the client name must not contain one.
  ProgramRun beside =
      run_program("call " + dd + " create_client '" + dump_json(new_client("Par un script")) + "'", log.string());
  EXPECT_EQ(beside.status, 0) << beside.out;
  EXPECT_THAT(read_file(log), ::testing::HasSubstr("[Orvanta] restauration préparée reportée : une autre instance "
                                                   "utilise le dossier de données\n"));
  EXPECT_TRUE(std::filesystem::exists(data / "orvanta.restore-pending.db"));

  // What the running instance confirms after that start must not end up in no file.
  ASSERT_TRUE(serve.call("create_client", new_client("Confirmé après")).contains("ok"));
  Json listed = serve.call("list_clients", Json::object());
  ASSERT_TRUE(listed.contains("ok")) << dump_json(listed);
  // The three are the client made before the request, the script's and the one just confirmed.
  // Both processes therefore still share the old database, and the backup's client is not in it.
  EXPECT_EQ(listed["ok"].size(), 3u);
  serve.stop();

  // Alone now: the restore is switched in, and the set-aside file holds everything confirmed.
  ProgramRun after = run_program("call " + dd + " list_clients '{}'", log.string());
  ASSERT_EQ(after.status, 0) << after.out;
  EXPECT_THAT(after.out, ::testing::HasSubstr("Client de la sauvegarde"));
  EXPECT_THAT(after.out, ::testing::Not(::testing::HasSubstr("Confirmé après")));
  EXPECT_FALSE(std::filesystem::exists(data / "orvanta.restore-pending.db"));
  std::vector<std::filesystem::path> set_aside;
  // The rest of the file name varies, so the directory is searched by prefix. Exactly one match
  // also shows that the postponed start set nothing aside.
  for (const auto& e : std::filesystem::directory_iterator(data)) {
    if (e.path().filename().string().starts_with("orvanta-before-restore-switch-")) set_aside.push_back(e.path());
  }
  ASSERT_EQ(set_aside.size(), 1u);
  // Includes the client confirmed after the postponed start, so a switch made too early, which
  // would have split the writes between two files, would show here.
  EXPECT_EQ(client_names(set_aside[0]),
            (std::vector<std::string>{"Avant la restauration", "Par un script", "Confirmé après"}));
}

// The plain case with no restore pending: a client written by a second process is visible to the
// server that was already running.
TEST(SharedDataFolder, SecondInstanceWorksBesideTheFirst) {
  test::TempDir dir;
  ServeProcess serve(dir.path());
  ASSERT_TRUE(serve.running()) << serve.why();
  ASSERT_TRUE(serve.call("create_client", new_client("Depuis la fenêtre")).contains("ok"));
  const std::string dd = fmt::format("--data-dir '{}'", dir.path().string());
  ProgramRun beside = run_program("call " + dd + " create_client '" + dump_json(new_client("Depuis un script")) + "'");
  EXPECT_EQ(beside.status, 0) << beside.out;
  Json listed = serve.call("list_clients", Json::object());
  ASSERT_TRUE(listed.contains("ok")) << dump_json(listed);
  EXPECT_EQ(listed["ok"].size(), 2u);
}

// Callers such as curl send a body as a form unless told otherwise; the command still reads it as
// JSON, and only a body beyond any real call is refused, with a text.
TEST(ServeCallBody, ReadAsJsonWhateverItsContentType) {
  shell::ServeHandlers h;
  // Answers with the length of `pad`, so the reply proves that the whole body was parsed. Without
  // arguments the length is 0.
  h.call = [](std::string_view, const Json* args) {
    return dump_json(Json{{"ok", Json{{"length", args ? (*args)["pad"].get<std::string>().size() : 0}}}});
  };
  shell::ServeServer server(std::move(h));
  std::string why;
  ASSERT_TRUE(server.bind(0, &why)) << why;
  server.listen_in_background();
  httplib::Client client("127.0.0.1", server.port());
  // The 64 MiB body takes a while on a busy machine; the library's 5 s default is not a limit of ours.
  client.set_read_timeout(120, 0);
  client.set_write_timeout(120, 0);
  httplib::Headers auth{{"X-Orvanta-Token", server.token()}};

  // 1 << 20 is 1048576, the length expected back. It is far above the 8192 bytes that httplib
  // allows a url-encoded form by default, so that limit must not apply here.
  const std::string one_mib = dump_json(Json{{"pad", std::string(size_t{1} << 20, 'x')}});
  for (const char* type : {"application/x-www-form-urlencoded", "text/plain", "application/json"}) {
    auto reply = client.Post("/ipc/anything", auth, one_mib, type);
    ASSERT_TRUE(reply) << type;
    EXPECT_EQ(reply->status, 200) << type;
    EXPECT_EQ(reply->body, R"({"ok":{"length":1048576}})") << type;
  }

  // A multipart body is framed by boundary lines and is not JSON, so it is refused as invalid
  // JSON.
  auto multipart = client.Post(
      "/ipc/anything", auth, httplib::MultipartFormDataItems{httplib::MultipartFormData{"pad", "x", "", "text/plain"}});
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 400);
  EXPECT_TRUE(multipart->body.starts_with(R"({"error":"Corps JSON invalide)")) << multipart->body;

  // 64 << 20 is 67108864 bytes; one more is just past the limit, so the size check and not the
  // JSON parser must answer.
  const std::string too_large((size_t{64} << 20) + 1, ' ');
  auto refused = client.Post("/ipc/anything", auth, too_large, "application/x-www-form-urlencoded");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
  EXPECT_EQ(refused->body, R"({"error":"Requête trop volumineuse : le corps dépasse 64 Mio."})");

  // The connection is still usable after a refusal.
  auto after = client.Post("/ipc/anything", auth, R"({"pad":"abc"})", "application/json");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, R"({"ok":{"length":3}})");
  server.stop();
}

}  // namespace
}  // namespace orv
