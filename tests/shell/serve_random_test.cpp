// The real program under many callers at once, in a random mix drawn from a printed seed: the
// page's loads and health_check polls, a script with the token running long reads, readers that
// never read their answers, idle connections, and restarts in place. Meanwhile the till makes a
// counter sale every few hundred milliseconds: each one answered is answered within 5 s (the
// bound, on a loaded two-core machine), every one answered ok is recorded once, and the program
// is the same process at the end. About 12 s; all traffic stays on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"
#include "support/app_fixture.h"
#include "shell/loopback.h"
#include "support/serve_process.h"

namespace orv::shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSaleBound = 5s;
constexpr auto kRunFor = 12s;

using test::connect_loopback;

Json post(httplib::Client& c, const std::string& token, const std::string& name, const Json& args) {
  auto r = c.Post("/ipc/" + name, httplib::Headers{{"X-Orvanta-Token", token}}, dump_json(args), "application/json");
  if (!r) return Json{{"error", "no reply"}};
  auto parsed = parse_json(r->body);
  return parsed ? *parsed : Json{{"error", r->body}};
}

TEST(ServeRandom, ACounterSaleIsAnsweredInBoundUnderManyCallersAndRestarts) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  test::TempDir dir;
  test::ServeProcess serve(dir.path() / "data");
  ASSERT_TRUE(serve.running()) << serve.why();
  const pid_t pid = serve.pid();
  const int port = serve.port();
  const std::string token = serve.token();
  for (const char* step : {"seed_demo_data", "seed_demo_stock"})
    ASSERT_TRUE(serve.call(step, Json::object()).contains("ok")) << step;
  const Json cashier = serve.call("get_pos_cashier_user", Json::object())["ok"];
  const Json opened = serve.call("open_cashier_session",
                                 Json{{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}});
  ASSERT_TRUE(opened.contains("ok")) << dump_json(opened);
  const Json items = serve.call("list_items", Json::object());
  ASSERT_TRUE(items.contains("ok") && !items["ok"].empty()) << dump_json(items).substr(0, 300);
  const Json sale{
      {"input",
       {{"sessionId", opened["ok"]["id"]},
        {"cashierUserId", cashier},
        {"clientId", nullptr},
        {"lines", Json::array({Json{{"itemId", items["ok"][0]["id"]},
                                    {"variantId", nullptr},
                                    {"sku", nullptr},
                                    {"quantity", 1},
                                    {"unitPriceHt", 100},
                                    {"taxRate", 0}}})},
        {"payment", {{"paymentMethod", "cash"}, {"amountReceived", 1000}, {"reference", nullptr}, {"notes", nullptr}}}}}};
  const Json first = serve.call("complete_pos_sale", sale);
  ASSERT_TRUE(first.contains("ok")) << dump_json(first);

  std::atomic<bool> done{false};
  std::vector<std::thread> callers;
  auto caller = [&](unsigned salt, auto body) {
    callers.emplace_back([&, salt, body] {
      std::mt19937 rng(seed ^ salt);
      while (!done) body(rng);
    });
  };
  // The page: its files without the token, then a health_check with it, every 300 ms.
  caller(1, [&](std::mt19937&) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    c.Get("/");
    c.Get("/index.html");
    post(c, token, "health_check", Json::object());
    std::this_thread::sleep_for(300ms);
  });
  // A script with the token: long reads one after another, on three connections.
  for (unsigned i = 0; i < 3; ++i) {
    caller(10 + i, [&](std::mt19937& rng) {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(20, 0);
      static const char* const kReads[] = {"list_items", "get_stock_page", "search_items", "list_documents",
                                           "list_clients"};
      const char* name = kReads[rng() % 5];
      post(c, token, name, Json{{"search", "a"}, {"limit", 50}, {"offset", 0}, {"docType", "invoice"}});
    });
  }
  // Readers that never read: a long answer asked for, then the connection held a while and closed.
  for (unsigned i = 0; i < 4; ++i) {
    caller(20 + i, [&](std::mt19937& rng) {
      const int fd = connect_loopback(port, 4096);
      if (fd < 0) return std::this_thread::sleep_for(50ms);
      const std::string body = "{}";
      const std::string head = fmt::format(
          "POST /ipc/list_items HTTP/1.1\r\nHost: x\r\nX-Orvanta-Token: {}\r\nContent-Type: application/json\r\n"
          "Content-Length: {}\r\n\r\n{}",
          token, body.size(), body);
      [[maybe_unused]] ssize_t sent = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(200 + rng() % 2000));
      ::close(fd);
    });
  }
  // Connections that send nothing, forty at a time.
  caller(30, [&](std::mt19937& rng) {
    std::vector<int> idle;
    for (int i = 0; i < 40; ++i)
      if (const int fd = connect_loopback(port, 0); fd >= 0) idle.push_back(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 1500));
    for (int fd : idle) ::close(fd);
  });
  // Restarts in place, two or three in the run.
  caller(40, [&](std::mt19937& rng) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500 + rng() % 2500));
    if (done) return;
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    post(c, token, "plugin:process|restart", Json::object());
  });

  // The till.
  std::vector<double> took_ms;
  int sold = 1;
  int turned_away = 0;
  for (const auto until = Clock::now() + kRunFor; Clock::now() < until;) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    const auto asked = Clock::now();
    const Json answer = post(c, token, "complete_pos_sale", sale);
    const auto took = Clock::now() - asked;
    if (answer.contains("ok")) {
      ++sold;
      took_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
      EXPECT_LT(took, kSaleBound) << "a sale waited " << took_ms.back() << " ms";
    } else {
      // Only a restart in progress may turn the till away.
      ++turned_away;
      EXPECT_TRUE(answer["error"] == "Redémarrage d'Orvanta en cours." || answer["error"] == "no reply")
          << dump_json(answer);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + took_ms.size() % 3 * 50));
  }
  done = true;
  for (auto& t : callers) t.join();

  EXPECT_GE(took_ms.size(), 10u) << turned_away << " sales turned away";
  // Every sale answered ok is recorded once, across the restarts; the program is the same process.
  Json listed;
  for (auto until = Clock::now() + 30s; Clock::now() < until;) {
    listed = serve.call("list_pos_sales", Json{{"sessionId", opened["ok"]["id"]}});
    if (listed.contains("ok")) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(listed.contains("ok")) << dump_json(listed);
  EXPECT_EQ(static_cast<int>(listed["ok"].size()), sold);
  EXPECT_EQ(serve.pid(), pid);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);
}

}  // namespace
}  // namespace orv::shell
