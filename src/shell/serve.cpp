#include "shell/serve.h"
#include "app/call_scheduler.h"
#include "core/ids.h"
#include "core/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

// The HTTP/1.1 side is Boost.Beast's: its parser reads every head and body, its stream keeps the
// deadlines. What stays here is the routes and what a caller may cost.
namespace orv::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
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

// What a caller may cost before it has shown the token. Every socket is served by one thread, so
// a connection that sends slowly or nothing holds no worker; each one gets a few seconds to send
// its head, and a head beyond 64 KiB is turned away.
constexpr size_t kMaxHead = size_t{64} << 10;
constexpr auto kHeadTime = 5s;  // from the connection (or the next head's first byte) to the head's end
// A kept-alive connection is told it may be closed after kHeadTime of quiet, but is kept a good
// while longer: a caller whose pool is late to let it go (a loaded machine) still has its next
// request answered rather than meeting a closed socket.
constexpr auto kIdleTime = 30s;
// A body comes only from a caller that holds the token; it must keep flowing, and arrive whole
// within a bound of its own.
constexpr auto kBodyStall = 5s;
constexpr auto kBodyTime = 30s;
// An answer must leave at no less than a minimum rate: a reading browser receives the largest
// list whole, a reader that takes nothing is dropped.
constexpr auto kAnswerTime = 10s;
constexpr size_t kAnswerRate = size_t{256} << 10;  // bytes per second, beyond the first 10 s
// After an answer that ends a connection, what the caller still sends is read and dropped for a
// moment, so that its answer is not lost to a reset; nothing of it is kept.
constexpr auto kLinger = 2s;
// Beyond this many open connections one makes room: a reader whose answer does not move first,
// then one that waits for a head, then the others (see make_room). Callers that have not shown the
// token hold at most a share of them, so that slow readers of the page's own files never lock out
// a caller that holds it.
constexpr size_t kMaxConnections = 256;
constexpr size_t kMaxWithoutToken = 192;
// How often what the system holds for each reader is looked at: a reader is stuck when it has not
// gone down between two looks and nothing more was written meanwhile.
constexpr auto kStuck = 1s;
// How often the connections whose call waits are checked for a caller that has gone.
constexpr auto kSweep = 250ms;
constexpr int kWorkers = 8;
// What callers may hold of the calls. The calls in flight (waiting or running) leave a few
// connection slots to connections without one, so that a page load and health_check always find
// room; the calls waiting for the writer are at most kMaxWaitingCalls, and so are those waiting for
// the read lanes, each queue on its own, the till's calls with a place of their own in each (see
// app/call_scheduler.h, which serves every connection in turn). Beyond a bound, a call is answered
// 503. The till's calls count among those in flight but are bounded by their place alone: one
// caller's many connections never turn the till away.
constexpr size_t kKeptForOthers = 16;
constexpr size_t kMaxCallsInFlight = kMaxConnections - kKeptForOthers;
constexpr size_t kMaxWaitingCalls = 64;
constexpr const char* kTooManyCalls = kTooManyCallsText;
// The answers to reads held for their callers (made, not yet taken whole) stay within
// ServeHandlers::held_answers_bound (256 MiB): once they reach it a read is answered 503 before it
// runs, and so is a read whose making (counted from the largest answer its command has made so
// far with the same arguments, or with any, for arguments not seen yet) would pass it while
// anything is held; a read whose answer of more than 1 MiB would pass it is answered
// 503 instead. The
// answers of the other calls are never refused (a write has been done by then); they are short,
// at most one per connection.
constexpr size_t kLongAnswer = size_t{1} << 20;
constexpr const char* kTooMuchHeld = "Trop de réponses en attente de lecture : réessayez dans un instant.";
// After an answer this long has left, the memory it and its making took is given back to the
// system: the allocator keeps freed memory for the next allocation otherwise, and a session of
// long reads would leave the process as large as its largest moment.
constexpr size_t kGiveBackAbove = size_t{1} << 20;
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

void send_text(Answer& a, int status, std::string text, std::string type,
               std::function<void()> once_written = nullptr) {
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

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// What the caller has not yet taken of what was written to it (held by the system for it).
size_t untaken_bytes(int fd) {
  int n = 0;
  return ::ioctl(fd, SIOCOUTQ, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

struct ServeServer::Impl {
  struct Session;
  using SessionPtr = std::shared_ptr<Session>;

  // The bytes of the calls' answers alive (made, not yet taken whole or dropped). Declared before
  // `io`: answers still queued there are freed after it.
  std::atomic<size_t> held_bytes{0};

  ServeHandlers handlers;
  std::string token = random_hex_token();
  int port = 0;
  asio::io_context io{1};  // the socket thread's
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> accept_retry;
  std::shared_ptr<CallScheduler> scheduler;  // every call's lane
  uint64_t last_caller = 0;                  // each connection is a caller of its own
  std::thread background;
  std::atomic<bool> handing_over{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> running{false};
  std::function<void()> hand_over;  // set by the shell operation being handled, on the writer

  // The page's files and the chores, handed to the workers; their answers go back to the socket
  // thread through `io`.
  std::mutex queue_mu;
  std::condition_variable queue_cv;
  std::deque<std::pair<SessionPtr, Request>> requests;
  // The sessions with a call in flight, on the socket thread.
  size_t calls_in_flight = 0;
  std::optional<asio::steady_timer> sweep_timer;
  Clock::time_point last_look = Clock::now();
  std::deque<std::function<void()>> chores;  // once-written callbacks

  // Every open connection, on the socket thread.
  std::list<Session*> sessions;
  // The front end's files in their decoded form, by path: one copy each, made at first use.
  std::mutex decoded_mu;
  std::unordered_map<std::string, std::shared_ptr<const StaticFile>> decoded;

  // ---- what a request gets (on a worker)

  // A call's arguments: null for a raw-bytes body. False, with the answer made, for a body that
  // cannot be read.
  static bool read_args(const Request& req, Json& parsed, const Json*& args, Answer& res) {
    const std::string_view type = req.header("content-type");
    if (type.starts_with("multipart/form-data")) {
      send_json(res, 400, Json{{"error", "Corps JSON invalide : un envoi multipart/form-data n'est pas accepté."}});
      return false;
    }
    args = nullptr;
    if (type.starts_with("application/octet-stream")) return true;
    if (req.body.empty()) {
      parsed = Json::object();
    } else {
      auto p = parse_json(req.body);
      if (!p) {
        send_json(res, 400, Json{{"error", fmt::format("Corps JSON invalide : {}", p.error())}});
        return false;
      }
      parsed = std::move(*p);
    }
    args = &parsed;
    return true;
  }

  static std::string call_name(const Request& req) { return req.path.substr(std::string_view("/ipc/").size()); }

  // A call's answer, its bytes counted in held_bytes while they live. A read's answer of more than
  // kLongAnswer that would take them beyond the bound is refused (false) and dropped.
  bool send_counted(Answer& a, std::string text, bool refusable) {
    const size_t n = text.size();
    size_t held = held_bytes.load();
    do {
      if (refusable && n > kLongAnswer && held + n > handlers.held_answers_bound) return false;
    } while (!held_bytes.compare_exchange_weak(held, held + n));
    auto* bytes = new std::string(std::move(text));
    std::shared_ptr<const std::string> owner(bytes, [this, n](const std::string* b) {
      held_bytes -= n;
      delete b;
    });
    const std::string_view view = *owner;
    send_bytes(a, 200, view, kJsonType, std::move(owner));
    return true;
  }

  // A command marked as a read, on a read lane.
  Answer read(const Request& req, const CallScheduler::Runner& lane) {
    Answer res;
    if (handing_over) {
      send_json(res, 503, Json{{"error", kHandingOver}});
      return res;
    }
    // What the read will take while its answer is made is counted with the answers held, from
    // the largest answer this command has made with these arguments: four lanes building long
    // answers at once must not take the process far beyond the bound before any of them is counted.
    const std::string name = call_name(req);
    Json parsed;
    const Json* args = nullptr;
    if (!read_args(req, parsed, args, res)) return res;
    FirstAnswer first(*this, name, args);
    const size_t making = first.making;
    // The till's short reads are never refused for what other callers have left unread: they are
    // counted, and add at most a short answer each beyond the bound.
    const bool till_short = making == 0 && scheduler->is_till(name);
    size_t held = held_bytes.load();
    do {
      // A read alone is never refused for what it will take: the longest list must stay readable.
      if (!till_short &&
          (held >= handlers.held_answers_bound || (held > 0 && held + making > handlers.held_answers_bound))) {
        send_json(res, 503, Json{{"error", kTooMuchHeld}});
        return res;
      }
    } while (!held_bytes.compare_exchange_weak(held, held + making));
    std::string answer = lane(name, args);
    held_bytes -= making;
    const size_t made = answer.size();
    if (made == 0) return res;
    // A refusal says nothing of how long the command's answers are.
    if (!answer.starts_with(R"({"error")")) first.learned(made);
    if (!send_counted(res, std::move(answer), true)) send_json(res, 503, Json{{"error", kTooMuchHeld}});
    // What making it took besides the answer is given back now, not once some long answer leaves.
    if (made > kGiveBackAbove) give_back_memory();
    return res;
  }

  // The largest answer of each read so far, by name, and by name and arguments as sent (the same
  // command answers the delivery notes' short list and the invoices' long one), and what making
  // another is taken to cost: the answer and twice as much again for the rows and the text it is
  // made from (measured on the whole catalogue: about three times the answer at its peak).
  std::mutex sizes_mu;
  std::condition_variable size_known;
  std::unordered_map<std::string, size_t> largest_answer;
  std::unordered_map<std::string, size_t> largest_with_arguments;
  // Arguments longer than this are not remembered (their reads are counted as unseen ones), and
  // the sizes by arguments are forgotten beyond so many of them (those by name stay).
  static constexpr size_t kRememberedArguments = 1024;
  static constexpr size_t kMaxRememberedReads = 4096;
  // The reads whose first answer is being made: a command's (by its name) or, once it has
  // answered, a command's with arguments not answered yet (by name and arguments). Until then
  // nothing tells what such a read will take: any fixed guess either lets four lanes make the
  // whole catalogue at once or turns away the page's first small reads. So the first runs alone
  // and the others like it wait for it (a small read keeps them a few milliseconds); they are then
  // counted from its answer like any later read. The first with new arguments is counted from the
  // largest answer its command has made.
  std::unordered_set<std::string> first_answers_under_way;
  static constexpr size_t kMakingFactor = 3;

  static size_t making_of(size_t largest) { return largest <= kLongAnswer ? 0 : largest * kMakingFactor; }

  struct FirstAnswer {
    FirstAnswer(Impl& impl, const std::string& name, const Json* args) : impl(impl), name(name) {
      std::string text = args ? dump_json(*args) : std::string();
      if (text.size() <= kRememberedArguments) with_arguments = name + '\n' + text;
      std::unique_lock lock(impl.sizes_mu);
      for (;;) {
        if (auto it = impl.largest_with_arguments.find(with_arguments); it != impl.largest_with_arguments.end()) {
          making = making_of(it->second);
          return;
        }
        auto known = impl.largest_answer.find(name);
        under_way = known == impl.largest_answer.end() ? name : name + '\n' + text;
        if (impl.first_answers_under_way.insert(under_way).second) {
          if (known != impl.largest_answer.end()) making = making_of(known->second);
          return;
        }
        under_way.clear();
        impl.size_known.wait(lock);
      }
    }
    void learned(size_t size) {
      std::lock_guard lock(impl.sizes_mu);
      size_t& largest = impl.largest_answer[name];
      largest = std::max(largest, size);
      if (with_arguments.empty()) return;
      if (impl.largest_with_arguments.size() >= kMaxRememberedReads) impl.largest_with_arguments.clear();
      size_t& mine = impl.largest_with_arguments[with_arguments];
      mine = std::max(mine, size);
    }
    // A first read that learned nothing (refused, cut off) hands the turn to the next one.
    ~FirstAnswer() {
      if (under_way.empty()) return;
      {
        std::lock_guard lock(impl.sizes_mu);
        impl.first_answers_under_way.erase(under_way);
      }
      impl.size_known.notify_all();
    }
    FirstAnswer(const FirstAnswer&) = delete;
    FirstAnswer& operator=(const FirstAnswer&) = delete;
    Impl& impl;
    const std::string& name;
    std::string with_arguments;  // empty when not remembered
    std::string under_way;       // what this read is the first of, if it is one
    size_t making = 0;
  };

  // Any other call, on the writer or a worker (the scheduler's choice).
  Answer call(Request& req, const CallScheduler::Runner& run) {
    Answer res;
    // A call that waited behind the restart would only be cut off by it.
    if (handing_over) {
      send_json(res, 503, Json{{"error", kHandingOver}});
      return res;
    }
    std::string name = call_name(req);
    Json parsed;
    const Json* args = nullptr;
    if (!read_args(req, parsed, args, res)) return res;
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
    send_counted(res, run(name, args), false);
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

  // A worker of serve's own serves the page's files and the chores; every call goes to the
  // scheduler, whose lanes answer it (see dispatch).
  void work() {
    for (;;) {
      std::unique_lock lock(queue_mu);
      queue_cv.wait(lock, [&] { return stopping || !requests.empty() || !chores.empty(); });
      if (!chores.empty()) {
        auto chore = std::move(chores.front());
        chores.pop_front();
        lock.unlock();
        chore();
        continue;
      }
      if (requests.empty()) return;  // stopping
      SessionPtr session = std::move(requests.front().first);
      Request req = std::move(requests.front().second);
      requests.pop_front();
      lock.unlock();
      if (session->gone) {
        asio::post(io, [session = std::move(session)] { session->call_dropped(); });
        continue;
      }
      Answer a = page(req);
      asio::post(io,
                 [session = std::move(session), a = std::move(a)]() mutable { session->start_answer(std::move(a)); });
    }
  }

  // The scheduler serve was given, or one over its handlers: a shell operation on the writer, a
  // call the handlers let run beside the others on a worker, a read on a read lane (when there are
  // some), the rest on the writer.
  static std::shared_ptr<CallScheduler> scheduler_of(const ServeHandlers& h) {
    if (h.scheduler) return h.scheduler;
    CallScheduler::Setup setup;
    setup.write = h.call;
    if (h.reads && h.open_reader) setup.open_reader = h.open_reader;
    setup.read_lanes = std::max(h.read_lanes, 0);
    setup.lane_of = [runs_apart = h.runs_apart, reads = h.reads](std::string_view name) {
      if (name.starts_with("plugin:")) return CallScheduler::Lane::writer;
      if (runs_apart && runs_apart(name)) return CallScheduler::Lane::worker;
      if (reads && reads(name)) return CallScheduler::Lane::reader;
      return CallScheduler::Lane::writer;
    };
    setup.is_till = h.till;
    setup.workers = kWorkers;
    setup.max_waiting = kMaxWaitingCalls;
    setup.max_till_waiting = kMaxWaitingCalls;
    return std::make_shared<CallScheduler>(std::move(setup));
  }

  // Gives freed memory back to the system, on a worker, once for however many long answers left
  // meanwhile.
  std::atomic<bool> give_back_due{false};
  void give_back_memory() {
    if (give_back_due.exchange(true)) return;
    run_apart([this] {
      give_back_due = false;
      ::malloc_trim(0);
    });
  }

  void run_apart(std::function<void()> chore) {
    {
      std::lock_guard lock(queue_mu);
      chores.push_back(std::move(chore));
    }
    queue_cv.notify_one();
  }

  // ---- the socket thread

  // One connection, from its head to its last answer. Every step runs on the socket thread; a
  // step whose connection was closed meanwhile does nothing.
  struct Session : std::enable_shared_from_this<Session> {
    Impl& server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::empty_body>> head;
    std::optional<http::request_parser<http::string_body>> body;
    Request request;            // the head read, waiting for its body
    uint64_t drop_left = 0;     // a body beyond the limit: read and dropped, then 413
    Clock::time_point body_by;  // the body's own bound
    // The answer being written.
    Answer answer;
    std::optional<http::response<http::span_body<const char>>> reply;
    std::optional<http::response_serializer<http::span_body<const char>>> writer;
    Clock::time_point progress = Clock::now();  // the head's wait began, or a byte moved
    std::list<Session*>::iterator slot;
    uint64_t caller = 0;       // its id among the scheduler's callers
    bool shown_token = false;  // one of its requests carried the session token
    // One of its calls was the till's: it is the till's connection, never closed to make room.
    bool till = false;
    bool busy = false;         // a worker is answering it
    bool call_in_flight = false;  // what it waits for is a call (counted in calls_in_flight)
    bool keep_alive = true;
    bool open = true;
    std::atomic<bool> gone{false};  // closed: a call of it still waiting is not run
    // Where it stands: waiting for a head (or lingering after its last answer), reading a body,
    // or waiting for its answer / having it written.
    enum class Phase { head, body, answer } phase = Phase::head;
    // The room rule's last look at it: what the system held for it then, whether anything was
    // written to it since, and whether it was stuck (held bytes that had not gone down).
    size_t looked_held = 0;
    bool wrote_since_look = false;
    bool stuck = false;
    bool answered = false;  // one of its answers has left

    Session(Impl& s, tcp::socket socket) : server(s), stream(std::move(socket)) {}

    void read_head() {
      head.emplace();
      head->header_limit(kMaxHead);
      head->body_limit(boost::none);  // the body's limits are checked below, once the token is seen
      request = Request{};
      progress = Clock::now();
      phase = Phase::head;
      stream.expires_after(kHeadTime);
      http::async_read_header(stream, buffer, *head,
                              [self = shared_from_this()](beast::error_code ec, size_t) { self->on_head(ec); });
    }

    void on_head(beast::error_code ec) {
      if (!open) return;
      if (ec == http::error::header_limit) return refuse(431, "En-têtes de requête trop volumineux (64 Kio au plus).");
      if (is_parse_error(ec)) return refuse(400, "Requête HTTP invalide.");
      if (ec) return finish();  // the deadline, the caller's end, a reset
      const auto& req = head->get();
      const std::string_view target = view(req.target());
      if (target.empty() || target[0] != '/') return refuse(400, "Requête HTTP invalide.");
      request.method = std::string(view(req.method_string()));
      request.path = percent_decoded(target.substr(0, target.find('?')));
      for (const auto& field : req)
        request.headers.emplace_back(text::to_lower(view(field.name_string())), std::string(view(field.value())));
      keep_alive = req.keep_alive();
      route();
    }

    void route() {
      Request& req = request;
      const bool is_call = req.method == "POST" && req.path.starts_with("/ipc/") && req.path.size() > 5;
      if (req.method == "GET" && !is_call) {
        // A GET carries no body: one that does would leave bytes we cannot place.
        if (!head->is_done()) keep_alive = false;
        return dispatch();
      }
      if (!is_call) return refuse(req.method == "POST" ? 404 : 405, "Adresse ou méthode inconnue.");
      // The token first, from the head alone: a caller without it gets nothing read of its body.
      if (!same_secret(req.header("x-orvanta-token"), server.token)) return refuse(403, "Jeton de session invalide.");
      shown_token = true;
      if (server.handing_over) return refuse(503, kHandingOver);
      if (!req.header("transfer-encoding").empty())
        return refuse(411, "Corps de requête sans longueur : envoyez Content-Length.");
      const uint64_t length = head->content_length().value_or(0);
      if (text::to_lower(req.header("expect")) == "100-continue") {
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        beast::error_code ignored;
        stream.socket().send(asio::buffer(kContinue.data(), kContinue.size()), 0, ignored);
      }
      body_by = Clock::now() + kBodyTime;
      phase = Phase::body;
      if (length > kMaxCallBody) {
        drop_left = length;
        return drop_body();
      }
      body.emplace(std::move(*head));
      head.reset();
      body->body_limit(kMaxCallBody);
      read_body();
    }

    void read_body() {
      if (body->is_done()) {
        request.body = std::move(body->release().body());
        body.reset();
        return dispatch();
      }
      stream.expires_at(std::min(body_by, Clock::now() + kBodyStall));
      http::async_read_some(stream, buffer, *body, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!self->open) return;
        if (is_parse_error(ec)) return self->refuse(400, "Requête HTTP invalide.");
        if (ec) return self->finish();
        self->progress = Clock::now();
        self->read_body();
      });
    }

    void drop_body() {
      const size_t here = static_cast<size_t>(std::min<uint64_t>(drop_left, buffer.size()));
      buffer.consume(here);
      drop_left -= here;
      if (drop_left == 0) {
        Answer a;
        send_json(a, 413, Json{{"error", kBodyTooLarge}});
        return start_answer(std::move(a));
      }
      stream.expires_at(std::min(body_by, Clock::now() + kBodyStall));
      stream.async_read_some(buffer.prepare(kReadChunk), [self = shared_from_this()](beast::error_code ec, size_t n) {
        if (!self->open) return;
        if (ec) return self->finish();
        self->buffer.commit(n);
        self->progress = Clock::now();
        self->drop_body();
      });
    }

    void dispatch() {
      head.reset();
      phase = Phase::answer;
      if (request.method != "POST") {
        {
          std::lock_guard lock(server.queue_mu);
          server.requests.emplace_back(shared_from_this(), std::move(request));
        }
        busy = true;
        server.queue_cv.notify_one();
        return;
      }
      const std::string name = Impl::call_name(request);
      const bool till_call = server.scheduler->is_till(name);
      if (till_call) till = true;
      // The till's calls are bounded by their own place in the queues, not by what others hold.
      if (server.calls_in_flight >= kMaxCallsInFlight && !till_call) return turn_away();
      const CallScheduler::Lane lane = server.scheduler->lane_of(name);
      CallScheduler::Job job;
      Impl& s = server;
      job.run = [self = shared_from_this(), req = std::make_shared<Request>(std::move(request)),
                 lane](const CallScheduler::Runner& run) {
        Impl& srv = self->server;
        // A call whose caller has gone while it waited is not run.
        if (self->gone) {
          asio::post(srv.io, [self] { self->call_dropped(); });
          return;
        }
        Answer a = lane == CallScheduler::Lane::reader ? srv.read(*req, run) : srv.call(*req, run);
        asio::post(srv.io, [self, a = std::move(a)]() mutable { self->start_answer(std::move(a)); });
      };
      job.refuse = [self = shared_from_this()] {
        asio::post(self->server.io, [self] { self->turn_away(); });
      };
      busy = true;
      call_in_flight = true;
      ++server.calls_in_flight;
      if (!s.scheduler->submit(lane, caller, till_call, std::move(job))) turn_away();
    }

    // A call beyond what callers may have waiting: 503 at once, the connection kept.
    void turn_away() {
      Answer a;
      send_json(a, 503, Json{{"error", kTooManyCalls}});
      start_answer(std::move(a));
    }

    // Its call was dropped unrun (its caller had gone).
    void call_dropped() {
      busy = false;
      if (std::exchange(call_in_flight, false)) --server.calls_in_flight;
    }

    // The room rule's look: stuck when the system holds bytes for it that have not gone down since
    // the last look, and nothing more was written to it meanwhile.
    void look() {
      const size_t held = open ? untaken_bytes(stream.socket().native_handle()) : 0;
      stuck = held > 0 && held >= looked_held && !wrote_since_look;
      looked_held = held;
      wrote_since_look = false;
    }

    // Whether the caller has ended its side (or the connection failed) while its call waits.
    bool caller_gone() {
      pollfd p{stream.socket().native_handle(), POLLRDHUP, 0};
      return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    // An answer made here, before any body is read: the connection ends after it.
    void refuse(int status, std::string_view text) {
      keep_alive = false;
      Answer a;
      send_json(a, status, Json{{"error", text}});
      start_answer(std::move(a));
    }

    void start_answer(Answer a) {
      call_dropped();
      phase = Phase::answer;
      wrote_since_look = true;
      if (!open) {
        if (a.once_written) server.run_apart(std::move(a.once_written));
        return;
      }
      answer = std::move(a);
      reply.emplace(static_cast<http::status>(answer.status), 11);
      reply->set(http::field::content_type, answer.type);
      for (const auto& [name, value] : answer.headers) reply->set(name, value);
      reply->set(http::field::connection, keep_alive ? "keep-alive" : "close");
      // A kept-alive connection is said to close after kHeadTime of quiet, so that the caller's pool
      // lets it go first; it is in fact kept kIdleTime (see next_head).
      if (keep_alive) reply->set(http::field::keep_alive, "timeout=" + std::to_string(kHeadTime.count()));
      reply->body() = http::span_body<const char>::value_type(answer.body.data(), answer.body.size());
      reply->content_length(answer.body.size());
      writer.emplace(*reply);
      stream.expires_after(kAnswerTime + std::chrono::seconds(answer.body.size() / kAnswerRate));
      write_some();
    }

    void write_some() {
      http::async_write_some(stream, *writer, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!self->open) return;
        if (ec) return self->finish(true);  // an answer given up is thrown away
        self->progress = Clock::now();
        self->wrote_since_look = true;
        if (!self->writer->is_done()) return self->write_some();
        self->written();
      });
    }

    void written() {
      answered = true;
      if (answer.once_written) server.run_apart(std::exchange(answer.once_written, nullptr));
      const bool long_answer = answer.body.size() > kGiveBackAbove;
      writer.reset();
      reply.reset();
      answer = Answer{};
      if (long_answer) server.give_back_memory();
      if (keep_alive) return next_head();
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream.expires_after(kLinger);
      phase = Phase::head;
      linger();
    }

    // Between requests: the next head may be here already; otherwise its first bytes are waited
    // for kIdleTime, and from them the head has kHeadTime.
    void next_head() {
      if (buffer.size() > 0) return read_head();
      progress = Clock::now();
      phase = Phase::head;
      stream.expires_after(kIdleTime);
      stream.async_read_some(buffer.prepare(kReadChunk), [self = shared_from_this()](beast::error_code ec, size_t n) {
        if (!self->open) return;
        if (ec) return self->finish();
        self->buffer.commit(n);
        self->read_head();
      });
    }

    void linger() {
      buffer.clear();
      stream.async_read_some(buffer.prepare(kReadChunk), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!self->open) return;
        if (ec) return self->finish();
        self->linger();
      });
    }

    // With `abort`, the connection is reset: what the caller has not taken of its answer is thrown
    // away at once instead of being left to the system to deliver.
    void finish(bool abort = false) {
      if (!open) return;
      open = false;
      gone = true;
      beast::error_code ignored;
      if (abort) stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
      stream.socket().close(ignored);
      if (answer.once_written) server.run_apart(std::exchange(answer.once_written, nullptr));
      server.sessions.erase(slot);
    }
  };

  // Room for one more connection, which has not shown the token yet: one is closed, among those
  // without the token when they hold their whole share, among all when every slot is taken. The
  // first to go is a reader that is stuck (what the system holds for it has not gone down since the
  // last look); then one waiting for a head (a new one, or one kept alive beyond the kHeadTime it
  // was told); then one between two requests that has not taken all of its last answer; then one
  // kept alive within that time, which took all of it (a page asking for its script right after
  // the page is not closed while readers not yet seen stuck are kept); then one reading a body;
  // last one whose answer is being written. Among equals, the one that has gone longest without a
  // byte moving. One a worker is answering is left alone, and so is the till's. False when there
  // is no room to make.
  bool make_room() {
    size_t without_token = 0;
    for (Session* s : sessions) without_token += s->shown_token ? 0 : 1;
    const bool full = sessions.size() >= kMaxConnections;
    if (!full && without_token < kMaxWithoutToken) return true;
    const auto now = Clock::now();
    auto rank = [now](Session* s) {
      if (s->stuck) return 0;
      if (s->phase == Session::Phase::answer) return 5;
      if (s->phase == Session::Phase::body) return 4;
      if (untaken_bytes(s->stream.socket().native_handle()) > 0) return 2;
      return s->answered && s->keep_alive && now - s->progress < kHeadTime ? 3 : 1;
    };
    auto first_to_go = [&](bool without_token_only) {
      Session* found = nullptr;
      int found_rank = 0;
      for (Session* s : sessions) {
        if (s->busy || s->till || (without_token_only && s->shown_token)) continue;
        const int r = rank(s);
        if (!found || r < found_rank || (r == found_rank && s->progress < found->progress)) {
          found = s;
          found_rank = r;
        }
      }
      return found;
    };
    Session* gone = first_to_go(without_token >= kMaxWithoutToken);
    if (!gone && full) gone = first_to_go(false);
    if (gone) gone->finish(true);
    return gone || !full;
  }

  // Every kSweep on the socket thread: a waiting call whose caller has gone is dropped with its
  // connection, and every kStuck the room rule looks at each reader.
  void sweep() {
    const auto now = Clock::now();
    const bool look = now - last_look >= kStuck;
    if (look) last_look = now;
    for (auto it = sessions.begin(); it != sessions.end();) {
      Session* s = *it++;  // finish() takes it out of the list
      if (s->call_in_flight && s->caller_gone()) {
        s->finish(true);
        continue;
      }
      if (look) s->look();
    }
    sweep_timer->expires_after(kSweep);
    sweep_timer->async_wait([this](beast::error_code ec) {
      if (!ec && !stopping) sweep();
    });
  }

  void accept() {
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (stopping || ec == asio::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors, most likely: try again once some have closed.
        accept_retry->expires_after(100ms);
        accept_retry->async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec) accept();
        });
        return;
      }
      // Accepted without close-on-exec: a program started meanwhile would inherit the connection.
      ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      if (make_room()) {
        auto session = std::make_shared<Session>(*this, std::move(socket));
        session->caller = ++last_caller;
        session->slot = sessions.insert(sessions.end(), session.get());
        session->read_head();
      }
      accept();
    });
  }

  void loop() {
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i) workers.emplace_back([this] { work(); });
    accept_retry.emplace(io);
    sweep_timer.emplace(io);
    sweep();
    accept();
    running = true;
    io.run();
    {
      std::lock_guard lock(queue_mu);
      stopping = true;
    }
    queue_cv.notify_all();
    for (auto& w : workers) w.join();
    // The calls running end first; those still waiting are turned away (their answers queued).
    scheduler->stop();
    while (!sessions.empty()) sessions.front()->finish();
    // Answers the workers handed back meet their closed connections; their callbacks are queued.
    io.restart();
    io.poll();
    // Once-written callbacks still waiting run here, so none is lost.
    for (auto& chore : chores) chore();
    chores.clear();
    running = false;
  }
};

ServeServer::ServeServer(ServeHandlers handlers, std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->handlers = std::move(handlers);
  impl_->scheduler = Impl::scheduler_of(impl_->handlers);
  if (!token.empty()) impl_->token = std::move(token);
}

ServeServer::~ServeServer() { stop(); }

bool ServeServer::bind(int port, std::string* error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0 && adopt(fd, error))
      return true;
    ::close(fd);
  }
  if (error) *error = fmt::format("impossible d'écouter sur 127.0.0.1:{}", port);
  impl_->port = -1;
  return false;
}

bool ServeServer::adopt(int fd, std::string* error) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  beast::error_code ec;
  impl_->acceptor.reset();
  impl_->acceptor.emplace(impl_->io);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET ||
      (impl_->acceptor->assign(tcp::v4(), fd, ec), ec)) {
    impl_->acceptor->release(ec);
    impl_->acceptor.reset();
    if (error) *error = "impossible de reprendre le port d'écoute transmis";
    impl_->port = -1;
    return false;
  }
  impl_->acceptor->non_blocking(true, ec);
  impl_->port = ntohs(addr.sin_port);
  return true;
}

int ServeServer::listening_socket() { return impl_->acceptor ? impl_->acceptor->native_handle() : -1; }

int ServeServer::port() const { return impl_->port; }
const std::string& ServeServer::token() const { return impl_->token; }
std::string ServeServer::address() const {
  return fmt::format("http://127.0.0.1:{}/?token={}", impl_->port, impl_->token);
}

void ServeServer::hand_over_after_answer(std::function<void()> hand_over) {
  impl_->handing_over = true;
  impl_->hand_over = std::move(hand_over);
}

void ServeServer::resume_after_failed_hand_over() { impl_->handing_over = false; }

void ServeServer::listen() {
  if (impl_->acceptor) impl_->loop();
}

void ServeServer::listen_in_background() {
  if (!impl_->acceptor) return;
  impl_->background = std::thread([this] { impl_->loop(); });
  while (!impl_->running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ServeServer::stop() {
  if (!impl_) return;
  impl_->stopping = true;
  impl_->io.stop();
  if (impl_->background.joinable()) impl_->background.join();
}

}  // namespace orv::shell
