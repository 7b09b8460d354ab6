// Serve mode's calls against the program's own command table: those that use the database run one
// at a time, and a call that never touches it is answered while a long read is in flight, however
// many others wait for their turn behind it.
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/command_table.h"
#include "core/json.h"
#include "shell/serve.h"
#include "support/app_fixture.h"

namespace orv::shell {
namespace {

using namespace std::chrono_literals;

TEST(ServeCalls, OnlyCallsThatNeverTouchTheDatabaseOrWaitOnTheMarketplaceRunBeside) {
  const std::pair<const char*, bool> cases[] = {
      {"health_check", true},  {"get_startup_status", true}, {"print_html", true},   {"save_pdf", true},
      {"sync_now", true},      {"get_sync_status", true},    {"no_such_command", true},
      {"list_items", false},   {"get_stock", false},         {"create_item", false}, {"login", false},
      {"list_documents", false}, {"list_sync_queue", false},
      // Long work that reads on a connection of its own and takes the writer's only for its steps.
      {"backup_database", true}, {"run_data_health_check", true}, {"restore_database", true},
      {"inspect_backup_computer", true},
  };
  for (const auto& [name, beside] : cases) EXPECT_EQ(runs_beside_other_calls(name), beside) << name;
}

TEST(ServeCalls, AHealthCheckIsAnsweredWhileLongReadsWaitForTheDatabase) {
  test::TestApp program;
  AppState& app = program.state();

  // `list_items` stands for a long read: it holds its turn until the test lets it go.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> first_started;
  std::atomic<bool> started{false};
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  ServeHandlers h;
  h.call = [&](std::string_view name, const Json* args) {
    const bool database = !runs_beside_other_calls(name);
    if (database) {
      const int now = ++inside;
      for (int seen = most_inside; now > seen && !most_inside.compare_exchange_weak(seen, now);) {
      }
    }
    if (name == "list_items") {
      if (!started.exchange(true)) first_started.set_value();
      released.wait_for(30s);
    }
    std::string answer = run_call_text(app, name, args);
    if (database) --inside;
    return answer;
  };
  h.runs_apart = runs_beside_other_calls;
  ServeServer server(std::move(h));
  std::string why;
  ASSERT_TRUE(server.bind(0, &why)) << why;
  server.listen_in_background();
  const httplib::Headers headers{{"X-Orvanta-Token", server.token()}};

  // More long reads than the server has workers.
  constexpr int kReads = 12;
  std::atomic<int> reads_done{0};
  std::vector<std::thread> readers;
  std::vector<std::string> read_answers(kReads);
  for (int i = 0; i < kReads; ++i) {
    readers.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", server.port());
      client.set_read_timeout(60, 0);
      auto reply = client.Post("/ipc/list_items", headers, "{}", "application/json");
      if (reply) read_answers[i] = reply->body;
      ++reads_done;
    });
  }
  const bool reading = first_started.get_future().wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(reading) << "no long read began";
  std::this_thread::sleep_for(300ms);  // the other reads reach the server and queue

  // Asked while the reads wait; whatever it finds, the reads are let go after it.
  auto ask_meanwhile = [&] {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(5, 0);
    for (const char* name : {"health_check", "get_startup_status"}) {
      const auto asked = std::chrono::steady_clock::now();
      auto reply = client.Post(fmt::format("/ipc/{}", name), headers, "{}", "application/json");
      const auto took = std::chrono::steady_clock::now() - asked;
      ASSERT_TRUE(reply) << name << " did not answer while the reads were in flight";
      EXPECT_EQ(reply->status, 200);
      auto body = parse_json(reply->body);
      ASSERT_TRUE(body) << reply->body;
      ASSERT_TRUE(body->contains("ok")) << reply->body;
      if (std::string_view(name) == "health_check") {
        EXPECT_EQ(body->at("ok").at("app"), "Orvanta");
      }
      EXPECT_LT(took, 3s) << name;
    }
    EXPECT_EQ(reads_done, 0) << "the long reads were not in flight";
  };
  if (reading) ask_meanwhile();

  release.set_value();
  for (auto& t : readers) t.join();
  for (const std::string& answer : read_answers) EXPECT_EQ(answer, R"({"ok":[]})");
  EXPECT_EQ(most_inside, 1) << "calls on the database ran side by side";
  server.stop();
}

}  // namespace
}  // namespace orv::shell
