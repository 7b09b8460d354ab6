// The real program under many callers at once, in a random mix drawn from a printed seed, on a
// shop of 15 000 products (a `list_items` answer of about 17 MB, a few hundred milliseconds to
// make): the page's loads and health_check polls, a script with the token sending bursts of
// twelve `list_items` at once, a script holding 300 connections (more than the server keeps)
// each with two pipelined `get_stock_page` calls, readers that never read their answers, idle
// connections, and restarts in place. Meanwhile the till makes a counter sale every few hundred
// milliseconds.
//
// The bounds: half the sales away from restarts are answered within 250 ms and every one within
// 2.5 s (a loaded machine may hold one back for a moment), and a page round (the page, its file,
// health_check) within 2 s, except across a restart in place, when both may wait for the new start (10 s) or be
// turned away by it; nothing else may turn them away. Twelve reads of this shop queued before the
// sale on one thread take several seconds, well beyond both of the sale's bounds, and a caller holding
// every connection with calls in flight, none kept for others, leaves no room for the page. Every
// sale answered ok is recorded once, and the program is the same process at the end. About 15 s;
// all traffic stays on 127.0.0.1.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"
#include "db/db_state.h"
#include "shell/loopback.h"
#include "support/app_fixture.h"
#include "support/catalog_shop.h"
#include "support/serve_process.h"

namespace orv::shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kProducts = 15000;
constexpr auto kSaleBound = 2500ms;
constexpr double kSaleMedianMs = 250;
constexpr auto kPageBound = 2s;
constexpr auto kAcrossRestartBound = 10s;
constexpr auto kRunFor = 10s;
constexpr const char* kHandingOver = "Redémarrage d'Orvanta en cours.";

using test::connect_loopback;

Json post(httplib::Client& c, const std::string& token, const std::string& name, const Json& args) {
  auto r = c.Post("/ipc/" + name, httplib::Headers{{"X-Orvanta-Token", token}}, dump_json(args), "application/json");
  if (!r) return Json{{"error", "no reply"}};
  auto parsed = parse_json(r->body);
  return parsed ? *parsed : Json{{"error", r->body}};
}

std::string call_head(const std::string& name, const std::string& token, const std::string& body) {
  return fmt::format(
      "POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvanta-Token: {}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      name, token, body.size(), body);
}

// One exchange of the till or of the page, as seen by its caller.
struct Round {
  Clock::time_point asked, answered;
  bool ok = false;
  std::string what;  // the answer when not ok
};

// The script that shuts the door: up to `count` connections, each keeping two calls in flight
// (pipelined: one more is sent as soon as one is answered, after a pause when it was turned
// away), until `until` or `done`. Connections the server closes are opened again, a few at a time.
void hold_the_door(int port, const std::string& token, size_t count, Clock::time_point until,
                   const std::atomic<bool>& done) {
  const std::string one = call_head("get_stock_page", token, R"({"search":"a","limit":50,"offset":0})");
  struct Held {
    int fd = -1;
    std::string got;
    int in_flight = 0;
    Clock::time_point next_send;
  };
  std::vector<Held> held(count);
  auto close_it = [](Held& h) {
    ::close(h.fd);
    h.fd = -1;
  };
  auto open = [&](Held& h) {
    h = Held{};
    h.fd = connect_loopback(port);
    if (h.fd < 0) return;
    ::fcntl(h.fd, F_SETFL, ::fcntl(h.fd, F_GETFL) | O_NONBLOCK);
    h.next_send = Clock::now();
  };
  for (Held& h : held) open(h);
  std::vector<pollfd> watched(count);
  while (Clock::now() < until && !done) {
    int reopened = 0;
    for (size_t i = 0; i < count; ++i) {
      Held& h = held[i];
      if (h.fd < 0 && reopened++ < 8) open(h);
      while (h.fd >= 0 && h.in_flight < 2 && h.next_send <= Clock::now()) {
        if (::send(h.fd, one.data(), one.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(one.size())) close_it(h);
        else ++h.in_flight;
      }
      watched[i] = pollfd{h.fd, POLLIN, 0};
    }
    ::poll(watched.data(), watched.size(), 5);
    for (size_t i = 0; i < count; ++i) {
      Held& h = held[i];
      if (h.fd < 0 || watched[i].revents == 0) continue;
      char buf[16384];
      ssize_t n;
      while ((n = ::recv(h.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) h.got.append(buf, static_cast<size_t>(n));
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        close_it(h);
        continue;
      }
      // Whole answers: a head with its Content-Length, then as many bytes of body.
      for (;;) {
        const size_t end = h.got.find("\r\n\r\n");
        if (end == std::string::npos) break;
        const size_t at = h.got.find("Content-Length: ");
        if (at == std::string::npos || at > end) break;
        const size_t length = std::stoul(h.got.substr(at + 16));
        if (h.got.size() < end + 4 + length) break;
        if (h.got.starts_with("HTTP/1.1 503")) h.next_send = Clock::now() + 200ms;
        h.got.erase(0, end + 4 + length);
        --h.in_flight;
      }
    }
  }
  for (Held& h : held)
    if (h.fd >= 0) ::close(h.fd);
}

TEST(ServeRandom, ACounterSaleIsAnsweredInBoundUnderManyCallersAndRestarts) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(fmt::format("seed {}", seed));
  test::TempDir dir;
  int64_t item_id = 0;
  {
    test::TestApp shop(dir.path() / "data");
    auto conn = shop.state().db->lock();
    ASSERT_TRUE(conn);
    auto filled = test::fill_catalog_shop(**conn, kProducts);
    ASSERT_TRUE(filled) << filled.error();
    // Enough stock in the till's warehouse for every sale of the run.
    ASSERT_TRUE((*conn)->exec("UPDATE stock_items SET quantity = 100000 WHERE warehouse_id = 1"));
    auto first_item = (*conn)->query_value<int64_t>("SELECT min(id) FROM items");
    ASSERT_TRUE(first_item);
    item_id = *first_item;
  }
  test::ServeProcess serve(dir.path() / "data");
  ASSERT_TRUE(serve.running()) << serve.why();
  const pid_t pid = serve.pid();
  const int port = serve.port();
  const std::string token = serve.token();
  const Json cashier = serve.call("get_pos_cashier_user", Json::object())["ok"];
  const Json opened = serve.call("open_cashier_session",
                                 Json{{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}});
  ASSERT_TRUE(opened.contains("ok")) << dump_json(opened);
  const Json sale{
      {"input",
       {{"sessionId", opened["ok"]["id"]},
        {"cashierUserId", cashier},
        {"clientId", nullptr},
        {"lines", Json::array({Json{{"itemId", item_id},
                                    {"variantId", nullptr},
                                    {"sku", nullptr},
                                    {"quantity", 1},
                                    {"unitPriceHt", 100},
                                    {"taxRate", 0}}})},
        {"payment", {{"paymentMethod", "cash"}, {"amountReceived", 1000}, {"reference", nullptr}, {"notes", nullptr}}}}}};
  const Json first = serve.call("complete_pos_sale", sale);
  ASSERT_TRUE(first.contains("ok")) << dump_json(first);

  std::atomic<bool> done{false};
  std::mutex mu;  // guards the records below
  std::vector<std::pair<Clock::time_point, Clock::time_point>> restarts;
  std::vector<Round> pages;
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
    c.set_connection_timeout(15, 0);
    c.set_read_timeout(15, 0);
    Round round{Clock::now()};
    auto index = c.Get("/");
    auto file = c.Get("/index.html");
    const Json health = post(c, token, "health_check", Json::object());
    round.answered = Clock::now();
    round.ok = index && index->status == 200 && file && file->status == 200 && health.contains("ok");
    if (!round.ok)
      round.what = fmt::format("page {}, file {}, health_check {}", index ? std::to_string(index->status) : "no reply",
                               file ? std::to_string(file->status) : "no reply", dump_json(health));
    {
      std::lock_guard lock(mu);
      pages.push_back(round);
    }
    std::this_thread::sleep_for(300ms);
  });
  // A script with the token: bursts of twelve list_items at once, each on a connection of its
  // own, a pause between bursts; the answers are taken whole.
  caller(10, [&](std::mt19937& rng) {
    std::vector<std::thread> burst;
    for (int i = 0; i < 12; ++i)
      burst.emplace_back([&] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        c.Post("/ipc/list_items", httplib::Headers{{"X-Orvanta-Token", token}}, "{}", "application/json");
      });
    for (auto& t : burst) t.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + rng() % 700));
  });
  // The same script's other reads, one after another.
  caller(11, [&](std::mt19937& rng) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60, 0);
    static const char* const kReads[] = {"get_stock_page", "search_items", "list_documents", "list_clients",
                                         "get_dashboard_stats"};
    const char* name = kReads[rng() % 5];
    const std::string args = dump_json(Json{{"search", "a"}, {"limit", 50}, {"offset", 0}, {"docType", "invoice"}});
    c.Post(std::string("/ipc/") + name, httplib::Headers{{"X-Orvanta-Token", token}}, args, "application/json");
  });
  // A script that shuts the door if it can: 300 connections with calls in flight, those closed
  // opened again at once, for a few seconds at a time.
  caller(15, [&](std::mt19937& rng) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500 + rng() % 1500));
    if (!done) hold_the_door(port, token, 300, Clock::now() + std::chrono::milliseconds(2000 + rng() % 2000), done);
  });
  // Readers that never read: a long answer asked for, then the connection held a while and closed.
  for (unsigned i = 0; i < 2; ++i) {
    caller(20 + i, [&](std::mt19937& rng) {
      const int fd = connect_loopback(port, 4096);
      if (fd < 0) return std::this_thread::sleep_for(50ms);
      const std::string head = call_head("list_items", token, "{}");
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
  // Restarts in place, two or three in the run; each lasts until a new caller is answered again.
  caller(40, [&](std::mt19937& rng) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500 + rng() % 2500));
    if (done) return;
    const auto began = Clock::now();
    {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(30, 0);
      post(c, token, "plugin:process|restart", Json::object());
    }
    for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
      httplib::Client c("127.0.0.1", port);
      c.set_read_timeout(10, 0);
      if (post(c, token, "health_check", Json::object()).contains("ok")) break;
      std::this_thread::sleep_for(20ms);
    }
    std::lock_guard lock(mu);
    restarts.emplace_back(began, Clock::now());
  });

  // The till.
  std::vector<Round> sales;
  int sold = 1;
  for (const auto until = Clock::now() + kRunFor; Clock::now() < until;) {
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(30, 0);
    c.set_read_timeout(30, 0);
    Round round{Clock::now()};
    const Json answer = post(c, token, "complete_pos_sale", sale);
    round.answered = Clock::now();
    round.ok = answer.contains("ok");
    if (round.ok) ++sold;
    else round.what = answer.contains("error") ? answer["error"].dump() : dump_json(answer);
    sales.push_back(round);
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + sales.size() % 3 * 50));
  }
  done = true;
  for (auto& t : callers) t.join();

  // Each round against the bound; across a restart, the restart's bound, and only there may a round
  // be turned away (by the restart's own text, or cut off by it).
  auto across_restart = [&](const Round& r) {
    for (const auto& [began, ended] : restarts)
      if (r.asked <= ended && r.answered >= began) return true;
    return false;
  };
  auto check = [&](const char* who, const std::vector<Round>& rounds, Clock::duration bound) {
    std::vector<double> ms, away_from_restarts;
    int answered = 0;
    for (const Round& r : rounds) {
      const double took = std::chrono::duration<double, std::milli>(r.answered - r.asked).count();
      const bool restart = across_restart(r);
      ms.push_back(took);
      if (!restart) away_from_restarts.push_back(took);
      if (r.ok) {
        ++answered;
        EXPECT_LT(r.answered - r.asked, restart ? kAcrossRestartBound : bound)
            << who << " waited " << took << " ms" << (restart ? " across a restart" : "");
      } else {
        EXPECT_TRUE(restart) << who << " turned away outside a restart after " << took << " ms: " << r.what;
        if (who == std::string_view("sale")) {
          EXPECT_TRUE(r.what == fmt::format("\"{}\"", kHandingOver) || r.what == "\"no reply\"") << r.what;
        }
      }
    }
    std::sort(ms.begin(), ms.end());
    std::cout << fmt::format("{}: {} rounds, {} answered ok, median {:.0f} ms, longest {:.0f} ms, longest away from "
                             "restarts {:.0f} ms\n",
                             who, rounds.size(), answered, ms.empty() ? 0.0 : ms[ms.size() / 2],
                             ms.empty() ? 0.0 : ms.back(),
                             away_from_restarts.empty() ? 0.0 : *std::max_element(away_from_restarts.begin(),
                                                                                  away_from_restarts.end()));
    return answered;
  };
  std::cout << fmt::format("{} restarts\n", restarts.size());
  EXPECT_GE(check("sale", sales, kSaleBound), 10);
  std::vector<double> sales_away;
  for (const Round& r : sales)
    if (r.ok && !across_restart(r)) sales_away.push_back(std::chrono::duration<double, std::milli>(r.answered - r.asked).count());
  if (!sales_away.empty()) {  // none answered fails the count above
    std::nth_element(sales_away.begin(), sales_away.begin() + sales_away.size() / 2, sales_away.end());
    EXPECT_LT(sales_away[sales_away.size() / 2], kSaleMedianMs) << "the median answered sale away from restarts";
  }
  EXPECT_GE(check("page", pages, kPageBound), 10);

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
