// Serve mode against callers that do not play by the rules: any local account or page can reach
// its port. While 32 connections send slowly, nothing, an endless head or a big body without the
// token, a correct call still answers at once and the program's memory stays where it was.
// The real program runs, so that the memory read is its own; all traffic stays on 127.0.0.1,
// bounded in time and bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/app_fixture.h"
#include "support/serve_process.h"

namespace orv::shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A line of /proc/<pid>/status in KiB ("VmHWM:", "VmRSS:"); -1 when unreadable.
long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  return -1;
}

int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// What one hostile connection saw: the start of the server's answer, and whether the server
// closed it.
struct Seen {
  std::string answer;
  bool closed_by_server = false;
  size_t sent = 0;
};

// Reads what is there without waiting; false once the server has closed or reset the connection.
bool take_answer(int fd, Seen& seen, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) {
    if (seen.answer.size() < 200) seen.answer.append(buf, static_cast<size_t>(n));
    return true;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  seen.closed_by_server = true;
  return false;
}

// Sends `head`, then `next()` again and again until `limit` bytes, the server's end or the deadline.
void flood(int fd, const std::string& head, const std::function<std::string_view()>& next, size_t limit,
           Clock::time_point until, Seen& seen) {
  std::string_view pending = head;
  while (Clock::now() < until && seen.sent < limit) {
    if (pending.empty()) pending = next();
    const ssize_t n = ::send(fd, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      seen.sent += static_cast<size_t>(n);
      pending.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
      seen.closed_by_server = true;
      break;
    }
    if (!take_answer(fd, seen, n > 0 ? 0 : 20)) break;
  }
  while (!seen.closed_by_server && Clock::now() < until && take_answer(fd, seen, 50)) {
  }
}

// Sends `bytes` on a new connection and returns every byte the server sends back until it closes
// the connection, or until it has been silent for `idle`. With `reset`, the connection is reset
// right after the bytes are sent and nothing is read.
std::string exchange(int port, std::string_view bytes, bool reset, std::chrono::milliseconds idle = 600ms) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "(no connection)";
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  std::string got;
  if (reset) {
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  } else {
    const auto until = Clock::now() + 5s;
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (Clock::now() >= until || ::poll(&p, 1, static_cast<int>(idle.count())) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return got;
}

// The status of every answer in `wire`, in order.
std::vector<int> statuses(std::string_view wire) {
  std::vector<int> out;
  for (size_t at = wire.find("HTTP/1.1 "); at != std::string_view::npos; at = wire.find("HTTP/1.1 ", at + 1))
    if (at + 12 <= wire.size()) out.push_back(std::stoi(std::string(wire.substr(at + 9, 3))));
  return out;
}

TEST(ServeUnderHostileCallers, ACorrectCallAnswersAndMemoryStaysBoundedWhileConnectionsAreHeld) {
  test::TempDir dir;
  test::ServeProcess serve(dir.path());
  ASSERT_TRUE(serve.running());
  const int port = serve.port();
  httplib::Client warm("127.0.0.1", port);
  ASSERT_TRUE(warm.Get("/"));
  const long peak_before = status_kib(serve.pid(), "VmHWM:");
  ASSERT_GT(peak_before, 0);

  const auto until = Clock::now() + 7s;
  const std::string pad_line = "X-Remplissage: " + std::string(1000, 'a') + "\r\n";
  const std::string body_chunk(size_t{1} << 16, 'b');
  struct Hostile {
    const char* name;
    std::function<void(int fd, Seen&)> act;
    std::string expected_answer;  // the start of the server's answer; empty: none expected
  };
  const std::vector<Hostile> hostiles = {
      {"goutte à goutte : un octet toutes les 3 s",
       [&](int fd, Seen& seen) {
         const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Lent: ";
         for (size_t i = 0; i < head.size() && Clock::now() < until; ++i) {
           if (::send(fd, head.data() + i, 1, MSG_NOSIGNAL) != 1) return;
           ++seen.sent;
           if (!take_answer(fd, seen, 3000)) return;
         }
       },
       ""},
      {"inactive",
       [&](int fd, Seen& seen) {
         while (Clock::now() < until && take_answer(fd, seen, 100)) {
         }
       },
       ""},
      {"en-tête de 200 Mo",
       [&](int fd, Seen& seen) {
         flood(
             fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", [&] { return std::string_view(pad_line); }, size_t{200} << 20,
             until, seen);
       },
       "HTTP/1.1 431"},
      {"corps de 60 Mo sans le jeton",
       [&](int fd, Seen& seen) {
         flood(
             fd,
             fmt::format("POST /ipc/list_clients HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvanta-Token: {}\r\n"
                         "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
                         std::string(32, '0'), size_t{60} << 20),
             [&] { return std::string_view(body_chunk); }, size_t{60} << 20, until, seen);
       },
       "HTTP/1.1 403"},
  };

  constexpr int kEach = 8;
  std::vector<Seen> seen(hostiles.size() * kEach);
  std::vector<int> fds(seen.size(), -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    fds[i] = connect_loopback(port);
    ASSERT_GE(fds[i], 0);
  }
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { hostiles[i / kEach].act(fds[i], seen[i]); });

  // Every 300 ms for 4 s: a call with the token and the page, each from a new client.
  std::this_thread::sleep_for(200ms);
  const auto calls_until = Clock::now() + 4s;
  int rounds = 0;
  while (Clock::now() < calls_until) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(2, 0);
    client.set_write_timeout(2, 0);
    const auto start = Clock::now();
    auto reply = client.Post("/ipc/health_check", httplib::Headers{{"X-Orvanta-Token", serve.token()}}, "{}",
                             "application/json");
    auto page = client.Get("/");
    const auto took = Clock::now() - start;
    // No ASSERT here: the hostile threads must still be joined below.
    if (!reply || !page) {
      ADD_FAILURE() << "round " << rounds << ": " << httplib::to_string(reply ? page.error() : reply.error());
    } else {
      EXPECT_EQ(reply->status, 200);
      EXPECT_TRUE(reply->body.starts_with(R"({"ok":{"ok":true)")) << reply->body;
      EXPECT_EQ(page->status, 200);
    }
    EXPECT_LT(took, 2s) << "round " << rounds;
    ++rounds;
    std::this_thread::sleep_for(300ms);
  }
  for (auto& t : threads) t.join();
  for (int fd : fds) ::close(fd);

  for (size_t i = 0; i < seen.size(); ++i) {
    const Hostile& h = hostiles[i / kEach];
    SCOPED_TRACE(h.name);
    if (!h.expected_answer.empty()) {
      EXPECT_TRUE(seen[i].answer.starts_with(h.expected_answer)) << seen[i].answer;
    } else {
      // Nothing to answer: the server let the connection go on its own, within the test's time.
      EXPECT_EQ(seen[i].answer, "");
      EXPECT_TRUE(seen[i].closed_by_server);
    }
  }
  const long peak_after = status_kib(serve.pid(), "VmHWM:");
  // The program's peak grows by no more than a few buffers per connection.
  EXPECT_LT(peak_after - peak_before, 48L * 1024) << "VmHWM " << peak_before << " → " << peak_after << " KiB, VmRSS "
                                                  << status_kib(serve.pid(), "VmRSS:") << " KiB";
  EXPECT_TRUE(serve.call("health_check", Json::object()).contains("ok"));
}

// Heads that do not play by the rules, and the status each one gets. Every one is sent alone,
// pipelined after a valid request on the same connection, and followed at once by a reset; after
// each, the program must still answer a new caller.
TEST(ServeUnderHostileCallers, EveryMalformedHeadGetsItsAnswerAndTheProgramLivesOn) {
  using namespace std::string_literals;
  test::TempDir dir;
  test::ServeProcess serve(dir.path());
  ASSERT_TRUE(serve.running()) << serve.why();
  const int port = serve.port();
  const std::string valid = "GET /absent.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";  // 404, kept alive
  const std::string call_head =
      "POST /ipc/health_check HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvanta-Token: " + serve.token() +
      "\r\nContent-Type: application/json\r\n";
  struct Head {
    const char* name;
    std::string bytes;
    int status;
    std::string_view says = "";  // a text the answer holds
  };
  constexpr std::string_view kInvalid = R"({"error":"Requête HTTP invalide."})";
  const std::vector<Head> heads = {
      {"cible absolue", "GET http://x/ HTTP/1.1\r\nHost: x\r\n\r\n", 400, kInvalid},
      {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", 400, kInvalid},
      {"sans version", "GET /\r\nHost: x\r\n\r\n", 400, kInvalid},
      {"ligne sans deux-points", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400, kInvalid},
      {"nom vide", "GET / HTTP/1.1\r\n: x\r\n\r\n", 400, kInvalid},
      {"lignes vides seules", "\r\n\r\n\r\n\r\n", 400, kInvalid},
      {"ligne de requête sans espace", "GET\r\n\r\n", 400, kInvalid},
      {"corps découpé", call_head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 411},
      {"longueur invalide", call_head + "Content-Length: 2x\r\n\r\n{}", 400, kInvalid},
      {"sans jeton", "POST /ipc/health_check HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}", 403,
       R"({"error":"Jeton de session invalide."})"},
      {"méthode inconnue", "PUT /ipc/health_check HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
      {"adresse inconnue", "POST /ailleurs HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 404},
      // Not HTTP/1.1 as written: refused, where a lenient reader would guess (and two readers on
      // the way could guess differently about where the request ends).
      {"fins de ligne LF seules", "GET /absent.js HTTP/1.1\nHost: x\n\n", 400, kInvalid},
      {"HTTP/1.2", "GET /absent.js HTTP/1.2\r\nHost: x\r\n\r\n", 400, kInvalid},
      {"espace avant les deux-points", "GET /absent.js HTTP/1.1\r\nHost : x\r\n\r\n", 400, kInvalid},
      {"caractère interdit dans un nom", "GET /absent.js HTTP/1.1\r\nX@Y: z\r\n\r\n", 400, kInvalid},
      {"octet nul dans une valeur", "GET /absent.js HTTP/1.1\r\nX-A: a\0b\r\n\r\n"s, 400, kInvalid},
      {"longueur invalide sur un GET", "GET /absent.js HTTP/1.1\r\nContent-Length: abc\r\n\r\n", 400, kInvalid},
      {"deux longueurs", call_head + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400, kInvalid},
      {"longueur et corps découpé", call_head + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", 400,
       kInvalid},
      {"ligne vide avant la requête", "\r\nGET /absent.js HTTP/1.1\r\nHost: x\r\n\r\n", 400, kInvalid},
      // A folded line is joined to the line before it, with or without a colon of its own.
      {"ligne repliée", "GET /absent.js HTTP/1.1\r\nHost: x\r\n X-B: y\r\n\r\n", 404},
      {"ligne repliée sans deux-points", "GET /absent.js HTTP/1.1\r\nHost: x\r\n suite\r\n\r\n", 404},
  };
  for (const Head& h : heads) {
    SCOPED_TRACE(h.name);
    const std::string alone = exchange(port, h.bytes, false);
    EXPECT_EQ(statuses(alone), std::vector<int>{h.status}) << alone.substr(0, 300);
    EXPECT_NE(alone.find(h.says), std::string::npos) << alone;
    const std::string after = exchange(port, valid + h.bytes, false);
    EXPECT_EQ(statuses(after), (std::vector<int>{404, h.status})) << after.substr(0, 300);
    exchange(port, valid + h.bytes, true);
    exchange(port, h.bytes, true);
    // The program still answers a new caller, with and without the token.
    EXPECT_TRUE(serve.call("health_check", Json::object()).contains("ok")) << serve.why();
    ASSERT_TRUE(serve.running()) << serve.why();
    EXPECT_EQ(statuses(exchange(port, valid, false)), std::vector<int>{404});
  }
}

// 300 connections ask for the page's script in its decoded form and never read a byte of it; those
// the server closes are opened again, a few hundred a second. Meanwhile a new load of the page without the token,
// as a browser does it, and a call with the token both complete each round, and the program holds
// one decoded copy of the script, not one per reader. The stuck readers' answers are given up only
// at their own deadline (10 s and more): a page or a call locked out by them waits at least that
// long, so each is given 6 s, room enough for a machine under a whole suite of tests (a connection
// whose first packet is lost alone waits 1 s for it to be sent again).
TEST(ServeUnderHostileCallers, ReadersThatNeverReadCannotLockThePageOrTheCallsOut) {
  test::TempDir dir;
  test::ServeProcess serve(dir.path());
  ASSERT_TRUE(serve.running()) << serve.why();
  const int port = serve.port();
  httplib::Client first("127.0.0.1", port);
  auto page = first.Get("/");
  ASSERT_TRUE(page);
  const size_t src = page->body.find("src=\"/assets/");
  ASSERT_NE(src, std::string::npos) << "the page names no script";
  const std::string script = page->body.substr(src + 5, page->body.find('"', src + 5) - src - 5);
  auto whole = first.Get(script, httplib::Headers{{"Accept-Encoding", "identity"}});
  ASSERT_TRUE(whole);
  ASSERT_EQ(whole->status, 200);
  ASSERT_GT(whole->body.size(), size_t{300} << 10) << script;
  const long rss_before = status_kib(serve.pid(), "VmRSS:");

  const std::string ask = "GET " + script + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: identity\r\n\r\n";
  auto open_stuck = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) {
      ::close(fd);
      return -1;
    }
    return fd;
  };
  constexpr size_t kStuck = 300;
  std::vector<int> stuck(kStuck, -1);
  for (int& fd : stuck) fd = open_stuck();
  std::atomic<bool> done{false};
  std::atomic<long> renewed{0};
  std::thread renew([&] {
    while (!done) {
      std::vector<pollfd> watched;
      for (int fd : stuck) watched.push_back({fd, POLLRDHUP, 0});
      std::this_thread::sleep_for(50ms);
      ::poll(watched.data(), watched.size(), 0);
      int this_pass = 0;  // about 200 new connections a second at most
      for (size_t i = 0; i < stuck.size() && !done && this_pass < 10; ++i)
        if (stuck[i] < 0 || (watched[i].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
          ++this_pass;
          if (stuck[i] >= 0) ::close(stuck[i]);
          stuck[i] = open_stuck();
          ++renewed;
        }
    }
  });

  std::this_thread::sleep_for(500ms);
  constexpr auto kBound = 6s;
  long rss_peak = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const auto start = Clock::now();
    httplib::Client browser("127.0.0.1", port);
    browser.set_connection_timeout(kBound);
    browser.set_read_timeout(kBound);
    auto index = browser.Get("/", httplib::Headers{{"Accept-Encoding", "gzip, deflate, br"}});
    auto file = browser.Get(script, httplib::Headers{{"Accept-Encoding", "gzip, deflate, br"}});
    const auto page_took = Clock::now() - start;
    EXPECT_TRUE(index && index->status == 200)
        << (index ? std::to_string(index->status) : httplib::to_string(index.error()));
    EXPECT_TRUE(file && file->status == 200)
        << (file ? std::to_string(file->status) : httplib::to_string(file.error()));
    EXPECT_LT(page_took, kBound);
    const auto call_start = Clock::now();
    httplib::Client caller("127.0.0.1", port);
    caller.set_connection_timeout(kBound);
    caller.set_read_timeout(kBound);
    auto reply = caller.Post("/ipc/health_check", httplib::Headers{{"X-Orvanta-Token", serve.token()}}, "{}",
                             "application/json");
    EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : httplib::to_string(reply.error()));
    EXPECT_LT(Clock::now() - call_start, kBound);
    rss_peak = std::max(rss_peak, status_kib(serve.pid(), "VmRSS:"));
    std::this_thread::sleep_for(300ms);
  }
  done = true;
  renew.join();
  for (int fd : stuck)
    if (fd >= 0) ::close(fd);
  // The server made room by closing stuck readers, and their answers shared one copy.
  EXPECT_GT(renewed.load(), 0);
  EXPECT_LT(rss_peak - rss_before, 64L * 1024) << "VmRSS " << rss_before << " → " << rss_peak << " KiB";
  EXPECT_TRUE(serve.call("health_check", Json::object()).contains("ok")) << serve.why();
}

// A kept-alive connection that has shown the token keeps its slot while 300 callers without it
// open connections and send nothing: they share at most part of the slots among themselves.
TEST(ServeUnderHostileCallers, ACallerWithTheTokenKeepsItsConnectionWhileOthersCrowdIn) {
  test::TempDir dir;
  test::ServeProcess serve(dir.path());
  ASSERT_TRUE(serve.running()) << serve.why();
  const int port = serve.port();
  const std::string ask = "POST /ipc/health_check HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Orvanta-Token: " + serve.token() +
                          "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  auto call_on = [&](int fd) {
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) return std::string();
    std::string got;
    char buf[4096];
    const auto until = Clock::now() + 3s;
    while (got.find("{\"ok\"") == std::string::npos && Clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  };
  const int kept = connect_loopback(port);
  ASSERT_GE(kept, 0);
  EXPECT_EQ(statuses(call_on(kept)), std::vector<int>{200});
  std::vector<int> crowd;
  for (int i = 0; i < 300; ++i) crowd.push_back(connect_loopback(port));
  std::this_thread::sleep_for(300ms);
  const std::string again = call_on(kept);
  EXPECT_EQ(statuses(again), std::vector<int>{200}) << again;
  // And the newest of the crowd was let in: room was made among them.
  EXPECT_EQ(statuses(exchange(port, "GET /absent.js HTTP/1.1\r\nHost: x\r\n\r\n", false)), std::vector<int>{404});
  for (int fd : crowd)
    if (fd >= 0) ::close(fd);
  ::close(kept);
}

}  // namespace
}  // namespace orv::shell
