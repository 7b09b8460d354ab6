// A stand-in for the marketplace server: a cpp-httplib server on a free loopback port, handed to
// the program as its marketplace address for as long as the double lives. Replies are scripted
// per method and path; every request is logged. Never a real network call.
//
//   test::MarketplaceDouble market;
//   market.on("POST", "/api/v2/seller/desktop/login", test::Reply::json(200, {{"result", true}}));
//   app.ok("connect_miravex_seller", …);
//   EXPECT_EQ(market.requests()[0].header("X-Device-ID"), …);
//
// The double also points the token key file (ORVANTA_SECRET_KEY_FILE) at its own temporary
// folder unless the test already set one, so no test touches a real user's key.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/json.h"
#include "support/app_fixture.h"

namespace httplib {
class Server;
}

namespace orv::test {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string raw_query;                                     // as sent, without "?"
  std::vector<std::pair<std::string, std::string>> query;    // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;

  // The first header of that name (case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON (the test fails when it is not).
  Json json() const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers (Location, …)
  std::chrono::milliseconds head_delay{0};                   // wait before the head is sent
  std::chrono::milliseconds body_stall{0};                   // send the head and half the body, wait, then hang up
  std::function<void()> while_waiting;                       // run on the server's thread while the client waits
  // When set, the body is a JSON string of this many bytes in all ("\"xx…x\""), streamed rather
  // than held, for replies far bigger than any real one.
  size_t streamed_bytes = 0;

  static Reply json(int status, const Json& body);
  static Reply raw(int status, std::string body, std::string content_type = "application/json");
  static Reply redirect(int status, std::string location);
};

class MarketplaceDouble {
 public:
  enum class Mode { plain, tls };
  explicit MarketplaceDouble(Mode mode = Mode::plain);
  ~MarketplaceDouble();
  MarketplaceDouble(const MarketplaceDouble&) = delete;
  MarketplaceDouble& operator=(const MarketplaceDouble&) = delete;

  // "http://127.0.0.1:PORT" (or https:// in TLS mode): the marketplace address while it lives.
  const std::string& origin() const { return origin_; }
  // origin() + "/api/v2": the prefix of every URL the program builds.
  std::string api() const { return origin_ + "/api/v2"; }

  // The same reply to every request of that method and path ("/api/v2/…", no query).
  void on(std::string method, std::string path, Reply reply);
  // One reply per request, in order; the last one repeats.
  void on_sequence(std::string method, std::string path, std::vector<Reply> replies);
  // A reply made from the request.
  void on_call(std::string method, std::string path, std::function<Reply(const RecordedRequest&)> make);

  // Unscripted requests get 404 with {"result":false,"message":"no route"}.
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;

 private:
  struct Route;
  Reply reply_for(const RecordedRequest& r);

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string origin_;
  std::optional<std::string> previous_url_;
  bool set_key_file_ = false;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Route>> routes_;
  std::vector<RecordedRequest> log_;
};

// An address on which nothing listens: connections are refused.
std::string closed_port_origin();

// A listener that reads each request's head and closes the connection without any reply.
class HangUpServer {
 public:
  HangUpServer();
  ~HangUpServer();
  const std::string& origin() const { return origin_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::string origin_;
};

// Sets an environment variable for a scope and puts the earlier value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace orv::test
