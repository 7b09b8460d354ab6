/*
 * Runs a scripted HTTP or HTTPS server inside the test process and points the program at it
 * through environment variables. Each request is copied into a plain record, logged, matched by
 * method and path to a route, and answered from that route's list or callback. Server threads and
 * the test thread share the routes and the log under one mutex, which is released before any test
 * callback runs. Beside it stand raw-socket helpers for refused and dropped connections, and a
 * scoped environment variable.
 */
#include "support/marketplace_double.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace orv::test {
namespace {

// Copies the value, because a later setenv may invalidate the pointer getenv gave. A variable set
// to an empty string stays distinct from an unset one, which lets the destructors restore either
// state.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A self-signed certificate for 127.0.0.1, made now: the program must refuse it.
void write_test_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
  EVP_PKEY* pkey = EVP_EC_gen("P-256");
  X509* x = X509_new();
  // X.509 versions count from zero, so 2 means version 3.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // Valid from an hour ago to an hour ahead, so that the dates are not what makes a client refuse
  // it.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, pkey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, which makes it self-signed. The signature comes last
  // because it covers all the fields set above.
  X509_set_issuer_name(x, name);
  X509_sign(x, pkey, EVP_sha256());
  FILE* f = std::fopen(cert.c_str(), "w");
  PEM_write_X509(f, x);
  std::fclose(f);
  f = std::fopen(key.c_str(), "w");
  PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(x);
  EVP_PKEY_free(pkey);
}

RecordedRequest record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.path = req.path;
  auto q = req.target.find('?');
  if (q != std::string::npos) r.raw_query = req.target.substr(q + 1);
  // The decoded pairs in the order they were sent (the library's own map sorts them).
  size_t start = 0;
  // Walks the pairs between ampersands: "a=1&b" gives ("a", "1") and then ("b", ""). The end of
  // the string counts as a separator, and the step past it ends the loop.
  while (!r.raw_query.empty() && start <= r.raw_query.size()) {
    size_t end = r.raw_query.find('&', start);
    if (end == std::string::npos) end = r.raw_query.size();
    std::string pair = r.raw_query.substr(start, end - start);
    size_t eq = pair.find('=');
    std::string k = pair.substr(0, eq);
    std::string v = eq == std::string::npos ? "" : pair.substr(eq + 1);
    // Plus signs become spaces before percent-decoding, so that an encoded "%2B" still comes out
    // as a real plus.
    for (auto* s : {&k, &v}) std::replace(s->begin(), s->end(), '+', ' ');
    r.query.emplace_back(httplib::detail::decode_url(k, false), httplib::detail::decode_url(v, false));
    start = end + 1;
  }
  for (const auto& [k, v] : req.headers) {
    // The library adds these on its side; they were not sent.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    r.headers.emplace_back(k, v);
  }
  r.body = req.body;
  return r;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    // The sizes are compared first because std::equal is given no end for the second range.
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return v;
  }
  return std::nullopt;
}

Json RecordedRequest::json() const {
  auto parsed = parse_json(body);
  EXPECT_TRUE(parsed.has_value()) << "request body is not JSON: " << body;
  return parsed ? *parsed : Json();
}

Reply Reply::json(int status, const Json& body) { return raw(status, dump_json(body)); }

Reply Reply::raw(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::redirect(int status, std::string location) {
  Reply r = raw(status, "", "text/plain");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// Holds either a list of replies with the position of the next one, or a callback; a set callback
// takes precedence over the list. The position is changed only under the double's mutex.
struct MarketplaceDouble::Route {
  std::vector<Reply> replies;
  size_t next = 0;
  std::function<Reply(const RecordedRequest&)> make;
};

// The order counts: handlers are registered before listening starts, the port is bound before the
// origin is built from it, and the environment is changed only once the server is running.
MarketplaceDouble::MarketplaceDouble(Mode mode) : dir_(std::make_unique<TempDir>()) {
  if (mode == Mode::tls) {
    auto cert = dir_->path() / "cert.pem";
    auto key = dir_->path() / "key.pem";
    // The files must exist before the TLS server is constructed, since it loads them by path.
    write_test_certificate(cert, key);
    server_ = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest r = record(req);
    {
      // Logged before the reply is chosen, so a callback or a test waiting on a slow reply already
      // finds this request in the log.
      std::lock_guard<std::mutex> g(mu_);
      log_.push_back(r);
    }
    Reply reply = reply_for(r);
    // Runs without the mutex held, so the callback may script new routes or read the log without
    // deadlock.
    if (reply.while_waiting) reply.while_waiting();
    if (reply.head_delay.count() > 0) std::this_thread::sleep_for(reply.head_delay);
    res.status = reply.status;
    for (const auto& [k, v] : reply.headers) res.set_header(k, v);
    // Two bytes is the least that can hold both quotes. The body is made in chunks of at most 64
    // KiB, with a quote at offset 0 and another at the last byte, so its full size is never in
    // memory.
    if (reply.streamed_bytes >= 2) {
      const size_t total = reply.streamed_bytes;
      res.set_content_provider(total, reply.content_type, [total](size_t offset, size_t length, httplib::DataSink& sink) {
        std::string chunk(std::min<size_t>(length, size_t{1} << 16), 'x');
        if (offset == 0) chunk.front() = '"';
        if (offset + chunk.size() == total) chunk.back() = '"';
        return sink.write(chunk.data(), chunk.size());
      });
    } else if (reply.body_stall.count() > 0) {
      // The provider runs after this handler has returned and the local reply is gone, so it
      // shares ownership of its own copy of the body.
      auto body = std::make_shared<std::string>(reply.body);
      auto stall = reply.body_stall;
      // The full length is announced but only half is written: a 10-byte body sends 5, waits, then
      // fails, and the client sees a truncated reply.
      res.set_content_provider(body->size(), reply.content_type,
                               [body, stall](size_t, size_t, httplib::DataSink& sink) {
                                 sink.write(body->data(), body->size() / 2);
                                 std::this_thread::sleep_for(stall);
                                 return false;  // hang up before the rest
                               });
    } else {
      res.set_content(reply.body, reply.content_type);
    }
  };
  for (const char* pattern : {".*"}) {
    server_->Get(pattern, handler);
    server_->Post(pattern, handler);
    server_->Put(pattern, handler);
    server_->Delete(pattern, handler);
  }
  int port = server_->bind_to_any_port("127.0.0.1");
  origin_ = fmt::format("{}://127.0.0.1:{}", mode == Mode::tls ? "https" : "http", port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The environment belongs to the whole process, so nested doubles must end in reverse order of
  // creation for each to put back the right address.
  previous_url_ = env("ORVANTA_MARKETPLACE_URL");
  setenv("ORVANTA_MARKETPLACE_URL", origin_.c_str(), 1);
  if (!env("ORVANTA_SECRET_KEY_FILE")) {
    set_key_file_ = true;
    setenv("ORVANTA_SECRET_KEY_FILE", (dir_->path() / "keys" / "secret.key").c_str(), 1);
  }
}

MarketplaceDouble::~MarketplaceDouble() {
  // Stopping makes the listen call return, without which the join would wait forever. The handler
  // uses this object's members, so the thread must end before they are destroyed.
  server_->stop();
  if (thread_.joinable()) thread_.join();
  if (previous_url_) {
    setenv("ORVANTA_MARKETPLACE_URL", previous_url_->c_str(), 1);
  } else {
    unsetenv("ORVANTA_MARKETPLACE_URL");
  }
  if (set_key_file_) unsetenv("ORVANTA_SECRET_KEY_FILE");
}

void MarketplaceDouble::on(std::string method, std::string path, Reply reply) {
  on_sequence(std::move(method), std::move(path), {std::move(reply)});
}

void MarketplaceDouble::on_sequence(std::string method, std::string path, std::vector<Reply> replies) {
  auto route = std::make_shared<Route>();
  route->replies = std::move(replies);
  std::lock_guard<std::mutex> g(mu_);
  // Replaces an earlier route for the same method and path, and its position starts again at the
  // first reply. A request already holding the old route keeps it alive through the shared
  // pointer.
  routes_[{std::move(method), std::move(path)}] = route;
}

void MarketplaceDouble::on_call(std::string method, std::string path,
                                std::function<Reply(const RecordedRequest&)> make) {
  auto route = std::make_shared<Route>();
  route->make = std::move(make);
  std::lock_guard<std::mutex> g(mu_);
  routes_[{std::move(method), std::move(path)}] = route;
}

Reply MarketplaceDouble::reply_for(const RecordedRequest& r) {
  std::shared_ptr<Route> route;
  Reply reply;
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = routes_.find({r.method, r.path});
    if (it == routes_.end()) return Reply::json(404, {{"result", false}, {"message", "no route"}});
    route = it->second;
    if (!route->make) {
      // The index stops at the last reply: with two replies, requests one, two and three get the
      // first, second and second. The list must hold at least one.
      reply = route->replies[std::min(route->next, route->replies.size() - 1)];
      ++route->next;
      return reply;
    }
  }
  // Called after the lock is released, so the callback may use the double itself; the shared
  // pointer keeps the route alive if it is replaced meanwhile.
  return route->make(r);
}

std::vector<RecordedRequest> MarketplaceDouble::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  // Returns a copy, so the caller can inspect it while further requests arrive.
  return log_;
}

size_t MarketplaceDouble::request_count() const {
  std::lock_guard<std::mutex> g(mu_);
  return log_.size();
}

namespace {

// Binds a loopback socket to a free port and listens (backlog) or not.
int bound_socket(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname then reports in network byte order.
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

std::string closed_port_origin() {
  int port = 0;
  int fd = bound_socket(port);
  ::close(fd);  // the port was free a moment ago and nothing listens on it now
  return fmt::format("http://127.0.0.1:{}", port);
}

HangUpServer::HangUpServer() {
  int port = 0;
  fd_ = bound_socket(port);
  ::listen(fd_, 8);
  origin_ = fmt::format("http://127.0.0.1:{}", port);
  // Listening began before this thread starts, so a client connecting at once is queued rather
  // than refused.
  thread_ = std::thread([this] {
    while (!stop_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // The destructor's wake-up connection ends here, before the counter, so it is not counted as
      // a client.
      if (stop_) {
        ::close(c);
        break;
      }
      ++accepted_;
      // Read up to the end of the head, then hang up without a byte of reply.
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      ::close(c);
    }
  });
}

// The flag is set before the wake-up connection, so the blocked accept returns and sees it. The
// listening socket is closed only after the join, while no thread can still be using it.
HangUpServer::~HangUpServer() {
  stop_ = true;
  // Wake the accept with one last connection.
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(origin_.substr(origin_.rfind(':') + 1))));
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::close(c);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
}

// The old value is read in the initialiser list, before the body overwrites it.
ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name), previous_(env(name)) {
  setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace orv::test
