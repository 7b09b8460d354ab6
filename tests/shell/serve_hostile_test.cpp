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
         flood(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", [&] { return std::string_view(pad_line); },
               size_t{200} << 20, until, seen);
       },
       "HTTP/1.1 431"},
      {"corps de 60 Mo sans le jeton",
       [&](int fd, Seen& seen) {
         flood(fd,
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
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { hostiles[i / kEach].act(fds[i], seen[i]); });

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
    auto reply =
        client.Post("/ipc/health_check", httplib::Headers{{"X-Orvanta-Token", serve.token()}}, "{}", "application/json");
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

}  // namespace
}  // namespace orv::shell
