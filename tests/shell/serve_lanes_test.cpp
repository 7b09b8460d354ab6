// Serve's share for every caller: reads on lanes of their own beside the writer, a bounded queue
// with room kept for the page and health_check, calls of callers that have gone left unrun, the
// answers held for readers bounded, and a page being read kept while idle connections crowd in.
// The commands are stand-ins that hold their turn as long as a test needs; all traffic stays on
// 127.0.0.1, bounded in time and bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/json.h"
#include "shell/loopback.h"
#include "shell/serve.h"

namespace orv::shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A gate the stand-in commands wait at until the test opens it (or a bound of time passes).
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait(std::chrono::seconds bound = 30s) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, bound, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

using test::connect_loopback;

std::string call_head(const std::string& name, const std::string& token, const std::string& body = "{}") {
  return fmt::format(
      "POST /ipc/{} HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvanta-Token: {}\r\nContent-Type: application/json\r\n"
      "Content-Length: {}\r\n\r\n{}",
      name, token, body.size(), body);
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// What is there to read now, without waiting.
std::string take_now(int fd) {
  std::string got;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

struct Server {
  explicit Server(ServeHandlers h) : server(std::move(h)) {
    std::string why;
    EXPECT_TRUE(server.bind(0, &why)) << why;
    server.listen_in_background();
    client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
    client->set_read_timeout(20, 0);
  }
  ~Server() { server.stop(); }
  httplib::Result post(const std::string& name, std::unique_ptr<httplib::Client>* own = nullptr) {
    httplib::Client& c = own ? **own : *client;
    return c.Post("/ipc/" + name, httplib::Headers{{"X-Orvanta-Token", server.token()}}, "{}", "application/json");
  }
  ServeServer server;
  std::unique_ptr<httplib::Client> client;
};

// A counter sale is answered while twelve long reads are in flight or waiting, and the header
// search's three reads run side by side.
TEST(ServeLanes, ASaleWaitsForNoReadAndTheSearchesRunSideBySide) {
  Gate lists;
  std::atomic<bool> first_list{true};
  std::atomic<int> lists_inside{0};
  std::atomic<int> searches_inside{0};
  std::atomic<int> most_searches{0};
  ServeHandlers h;
  h.reads = [](std::string_view name) { return name == "list_items" || name.starts_with("search_"); };
  h.open_reader = [&]() -> ServeHandlers::Reader {
    return [&](std::string_view name, const Json*) {
      if (name == "list_items") {
        if (first_list) return std::string(R"({"ok":[]})");
        ++lists_inside;
        lists.wait();
        return std::string(R"({"ok":[]})");
      }
      const int now = ++searches_inside;
      for (int seen = most_searches; now > seen && !most_searches.compare_exchange_weak(seen, now);) {
      }
      // Each search waits for the other two, a few seconds at most.
      for (auto until = Clock::now() + 5s; searches_inside < 3 && Clock::now() < until;)
        std::this_thread::sleep_for(5ms);
      return std::string(R"({"ok":"trouvé"})");
    };
  };
  h.call = [](std::string_view name, const Json*) {
    return std::string(name == "complete_pos_sale" ? R"({"ok":"vendu"})" : R"({"ok":null})");
  };
  Server s(std::move(h));

  std::vector<std::thread> searches;
  std::atomic<int> found{0};
  for (const char* name : {"search_items", "search_clients", "search_documents"}) {
    searches.emplace_back([&, name] {
      httplib::Client c("127.0.0.1", s.server.port());
      auto r = c.Post(std::string("/ipc/") + name, httplib::Headers{{"X-Orvanta-Token", s.server.token()}}, "{}",
                      "application/json");
      if (r && r->body == R"({"ok":"trouvé"})") ++found;
    });
  }
  for (auto& t : searches) t.join();
  EXPECT_EQ(found, 3);
  EXPECT_EQ(most_searches, 3) << "the searches ran one after another";

  // list_items has answered once since the start: its reads are counted from that answer and made
  // side by side (the first of a command runs alone).
  ASSERT_TRUE(s.post("list_items"));
  first_list = false;
  std::vector<std::thread> readers;
  std::atomic<int> listed{0};
  for (int i = 0; i < 12; ++i) {
    readers.emplace_back([&] {
      httplib::Client c("127.0.0.1", s.server.port());
      c.set_read_timeout(40, 0);
      auto r = c.Post("/ipc/list_items", httplib::Headers{{"X-Orvanta-Token", s.server.token()}}, "{}",
                      "application/json");
      if (r && r->body == R"({"ok":[]})") ++listed;
    });
  }
  for (auto until = Clock::now() + 10s; lists_inside < 4 && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(200ms);  // the other eight reach the server and wait
  const auto asked = Clock::now();
  auto sale = s.post("complete_pos_sale");
  const auto took = Clock::now() - asked;
  ASSERT_TRUE(sale);
  EXPECT_EQ(sale->body, R"({"ok":"vendu"})");
  EXPECT_LT(took, 2s);
  EXPECT_EQ(listed, 0) << "the reads were not in flight";
  lists.release();
  for (auto& t : readers) t.join();
  EXPECT_EQ(listed, 12);
}

// 256 connections of a caller with the token each send two calls that hold their turn: those
// beyond the queue's bound get 503 at once, and a page load and health_check still find room.
TEST(ServeLanes, TheQueueIsBoundedAndRoomIsKeptForThePageAndHealthCheck) {
  Gate held;
  ServeHandlers h;
  h.reads = [](std::string_view name) { return name == "get_stock_page"; };
  h.open_reader = [&]() -> ServeHandlers::Reader {
    return [&](std::string_view, const Json*) {
      held.wait();
      return std::string(R"({"ok":[]})");
    };
  };
  h.call = [](std::string_view, const Json*) { return std::string(R"({"ok":"sain"})"); };
  h.runs_apart = [](std::string_view name) { return name == "health_check"; };
  h.asset = [](std::string_view, bool) { return std::optional<StaticFile>(StaticFile{"<html></html>", "text/html"}); };
  Server s(std::move(h));

  const std::string two = call_head("get_stock_page", s.server.token()) + call_head("get_stock_page", s.server.token());
  std::vector<int> crowd;
  for (int i = 0; i < 256; ++i) {
    const int fd = connect_loopback(s.server.port());
    if (fd < 0) continue;
    send_all(fd, two);
    crowd.push_back(fd);
  }
  std::this_thread::sleep_for(1s);
  for (int round = 0; round < 3; ++round) {
    auto fresh = std::make_unique<httplib::Client>("127.0.0.1", s.server.port());
    fresh->set_connection_timeout(3, 0);
    fresh->set_read_timeout(3, 0);
    const auto asked = Clock::now();
    auto page = fresh->Get("/");
    ASSERT_TRUE(page) << "round " << round;
    EXPECT_EQ(page->status, 200);
    auto health = s.post("health_check", &fresh);
    ASSERT_TRUE(health) << "round " << round;
    EXPECT_EQ(health->body, R"({"ok":"sain"})");
    EXPECT_LT(Clock::now() - asked, 3s);
  }
  size_t turned_away = 0;
  for (int fd : crowd) {
    const std::string got = take_now(fd);
    const std::string_view text = R"({"error":"Trop d'appels en attente : réessayez dans un instant."})";
    for (size_t at = got.find(text); at != std::string::npos; at = got.find(text, at + 1)) ++turned_away;
  }
  // At most 64 wait, besides the 4 the lanes run: most of the 512 were turned away at once.
  EXPECT_GT(turned_away, 256u);
  held.release();
  for (int fd : crowd) ::close(fd);
}

// A caller whose reads fill the lanes' queue (four running, 64 waiting, the rest turned away) does
// not turn the till away: the calls waiting for the call thread are counted apart, and a counter
// sale is answered at once.
TEST(ServeLanes, ReadsFillingTheirQueueNeverTurnASaleAway) {
  Gate held;
  std::atomic<bool> first_list{true};
  std::atomic<int> inside{0};
  ServeHandlers h;
  h.reads = [](std::string_view name) { return name == "list_items"; };
  h.open_reader = [&]() -> ServeHandlers::Reader {
    return [&](std::string_view, const Json*) {
      if (first_list) return std::string(R"({"ok":[]})");
      ++inside;
      held.wait();
      return std::string(R"({"ok":[]})");
    };
  };
  h.call = [](std::string_view name, const Json*) {
    return std::string(name == "complete_pos_sale" ? R"({"ok":"vendu"})" : R"({"ok":null})");
  };
  Server s(std::move(h));
  // Answered once since the start, list_items is made on the four lanes side by side.
  ASSERT_TRUE(s.post("list_items"));
  first_list = false;

  std::vector<int> readers;
  for (int i = 0; i < 80; ++i) {
    const int fd = connect_loopback(s.server.port());
    if (fd < 0) continue;
    send_all(fd, call_head("list_items", s.server.token()));
    readers.push_back(fd);
  }
  for (auto until = Clock::now() + 10s; inside < 4 && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  // The others reach the server: 64 wait, the rest get 503 at once.
  size_t turned_away = 0;
  std::vector<std::string> seen(readers.size());
  for (auto until = Clock::now() + 10s; turned_away < readers.size() - 4 - 64 && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    turned_away = 0;
    for (size_t i = 0; i < readers.size(); ++i) {
      seen[i] += take_now(readers[i]);
      turned_away += seen[i].starts_with("HTTP/1.1 503") ? 1 : 0;
    }
  }
  EXPECT_EQ(readers.size(), 80u);
  // At least those beyond the four lanes and the 64 waiting (one more when a lane had not yet
  // taken its first call as they arrived): the reads' queue is full.
  EXPECT_GE(turned_away, readers.size() - 4 - 64);
  const auto asked = Clock::now();
  auto sale = s.post("complete_pos_sale");
  ASSERT_TRUE(sale);
  EXPECT_EQ(sale->status, 200);
  EXPECT_EQ(sale->body, R"({"ok":"vendu"})");
  EXPECT_LT(Clock::now() - asked, 2s);
  held.release();
  for (int fd : readers) ::close(fd);
}

// One caller's writes on 70 connections fill the writer's queue behind a long write: the till's sale
// still gets in, in a place of its own, and is the first call run once the long one ends.
TEST(ServeLanes, WritesFillingTheWritersQueueNeverTurnTheTillAway) {
  Gate held;
  std::atomic<bool> holding{false};
  std::mutex mu;
  std::vector<std::string> ran;
  ServeHandlers h;
  h.call = [&](std::string_view name, const Json*) {
    if (name == "update_document") {
      holding = true;
      held.wait();
    }
    std::lock_guard lock(mu);
    ran.emplace_back(name);
    return std::string(name == "complete_pos_sale" ? R"({"ok":"vendu"})" : R"({"ok":null})");
  };
  h.till = [](std::string_view name) { return name == "complete_pos_sale"; };
  Server s(std::move(h));
  const int first = connect_loopback(s.server.port());
  ASSERT_GE(first, 0);
  send_all(first, call_head("update_document", s.server.token()));
  for (auto until = Clock::now() + 10s; !holding && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(holding);
  std::vector<int> writers;
  for (int i = 0; i < 70; ++i) {
    const int fd = connect_loopback(s.server.port());
    if (fd < 0) continue;
    send_all(fd, call_head("create_client", s.server.token()));
    writers.push_back(fd);
  }
  // The queue fills: beyond its 64, calls are turned away.
  size_t turned_away = 0;
  std::vector<std::string> seen(writers.size());
  for (auto until = Clock::now() + 10s; turned_away < writers.size() - 64 && Clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    turned_away = 0;
    for (size_t i = 0; i < writers.size(); ++i) {
      seen[i] += take_now(writers[i]);
      turned_away += seen[i].starts_with("HTTP/1.1 503") ? 1 : 0;
    }
  }
  EXPECT_EQ(turned_away, writers.size() - 64);
  auto sale = std::async(std::launch::async, [&] {
    std::unique_ptr<httplib::Client> own = std::make_unique<httplib::Client>("127.0.0.1", s.server.port());
    own->set_read_timeout(20, 0);
    return s.post("complete_pos_sale", &own);
  });
  std::this_thread::sleep_for(100ms);
  held.release();
  auto answer = sale.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"ok":"vendu"})");
  for (auto until = Clock::now() + 10s; Clock::now() < until;) {
    {
      std::lock_guard lock(mu);
      if (ran.size() >= 66) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(mu);
  ASSERT_GE(ran.size(), 2u);
  EXPECT_EQ(ran[0], "update_document");
  EXPECT_EQ(ran[1], "complete_pos_sale");
  EXPECT_EQ(ran.size(), 66u);
  ::close(first);
  for (int fd : writers) ::close(fd);
}

// Calls waiting behind a long one on the writer, whose callers close their connection, are never
// run; the next caller's call is.
TEST(ServeLanes, AWaitingCallWhoseCallerHasGoneIsNotRun) {
  Gate held;
  std::atomic<bool> holding{false};
  std::mutex mu;
  std::vector<std::string> ran;
  ServeHandlers h;
  h.call = [&](std::string_view name, const Json*) {
    {
      std::lock_guard lock(mu);
      ran.emplace_back(name);
    }
    if (name == "backup_database") {
      holding = true;
      held.wait();
    }
    return std::string(R"({"ok":null})");
  };
  Server s(std::move(h));
  std::thread first([&] { EXPECT_TRUE(s.post("backup_database")); });
  for (auto until = Clock::now() + 10s; !holding && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  for (int i = 0; i < 5; ++i) {
    const int fd = connect_loopback(s.server.port());
    ASSERT_GE(fd, 0);
    send_all(fd, call_head("create_client", s.server.token()));
    std::this_thread::sleep_for(20ms);
    ::close(fd);
  }
  std::this_thread::sleep_for(800ms);
  held.release();
  first.join();
  auto after = s.post("list_clients");
  ASSERT_TRUE(after);
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<std::string>{"backup_database", "list_clients"}));
}

// Readers that never read hold their long answers up to the bound; beyond it a new long answer
// gets 503, a short one is still answered, and once they have gone long answers are given again.
TEST(ServeLanes, TheAnswersHeldForReadersThatNeverReadAreBounded) {
  const std::string long_answer = R"({"ok":")" + std::string(size_t{6} << 20, 'x') + R"("})";
  ServeHandlers h;
  h.held_answers_bound = size_t{16} << 20;
  h.reads = [](std::string_view) { return true; };
  h.open_reader = [&]() -> ServeHandlers::Reader {
    return [&](std::string_view name, const Json*) {
      return name == "list_items" ? long_answer : std::string(R"({"ok":"court"})");
    };
  };
  h.call = [](std::string_view, const Json*) { return std::string(R"({"ok":null})"); };
  Server s(std::move(h));

  std::vector<int> never_read;
  for (int i = 0; i < 2; ++i) {
    never_read.push_back(connect_loopback(s.server.port(), 4096));
    send_all(never_read.back(), call_head("list_items", s.server.token()));
  }
  std::this_thread::sleep_for(500ms);
  auto refused = s.post("list_items");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->body, R"({"error":"Trop de réponses en attente de lecture : réessayez dans un instant."})");
  auto short_one = s.post("get_company");
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->body, R"({"ok":"court"})");
  for (int fd : never_read) ::close(fd);
  int status = 0;
  size_t size = 0;
  for (auto until = Clock::now() + 5s; Clock::now() < until && status != 200;) {
    if (auto given = s.post("list_items")) {
      status = given->status;
      size = given->body.size();
    }
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200);
  EXPECT_EQ(size, long_answer.size());
}

// What a long read will take while its answer is made counts with the answers held: once its size
// is known, a second one is turned away before it runs while the first stays unread, though its
// answer alone would fit; alone, it is always run.
TEST(ServeLanes, ALongReadIsCountedWhileItsAnswerIsMade) {
  const std::string long_answer = R"({"ok":")" + std::string(size_t{6} << 20, 'x') + R"("})";
  std::atomic<int> runs{0};
  ServeHandlers h;
  h.held_answers_bound = size_t{16} << 20;
  h.reads = [](std::string_view) { return true; };
  h.open_reader = [&]() -> ServeHandlers::Reader {
    return [&](std::string_view, const Json*) {
      ++runs;
      return long_answer;
    };
  };
  h.call = [](std::string_view, const Json*) { return std::string(R"({"ok":null})"); };
  Server s(std::move(h));
  auto first = s.post("list_items");  // read whole: its size is known from now on
  ASSERT_TRUE(first);
  EXPECT_EQ(first->body.size(), long_answer.size());
  const int never_read = connect_loopback(s.server.port(), 4096);
  send_all(never_read, call_head("list_items", s.server.token()));
  for (auto until = Clock::now() + 10s; runs < 2 && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(200ms);
  auto refused = s.post("list_items");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(runs, 2);
  ::close(never_read);
  int status = 0;
  for (auto until = Clock::now() + 5s; Clock::now() < until && status != 200;) {
    if (auto given = s.post("list_items")) status = given->status;
    if (status != 200) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(status, 200);
}

// The reads a stand-in lane makes, by kind: how many now, at most at once, and in all.
struct MadeReads {
  std::mutex mu;
  std::condition_variable inside;
  std::map<std::string, int> making, most_at_once, runs;

  // Counts the read in; true when it is not the first of its kind.
  bool enter(const std::string& kind) {
    std::lock_guard lock(mu);
    const bool later = runs[kind] > 0;
    ++runs[kind];
    most_at_once[kind] = std::max(most_at_once[kind], ++making[kind]);
    inside.notify_all();
    return later;
  }
  void leave(const std::string& kind) {
    std::lock_guard lock(mu);
    --making[kind];
  }
  // Until the reads of that kind have been made (bounded), and a moment more for any late one.
  void settle(const std::string& kind) {
    for (auto until = Clock::now() + 5s; Clock::now() < until;) {
      {
        std::lock_guard lock(mu);
        if (making[kind] == 0 && runs[kind] > 0) break;
      }
      std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(300ms);
  }
};

// A read whose command has not answered yet since the start cannot be counted from its size: the
// first of them runs alone and the others of that command wait for its answer, then are counted
// from it. So a first wave of long reads is never made side by side, and the first small reads
// of a page, sent together while a long answer is held, are all answered.
TEST(ServeLanes, TheFirstReadsOfACommandWaitForItsFirstAnswerToBeCounted) {
  const std::string long_answer = R"({"ok":")" + std::string(size_t{6} << 20, 'x') + R"("})";
  MadeReads made;
  ServeHandlers h;
  h.held_answers_bound = size_t{16} << 20;
  h.reads = [](std::string_view) { return true; };
  h.open_reader = [&]() -> ServeHandlers::Reader {
    return [&](std::string_view called, const Json*) {
      const std::string name(called);
      made.enter(name);
      // Long enough for four lanes making answers at once to overlap.
      std::this_thread::sleep_for(150ms);
      made.leave(name);
      return name == "list_items" ? long_answer : std::string(R"({"ok":"court"})");
    };
  };
  h.call = [](std::string_view, const Json*) { return std::string(R"({"ok":null})"); };
  Server s(std::move(h));

  // The wave: four long reads sent together on connections that never read.
  std::vector<int> never_read;
  for (int i = 0; i < 4; ++i) {
    never_read.push_back(connect_loopback(s.server.port(), 4096));
    send_all(never_read.back(), call_head("list_items", s.server.token()));
  }
  // A page's first reads, all of them small, sent together while that long answer is held.
  std::vector<std::future<int>> page;
  for (const char* name : {"get_stock_page", "get_stock_page", "get_stock_page", "list_clients", "list_clients",
                           "get_company"}) {
    page.push_back(std::async(std::launch::async, [&s, name] {
      auto own = std::make_unique<httplib::Client>("127.0.0.1", s.server.port());
      own->set_read_timeout(20, 0);
      auto r = s.post(name, &own);
      return r ? r->status : -1;
    }));
  }
  std::vector<int> statuses;
  for (auto& f : page) statuses.push_back(f.get());
  EXPECT_EQ(statuses, std::vector<int>(6, 200));
  made.settle("list_items");
  std::lock_guard lock(made.mu);
  EXPECT_EQ(made.most_at_once["list_items"], 1) << "long answers of unknown size made side by side";
  // Once the first is known and held unread, the others are turned away before they run.
  EXPECT_EQ(made.runs["list_items"], 1);
  for (int fd : never_read) ::close(fd);
}

// A command's answers differ in size with their arguments (the delivery notes' list, empty, and
// the invoices', long): once the short one has been answered, the first wave of long ones is
// still made one at a time, then counted from the first, so it cannot take the process past the
// bound. Reads of arguments already answered short run side by side, counted from their own size.
TEST(ServeLanes, ALongAnswerAfterAShortOneOfTheSameCommandIsCountedBeforeItsWaveIsMade) {
  const std::string long_answer = R"({"ok":")" + std::string(size_t{6} << 20, 'x') + R"("})";
  MadeReads made;
  ServeHandlers h;
  h.held_answers_bound = size_t{16} << 20;
  h.reads = [](std::string_view) { return true; };
  h.open_reader = [&]() -> ServeHandlers::Reader {
    return [&](std::string_view, const Json* args) {
      const std::string kind = args && args->contains("docType") ? (*args)["docType"].get<std::string>() : "";
      // A short read after the first stays until another is made beside it (bounded).
      if (made.enter(kind) && kind != "invoice") {
        std::unique_lock lock(made.mu);
        made.inside.wait_for(lock, 3s, [&] { return made.most_at_once[kind] > 1; });
      }
      std::this_thread::sleep_for(150ms);
      made.leave(kind);
      return kind == "invoice" ? long_answer : std::string(R"({"ok":[]})");
    };
  };
  h.call = [](std::string_view, const Json*) { return std::string(R"({"ok":null})"); };
  Server s(std::move(h));
  const std::string notes = R"({"docType":"delivery_note"})", invoices = R"({"docType":"invoice"})";
  auto post = [&](const std::string& body) {
    auto own = std::make_unique<httplib::Client>("127.0.0.1", s.server.port());
    own->set_read_timeout(20, 0);
    auto r = own->Post("/ipc/list_documents", httplib::Headers{{"X-Orvanta-Token", s.server.token()}}, body,
                       "application/json");
    return r ? r->status : -1;
  };
  ASSERT_EQ(post(notes), 200);

  std::vector<int> never_read;
  for (int i = 0; i < 4; ++i) {
    never_read.push_back(connect_loopback(s.server.port(), 4096));
    send_all(never_read.back(), call_head("list_documents", s.server.token(), invoices));
  }
  // Short reads sent meanwhile are all answered, side by side.
  std::vector<std::future<int>> short_reads;
  for (int i = 0; i < 4; ++i) short_reads.push_back(std::async(std::launch::async, [&] { return post(notes); }));
  std::vector<int> statuses;
  for (auto& f : short_reads) statuses.push_back(f.get());
  EXPECT_EQ(statuses, std::vector<int>(4, 200));
  made.settle("invoice");
  std::lock_guard lock(made.mu);
  EXPECT_EQ(made.most_at_once["invoice"], 1) << "long answers counted from a short one made side by side";
  EXPECT_EQ(made.runs["invoice"], 1);
  EXPECT_GT(made.most_at_once["delivery_note"], 1) << "short reads made one at a time";
  for (int fd : never_read) ::close(fd);
}

// A browser taking the page's script slowly (about 250 kB/s) gets it whole while 300 connections
// that send nothing arrive: they make room among themselves.
TEST(ServeLanes, APageBeingReadSlowlyIsKeptWhileIdleConnectionsCrowdIn) {
  const std::string script(1100 * 1000, 's');
  ServeHandlers h;
  h.asset = [&](std::string_view, bool) {
    return std::optional<StaticFile>(StaticFile{script, "text/javascript; charset=utf-8"});
  };
  h.call = [](std::string_view, const Json*) { return std::string(R"({"ok":null})"); };
  Server s(std::move(h));

  const int reader = connect_loopback(s.server.port(), 16 << 10);
  ASSERT_GE(reader, 0);
  send_all(reader, "GET /app.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  std::string got;
  std::vector<int> idle;
  bool reset = false;
  // The idle ones arrive from another thread while the reader keeps reading.
  std::thread crowd([&] {
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < 300; ++i)
      if (const int fd = connect_loopback(s.server.port()); fd >= 0) idle.push_back(fd);
  });
  for (auto until = Clock::now() + 30s; Clock::now() < until;) {
    char buf[25 << 10];
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::recv(reader, buf, sizeof buf, 0);
      if (n <= 0) {
        reset = true;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
      const size_t head_end = got.find("\r\n\r\n");
      if (head_end != std::string::npos && got.size() - head_end - 4 >= script.size()) break;
    }
    std::this_thread::sleep_for(100ms);
  }
  crowd.join();
  EXPECT_FALSE(reset) << "the reader was closed after " << got.size() << " bytes";
  EXPECT_FALSE(idle.empty());
  const size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_EQ(got.size() - head_end - 4, script.size());
  ::close(reader);
  for (int fd : idle) ::close(fd);
}

// One answer read whole from `fd` (its head and Content-Length bytes), or what came before the
// server closed the connection or `bound` passed.
std::string one_answer(int fd, std::chrono::milliseconds bound = 10s) {
  std::string got;
  for (const auto until = Clock::now() + bound; Clock::now() < until;) {
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t at = got.find("Content-Length: ");
      if (at != std::string::npos && at < end && got.size() >= end + 4 + std::stoul(got.substr(at + 16))) return got;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got + "<closed>";
    got.append(buf, static_cast<size_t>(n));
  }
  return got + "<no answer in time>";
}

// One caller on more connections than the server keeps, every read lane held by its long reads
// and more of them waiting: the till's kept-alive connection is not closed to make room for them,
// and its product search and its sale are answered while those reads still hold the lanes.
TEST(ServeLanes, TheTillsConnectionAndCallsKeepTheirPlaceWhileOneCallerTakesEveryOther) {
  Gate held;
  std::atomic<bool> first_list{true};
  std::atomic<int> inside{0};
  ServeHandlers h;
  h.reads = [](std::string_view name) { return name == "list_clients" || name == "list_invoice_products"; };
  h.till = [](std::string_view name) { return name == "list_invoice_products" || name == "complete_pos_sale"; };
  h.open_reader = [&]() -> ServeHandlers::Reader {
    return [&](std::string_view name, const Json*) {
      if (name == "list_clients" && !first_list) {
        ++inside;
        held.wait();
      }
      return fmt::format(R"({{"ok":"{}"}})", name);
    };
  };
  h.call = [](std::string_view name, const Json*) { return fmt::format(R"({{"ok":"{}"}})", name); };
  Server s(std::move(h));
  const std::string& token = s.server.token();

  const int till = connect_loopback(s.server.port());
  ASSERT_GE(till, 0);
  send_all(till, call_head("list_invoice_products", token));
  ASSERT_NE(one_answer(till).find(R"({"ok":"list_invoice_products"})"), std::string::npos);
  // Answered once, list_clients is then made on every lane side by side.
  ASSERT_TRUE(s.post("list_clients"));
  first_list = false;

  std::vector<int> flood;
  for (int i = 0; i < 300; ++i) {
    const int fd = connect_loopback(s.server.port());
    if (fd < 0) continue;
    send_all(fd, call_head("list_clients", token));
    flood.push_back(fd);
  }
  for (auto until = Clock::now() + 10s; inside < 4 && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(inside, 4);
  std::this_thread::sleep_for(300ms);  // every connection of the flood has reached the server
  for (const char* name : {"list_invoice_products", "complete_pos_sale", "list_invoice_products"}) {
    SCOPED_TRACE(name);
    send_all(till, call_head(name, token));
    const std::string got = one_answer(till);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got.substr(0, 300);
    EXPECT_NE(got.find(fmt::format(R"({{"ok":"{}"}})", name)), std::string::npos) << got.substr(0, 300);
  }
  EXPECT_EQ(inside, 4) << "the long reads were no longer held";
  held.release();
  ::close(till);
  for (int fd : flood) ::close(fd);
}

}  // namespace
}  // namespace orv::shell
