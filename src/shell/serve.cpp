#include "shell/serve.h"
#include "core/ids.h"
#include "core/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <openssl/crypto.h>

namespace orv::shell {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Far above any real call (a restore or an import sends a few megabytes at most).
constexpr size_t kMaxCallBody = size_t{64} << 20;
constexpr const char* kBodyTooLarge = "Requête trop volumineuse : le corps dépasse 64 Mio.";

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";
constexpr const char* kHandingOver = "Redémarrage d'Orvanta en cours.";

// What a caller may cost before it has shown the token. Every socket is read by one thread that
// waits on all of them at once, so a connection that sends slowly or nothing holds no worker;
// each one gets a few seconds to send its head, and a head beyond 64 KiB is turned away.
constexpr size_t kMaxHead = size_t{64} << 10;
constexpr auto kHeadTime = 5s;  // from the connection (or its previous answer) to the head's end
// A body comes only from a caller that holds the token; it must keep flowing, and arrive whole
// within a bound of its own.
constexpr auto kBodyStall = 5s;
constexpr auto kBodyTime = 30s;
constexpr auto kAnswerStall = 30s;  // a reader that takes nothing of the answer for this long is dropped
// After an answer that ends a connection, what the caller still sends is read and dropped for a
// moment, so that its answer is not lost to a reset; nothing of it is kept.
constexpr auto kLinger = 2s;
// Beyond this many open connections the one that has gone longest without progress makes room,
// whatever it waits for (its head, its body, or a reader that takes nothing of its answer). Callers
// that have not shown the token hold at most a share of them, so that slow readers of the page's
// own files never lock out a caller that holds it.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxWithoutToken = 192;
constexpr int kWorkers = 8;
constexpr size_t kReadChunk = size_t{64} << 10;

struct Request {
  std::string method;
  std::string path;                                          // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::string_view header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers)
      if (name == lower_name) return value;
    return {};
  }
};

struct Answer {
  int status = 200;
  std::string type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string_view body;
  std::shared_ptr<const std::string> owner;  // keeps `body` alive when it is not static
  std::function<void()> once_written;        // runs once the answer has left, or failed to
};

// Every body leaves exactly as given, with its Content-Length, never compressed again.
void send_bytes(Answer& a, int status, std::string_view bytes, std::string type,
                std::shared_ptr<const std::string> owner = nullptr, std::function<void()> once_written = nullptr) {
  a.status = status;
  a.type = std::move(type);
  a.body = bytes;
  a.owner = std::move(owner);
  a.once_written = std::move(once_written);
}

void send_text(Answer& a, int status, std::string text, std::string type, std::function<void()> once_written = nullptr) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  send_bytes(a, status, *owner, std::move(type), owner, std::move(once_written));
}

void send_json(Answer& a, int status, const Json& body) { send_text(a, status, dump_json(body), kJsonType); }

// Whether the request's Accept-Encoding names "br" without refusing it ("br;q=0").
bool accepts_brotli(const Request& req) {
  std::string_view rest = req.header("accept-encoding");
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    const size_t semicolon = entry.find(';');
    if (text::to_lower(text::trim(entry.substr(0, semicolon))) != "br") continue;
    if (semicolon == std::string_view::npos) return true;
    std::string params = text::to_lower(text::trim(entry.substr(semicolon + 1)));
    std::erase(params, ' ');
    if (!params.starts_with("q=")) return true;
    return params.substr(2).find_first_not_of("0.") != std::string::npos;
  }
  return false;
}

const char* reason_of(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

// The head's end (just past its blank line) in `in`, or npos.
size_t head_end(std::string_view in) {
  const size_t crlf = in.find("\r\n\r\n");
  const size_t lf = in.find("\n\n");
  if (crlf == std::string_view::npos && lf == std::string_view::npos) return std::string_view::npos;
  if (crlf == std::string_view::npos) return lf + 2;
  if (lf == std::string_view::npos) return crlf + 4;
  return std::min(crlf + 4, lf + 2);
}

struct ParsedHead {
  Request request;
  std::string version;
};

// The request line and the header lines; nothing when they are not HTTP/1.x.
std::optional<ParsedHead> parse_head(std::string_view head) {
  ParsedHead p;
  bool first = true;
  while (!head.empty()) {
    size_t nl = head.find('\n');
    std::string_view line = head.substr(0, nl);
    head = nl == std::string_view::npos ? std::string_view() : head.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) {
      if (first) continue;  // stray blank lines before a request are allowed
      break;
    }
    if (first) {
      first = false;
      const size_t sp1 = line.find(' ');
      const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos) return std::nullopt;
      p.request.method = std::string(line.substr(0, sp1));
      std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      p.version = std::string(line.substr(sp2 + 1));
      if (!p.version.starts_with("HTTP/1.") || target.empty() || target[0] != '/') return std::nullopt;
      p.request.path = percent_decoded(target.substr(0, target.find('?')));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    p.request.headers.emplace_back(text::to_lower(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1))));
  }
  if (first) return std::nullopt;
  return p;
}

// A Content-Length of digits only; nothing for anything else.
std::optional<size_t> content_length(std::string_view v) {
  if (v.empty() || v.size() > 18 || v.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  size_t n = 0;
  for (char c : v) n = n * 10 + static_cast<size_t>(c - '0');
  return n;
}

// What the caller has not yet taken of what was written to it (held by the system for it).
size_t untaken_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQ, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

struct Connection {
  enum class Stage { head, body, busy, answer, linger };
  int fd = -1;
  uint64_t id = 0;
  Stage stage = Stage::head;
  Clock::time_point opened;    // start of the wait for the current head
  Clock::time_point progress;  // the last byte read from or written to the caller
  bool shown_token = false;    // one of its requests carried the session token
  Clock::time_point deadline;  // when the current stage gives up
  Clock::time_point body_by;   // the body's own bound
  std::string in;              // read and not used yet
  size_t searched = 0;         // bytes of `in` already searched for the head's end
  Request request;
  size_t body_left = 0;
  bool dropping_body = false;  // a body beyond the limit: read and dropped, then 413
  bool keep_alive = true;
  // The answer being written.
  std::string out_head;
  Answer answer;
  size_t sent = 0;
};

}  // namespace

struct ServeServer::Impl {
  ServeHandlers handlers;
  std::string token = random_hex_token();
  int port = 0;
  int listener = -1;
  int wake_read = -1;
  int wake_write = -1;
  std::mutex call_mu;  // one call at a time, like the window's main thread
  std::thread background;
  std::atomic<bool> handing_over{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::function<void()> hand_over;  // set by the shell operation being handled, under call_mu

  // Work handed to the workers, and answers handed back to the socket thread.
  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<std::pair<uint64_t, Request>> requests;
  std::deque<std::function<void()>> chores;  // once-written callbacks
  std::mutex done_mu;
  std::deque<std::pair<uint64_t, Answer>> answers;

  std::unordered_map<uint64_t, std::unique_ptr<Connection>> connections;
  // The front end's files in their decoded form, by path: one copy each, made at first use.
  std::mutex decoded_mu;
  std::unordered_map<std::string, std::shared_ptr<const StaticFile>> decoded;
  uint64_t next_id = 1;

  ~Impl() {
    for (int fd : {listener, wake_read, wake_write})
      if (fd >= 0) ::close(fd);
  }

  // ---- what a request gets (on a worker)

  Answer call(Request& req) {
    Answer res;
    if (handing_over) {
      send_json(res, 503, Json{{"error", kHandingOver}});
      return res;
    }
    const std::string type(req.header("content-type"));
    if (type.starts_with("multipart/form-data")) {
      send_json(res, 400, Json{{"error", "Corps JSON invalide : un envoi multipart/form-data n'est pas accepté."}});
      return res;
    }
    std::string name = req.path.substr(std::string_view("/ipc/").size());
    Json parsed;
    const Json* args = nullptr;
    if (!type.starts_with("application/octet-stream")) {
      if (req.body.empty()) {
        parsed = Json::object();
      } else {
        auto p = parse_json(req.body);
        if (!p) {
          send_json(res, 400, Json{{"error", fmt::format("Corps JSON invalide : {}", p.error())}});
          return res;
        }
        parsed = std::move(*p);
      }
      args = &parsed;
    }
    if (!name.starts_with("plugin:") && handlers.runs_apart && handlers.runs_apart(name)) {
      send_text(res, 200, handlers.call(name, args), kJsonType);
      return res;
    }
    std::lock_guard lock(call_mu);
    // A call that waited behind the restart would only be cut off by it.
    if (handing_over) {
      send_json(res, 503, Json{{"error", kHandingOver}});
      return res;
    }
    if (name.starts_with("plugin:")) {
      Json empty = Json::object();
      if (handlers.shell_operation) {
        std::string answer = dump_json(handlers.shell_operation(name, args ? *args : empty));
        send_text(res, 200, std::move(answer), kJsonType, std::exchange(hand_over, nullptr));
      } else {
        send_json(res, 200, Json{{"error", "Opération indisponible hors de la fenêtre de l'application."}});
      }
      return res;
    }
    send_text(res, 200, handlers.call(name, args), kJsonType);
    return res;
  }

  Answer page(const Request& req) {
    Answer res;
    if (handing_over) {
      send_text(res, 503, kHandingOver, kTextType);
      return res;
    }
    std::string path = req.path == "/" ? "/index.html" : req.path;
    const bool brotli = accepts_brotli(req);
    std::shared_ptr<const StaticFile> file = find_file(path, brotli);
    // A path the front end routes itself (a screen's address) gets the page.
    if (!file && path.find('.') == std::string::npos) file = find_file("/index.html", brotli);
    if (!file) {
      send_text(res, 404, "Not found", kTextType);
      return res;
    }
    if (!handlers.content_security_policy.empty())
      res.headers.emplace_back("Content-Security-Policy", handlers.content_security_policy);
    res.headers.emplace_back("Cache-Control", "no-store");
    res.headers.emplace_back("Vary", "Accept-Encoding");
    if (brotli && file->body.empty() && !file->brotli.empty()) {
      res.headers.emplace_back("Content-Encoding", "br");
      send_bytes(res, 200, file->brotli, file->content_type);
    } else {
      send_bytes(res, 200, file->body, file->content_type, std::shared_ptr<const std::string>(file, &file->body));
    }
    return res;
  }

  // A front-end file. Its decoded form is made once and shared by every answer that sends it, so
  // that a thousand slow readers of the page's script cost one copy of it.
  std::shared_ptr<const StaticFile> find_file(const std::string& path, bool brotli) {
    if (!handlers.asset) return nullptr;
    if (brotli) {
      auto file = handlers.asset(path, true);
      return file ? std::make_shared<const StaticFile>(std::move(*file)) : nullptr;
    }
    {
      std::lock_guard lock(decoded_mu);
      if (auto it = decoded.find(path); it != decoded.end()) return it->second;
    }
    auto file = handlers.asset(path, false);
    if (!file) return nullptr;
    std::lock_guard lock(decoded_mu);
    return decoded.try_emplace(path, std::make_shared<const StaticFile>(std::move(*file))).first->second;
  }

  void work() {
    for (;;) {
      std::unique_lock lock(queue_mu);
      queue_cv.wait(lock, [this] { return stopping || !requests.empty() || !chores.empty(); });
      if (!chores.empty()) {
        auto chore = std::move(chores.front());
        chores.pop_front();
        lock.unlock();
        chore();
        continue;
      }
      if (requests.empty()) return;  // stopping
      auto [id, req] = std::move(requests.front());
      requests.pop_front();
      lock.unlock();
      Answer a = req.method == "POST" ? call(req) : page(req);
      {
        std::lock_guard done(done_mu);
        answers.emplace_back(id, std::move(a));
      }
      wake();
    }
  }

  void wake() {
    const char b = 1;
    (void)!::write(wake_write, &b, 1);
  }

  // ---- the socket thread

  // With `abort`, the connection is reset: what the caller has not taken of its answer is thrown
  // away at once instead of being left to the system to deliver.
  void close_connection(uint64_t id, bool abort = false) {
    auto it = connections.find(id);
    if (it == connections.end()) return;
    Connection& c = *it->second;
    if (c.answer.once_written) run_apart(std::exchange(c.answer.once_written, nullptr));
    if (abort) {
      const linger now{1, 0};
      ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    ::close(c.fd);
    connections.erase(it);
  }

  void run_apart(std::function<void()> chore) {
    {
      std::lock_guard lock(queue_mu);
      chores.push_back(std::move(chore));
    }
    queue_cv.notify_one();
  }

  // An answer made here, before any body is read: the connection ends after it. This and every
  // step below return false when the connection is gone (and `c` with it).
  bool answer_now(Connection& c, int status, const Json& body) {
    c.keep_alive = false;
    Answer a;
    send_json(a, status, body);
    return start_answer(c, std::move(a));
  }

  bool start_answer(Connection& c, Answer a) {
    c.answer = std::move(a);
    c.sent = 0;
    c.out_head = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n", c.answer.status,
                             reason_of(c.answer.status), c.answer.type, c.answer.body.size());
    for (const auto& [name, value] : c.answer.headers) c.out_head += fmt::format("{}: {}\r\n", name, value);
    c.out_head += c.keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    c.stage = Connection::Stage::answer;
    c.deadline = Clock::now() + kAnswerStall;
    return write_some(c);
  }

  // Writes what the socket takes now; false when the connection is gone.
  bool write_some(Connection& c) {
    const size_t total = c.out_head.size() + c.answer.body.size();
    while (c.sent < total) {
      iovec parts[2];
      int n_parts = 0;
      if (c.sent < c.out_head.size()) {
        parts[n_parts++] = {c.out_head.data() + c.sent, c.out_head.size() - c.sent};
        parts[n_parts++] = {const_cast<char*>(c.answer.body.data()), c.answer.body.size()};
      } else {
        const size_t off = c.sent - c.out_head.size();
        parts[n_parts++] = {const_cast<char*>(c.answer.body.data() + off), c.answer.body.size() - off};
      }
      msghdr msg{};
      msg.msg_iov = parts;
      msg.msg_iovlen = static_cast<size_t>(n_parts);
      const ssize_t n = ::sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        close_connection(c.id);
        return false;
      }
      c.sent += static_cast<size_t>(n);
      c.progress = Clock::now();
      c.deadline = c.progress + kAnswerStall;
    }
    if (c.answer.once_written) run_apart(std::exchange(c.answer.once_written, nullptr));
    c.answer = Answer{};
    c.out_head.clear();
    if (!c.keep_alive) {
      ::shutdown(c.fd, SHUT_WR);
      c.in.clear();
      c.stage = Connection::Stage::linger;
      c.deadline = Clock::now() + kLinger;
      return true;
    }
    c.stage = Connection::Stage::head;
    c.opened = Clock::now();
    c.deadline = c.opened + kHeadTime;
    c.searched = 0;
    c.request = Request{};
    return take_head(c);  // the next request may be here already
  }

  // Looks for a whole head in what has been read; false when the connection is gone.
  bool take_head(Connection& c) {
    const size_t from = c.searched > 3 ? c.searched - 3 : 0;
    size_t end = head_end(std::string_view(c.in).substr(from));
    if (end != std::string_view::npos) end += from;
    c.searched = c.in.size();
    if (end == std::string_view::npos || end > kMaxHead) {
      if (c.in.size() > kMaxHead || (end != std::string_view::npos && end > kMaxHead)) {
        return answer_now(c, 431, Json{{"error", "En-têtes de requête trop volumineux (64 Kio au plus)."}});
      }
      return true;
    }
    auto parsed = parse_head(std::string_view(c.in).substr(0, end));
    c.in.erase(0, end);
    c.searched = 0;
    if (!parsed) return answer_now(c, 400, Json{{"error", "Requête HTTP invalide."}});
    c.request = std::move(parsed->request);
    const std::string connection = text::to_lower(c.request.header("connection"));
    c.keep_alive = parsed->version == "HTTP/1.0" ? connection == "keep-alive" : connection != "close";
    return route(c);
  }

  bool route(Connection& c) {
    Request& req = c.request;
    const std::string_view length_text = req.header("content-length");
    const bool chunked = !req.header("transfer-encoding").empty();
    const bool is_call = req.method == "POST" && req.path.starts_with("/ipc/") && req.path.size() > 5;
    if (req.method == "GET" && !is_call) {
      // A GET carries no body: one that does would leave bytes we cannot place.
      if (chunked || (!length_text.empty() && length_text != "0")) c.keep_alive = false;
      return dispatch(c);
    }
    if (!is_call) {
      return answer_now(c, req.method == "POST" ? 404 : 405, Json{{"error", "Adresse ou méthode inconnue."}});
    }
    // The token first, from the head alone: a caller without it gets nothing read of its body.
    if (!same_secret(req.header("x-orvanta-token"), token)) {
      return answer_now(c, 403, Json{{"error", "Jeton de session invalide."}});
    }
    c.shown_token = true;
    if (handing_over) {
      return answer_now(c, 503, Json{{"error", kHandingOver}});
    }
    if (chunked) {
      return answer_now(c, 411, Json{{"error", "Corps de requête sans longueur : envoyez Content-Length."}});
    }
    std::optional<size_t> length = length_text.empty() ? std::optional<size_t>(0) : content_length(length_text);
    if (!length) {
      return answer_now(c, 400, Json{{"error", "Longueur du corps invalide."}});
    }
    c.body_left = *length;
    c.dropping_body = *length > kMaxCallBody;
    if (!c.dropping_body) req.body.reserve(*length);
    if (text::to_lower(req.header("expect")) == "100-continue") {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      (void)::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    c.stage = Connection::Stage::body;
    c.body_by = Clock::now() + kBodyTime;
    c.deadline = std::min(c.body_by, Clock::now() + kBodyStall);
    return take_body(c);
  }

  bool take_body(Connection& c) {
    const size_t n = std::min(c.body_left, c.in.size());
    if (!c.dropping_body) c.request.body.append(c.in, 0, n);
    c.in.erase(0, n);
    c.body_left -= n;
    if (c.body_left > 0) return true;
    if (c.dropping_body) {
      c.dropping_body = false;
      Answer a;
      send_json(a, 413, Json{{"error", kBodyTooLarge}});
      return start_answer(c, std::move(a));
    }
    return dispatch(c);
  }

  bool dispatch(Connection& c) {
    c.stage = Connection::Stage::busy;
    {
      std::lock_guard lock(queue_mu);
      requests.emplace_back(c.id, std::move(c.request));
    }
    c.request = Request{};
    queue_cv.notify_one();
    return true;
  }

  void read_from(Connection& c) {
    char buf[kReadChunk];
    for (;;) {
      // A head is read no further than its limit allows; a body no further than its length.
      size_t want = sizeof buf;
      if (c.stage == Connection::Stage::head) want = std::min(want, kMaxHead + 1 - std::min(c.in.size(), kMaxHead));
      const ssize_t n = ::recv(c.fd, buf, want, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        close_connection(c.id);
        return;
      }
      c.progress = Clock::now();
      if (c.stage == Connection::Stage::linger) continue;  // dropped
      c.in.append(buf, static_cast<size_t>(n));
      bool alive = true;
      if (c.stage == Connection::Stage::head) {
        alive = take_head(c);
      } else if (c.stage == Connection::Stage::body) {
        c.deadline = std::min(c.body_by, Clock::now() + kBodyStall);
        alive = take_body(c);
      }
      if (!alive) return;
      // What arrives while a request is being answered waits in the socket.
      if (c.stage != Connection::Stage::head && c.stage != Connection::Stage::body &&
          c.stage != Connection::Stage::linger)
        return;
    }
  }

  void accept_all() {
    for (;;) {
      const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // EAGAIN, or out of descriptors until some close
      }
      if (!make_room()) {
        ::close(fd);
        continue;
      }
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->id = next_id++;
      c->opened = Clock::now();
      c->progress = c->opened;
      c->deadline = c->opened + kHeadTime;
      Connection& added = *connections.emplace(c->id, std::move(c)).first->second;
      // A head that is already there is taken at once, before the next newcomer may need room.
      read_from(added);
    }
  }

  // Room for one more connection, which has not shown the token yet: the one that has made the
  // least progress is closed — a reader that has not taken its answer first, even one the system
  // holds for it, then the one that has gone longest without a byte moving — among those without
  // the token when they hold their whole share, among all when every slot is taken. One a worker is answering is left alone. False when there
  // is no room to make.
  bool make_room() {
    size_t without_token = 0;
    for (auto& [id, c] : connections) without_token += c->shown_token ? 0 : 1;
    const bool full = connections.size() >= kMaxConnections;
    if (!full && without_token < kMaxWithoutToken) return true;
    auto stalest = [&](bool without_token_only) {
      Connection* found = nullptr;
      bool found_stuck = false;
      for (auto& [id, c] : connections) {
        if (c->stage == Connection::Stage::busy || (without_token_only && c->shown_token)) continue;
        const bool stuck = c->stage == Connection::Stage::answer || untaken_bytes(c->fd) > 0;
        if (!found || stuck > found_stuck || (stuck == found_stuck && c->progress < found->progress)) {
          found = c.get();
          found_stuck = stuck;
        }
      }
      return found;
    };
    Connection* gone = stalest(without_token >= kMaxWithoutToken);
    if (!gone && full) gone = stalest(false);
    if (gone) close_connection(gone->id, true);
    return gone || !full;
  }

  void take_answers() {
    char drain[256];
    while (::read(wake_read, drain, sizeof drain) > 0) {
    }
    std::deque<std::pair<uint64_t, Answer>> ready;
    {
      std::lock_guard lock(done_mu);
      ready.swap(answers);
    }
    for (auto& [id, a] : ready) {
      auto it = connections.find(id);
      if (it == connections.end()) {
        if (a.once_written) run_apart(std::move(a.once_written));
        continue;
      }
      start_answer(*it->second, std::move(a));
    }
  }

  void loop() {
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back([this] { work(); });
    running = true;
    std::vector<pollfd> polled;
    std::vector<uint64_t> ids;
    while (!stopping) {
      polled.clear();
      ids.clear();
      polled.push_back({listener, POLLIN, 0});
      polled.push_back({wake_read, POLLIN, 0});
      Clock::time_point next = Clock::now() + 1s;
      for (auto& [id, c] : connections) {
        short events = 0;
        if (c->stage == Connection::Stage::answer) events = POLLOUT;
        else if (c->stage != Connection::Stage::busy) events = POLLIN;
        if (c->stage != Connection::Stage::busy) next = std::min(next, c->deadline);
        // A connection being answered by a worker is not watched: a hang-up would wake the loop
        // again and again until the answer is there.
        polled.push_back({events ? c->fd : -1, events, 0});
        ids.push_back(id);
      }
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(std::max<long long>(wait, 0) + 1));
      if (ready < 0 && errno != EINTR) break;
      if (polled[1].revents) take_answers();
      for (size_t i = 0; i < ids.size(); ++i) {
        const short rev = polled[i + 2].revents;
        if (!rev) continue;
        auto it = connections.find(ids[i]);
        if (it == connections.end()) continue;
        Connection& c = *it->second;
        if (c.stage == Connection::Stage::answer) {
          if (rev & (POLLOUT | POLLERR | POLLHUP)) write_some(c);
        } else if (c.stage != Connection::Stage::busy) {
          read_from(c);
        }
      }
      if (polled[0].revents & POLLIN) accept_all();
      const auto now = Clock::now();
      std::vector<uint64_t> expired;
      for (auto& [id, c] : connections)
        if (c->stage != Connection::Stage::busy && c->deadline <= now) expired.push_back(id);
      // An answer given up is thrown away; after a finished one (lingering), the system delivers
      // what it still holds.
      for (uint64_t id : expired) close_connection(id, connections.at(id)->stage == Connection::Stage::answer);
    }
    {
      std::lock_guard lock(queue_mu);
      stopping = true;
    }
    queue_cv.notify_all();
    for (auto& w : workers) w.join();
    std::vector<uint64_t> all;
    for (auto& [id, c] : connections) all.push_back(id);
    for (uint64_t id : all) close_connection(id);
    // Once-written callbacks still waiting run here, so none is lost.
    for (auto& chore : chores) chore();
    chores.clear();
    running = false;
  }
};

ServeServer::ServeServer(ServeHandlers handlers, std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->handlers = std::move(handlers);
  if (!token.empty()) impl_->token = std::move(token);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC) == 0) {
    impl_->wake_read = pipe_fds[0];
    impl_->wake_write = pipe_fds[1];
  }
}

ServeServer::~ServeServer() { stop(); }

bool ServeServer::bind(int port, std::string* error) {
  auto refuse = [&] {
    if (error) *error = fmt::format("impossible d'écouter sur 127.0.0.1:{}", port);
    impl_->port = -1;
    return false;
  };
  if (impl_->wake_read < 0) return refuse();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return refuse();
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return refuse();
  }
  if (impl_->listener >= 0) ::close(impl_->listener);
  impl_->listener = fd;
  impl_->port = ntohs(addr.sin_port);
  return true;
}

int ServeServer::port() const { return impl_->port; }
const std::string& ServeServer::token() const { return impl_->token; }
std::string ServeServer::address() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token);
}

void ServeServer::hand_over_after_answer(std::function<void()> hand_over) {
  impl_->handing_over = true;
  impl_->hand_over = std::move(hand_over);
}

void ServeServer::listen() {
  if (impl_->listener >= 0) impl_->loop();
}

void ServeServer::listen_in_background() {
  if (impl_->listener < 0) return;
  impl_->background = std::thread([this] { impl_->loop(); });
  while (!impl_->running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ServeServer::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  if (impl_->wake_write >= 0) impl_->wake();
  if (impl_->background.joinable()) impl_->background.join();
}

}  // namespace orv::shell
