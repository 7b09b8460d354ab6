#include "shell/serve.h"
#include "core/ids.h"
#include "core/text.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <httplib.h>
#include <openssl/crypto.h>

namespace orv::shell {
namespace {

bool same_secret(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Far above any real call (a restore or an import sends a few megabytes at most).
constexpr size_t kMaxCallBody = size_t{64} << 20;
constexpr const char* kBodyTooLarge = "Requête trop volumineuse : le corps dépasse 64 Mio.";

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kHandingOver = "Redémarrage d'Orvanta en cours.";

// Every body leaves exactly as given, with its Content-Length and in as few writes as the socket
// takes. Handed over as plain content, the library would compress a text body again for each
// request whose browser accepts it: seconds for the page's script at Brotli's best quality, for
// nothing on the loopback. `owner` keeps bytes that are not static alive until they are sent.
void send_bytes(httplib::Response& res, int status, std::string_view bytes, const std::string& type,
                std::shared_ptr<const std::string> owner = nullptr, std::function<void()> once_written = nullptr) {
  res.status = status;
  httplib::ContentProviderResourceReleaser released = nullptr;
  // The library lets the provider go once the answer has left, whether or not it got through.
  if (once_written) released = [then = std::move(once_written)](bool) { then(); };
  res.set_content_provider(
      bytes.size(), type,
      [bytes, owner](size_t offset, size_t length, httplib::DataSink& sink) {
        return sink.write(bytes.data() + offset, length);
      },
      std::move(released));
}

void send_text(httplib::Response& res, int status, std::string text, const std::string& type,
               std::function<void()> once_written = nullptr) {
  auto owner = std::make_shared<const std::string>(std::move(text));
  send_bytes(res, status, *owner, type, owner, std::move(once_written));
}

void send_json(httplib::Response& res, int status, const Json& body) {
  send_text(res, status, dump_json(body), kJsonType);
}

// Whether the request's Accept-Encoding names "br" without refusing it ("br;q=0").
bool accepts_brotli(const httplib::Request& req) {
  const std::string header = req.get_header_value("Accept-Encoding");
  std::string_view rest = header;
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

}  // namespace

struct ServeServer::Impl {
  ServeHandlers handlers;
  httplib::Server server;
  std::string token = random_hex_token();
  int port = 0;
  std::mutex call_mu;  // one call at a time, like the window's main thread
  std::thread background;
  std::atomic<bool> handing_over{false};
  std::function<void()> hand_over;  // set by the shell operation being handled, under call_mu

  void routes() {
    server.set_payload_max_length(kMaxCallBody);
    // The body is read here rather than by the server, whose own reading caps a form-encoded body
    // at 8 KB: a call body is JSON (or raw bytes) whatever content type the caller sent.
    server.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read_body) {
      std::string body;
      if (req.is_multipart_form_data()) {
        // A multipart body is never a JSON value; the server splits it into parts, read and dropped.
        read_body([](const httplib::MultipartFormData&) { return true; }, [](const char*, size_t) { return true; });
        send_json(res, 400, Json{{"error", "Corps JSON invalide : un envoi multipart/form-data n'est pas accepté."}});
        return;
      }
      bool too_large = false;
      bool complete = read_body([&body, &too_large](const char* data, size_t length) {
        if (body.size() + length > kMaxCallBody) {
          too_large = true;
          return false;
        }
        body.append(data, length);
        return true;
      });
      if (!complete) {
        if (too_large || res.status == 413) {
          send_json(res, 413, Json{{"error", kBodyTooLarge}});
        } else {
          send_json(res, 400, Json{{"error", "Corps de requête incomplet."}});
        }
        return;
      }
      if (!same_secret(req.get_header_value("X-Orvanta-Token"), token)) {
        send_json(res, 403, Json{{"error", "Jeton de session invalide."}});
        return;
      }
      if (handing_over) {
        send_json(res, 503, Json{{"error", kHandingOver}});
        return;
      }
      std::string name = req.matches[1];
      Json parsed;
      const Json* args = nullptr;
      const std::string type = req.get_header_value("Content-Type");
      bool raw = type.starts_with("application/octet-stream");
      if (!raw) {
        if (body.empty()) {
          parsed = Json::object();
        } else {
          auto p = parse_json(body);
          if (!p) {
            send_json(res, 400, Json{{"error", fmt::format("Corps JSON invalide : {}", p.error())}});
            return;
          }
          parsed = std::move(*p);
        }
        args = &parsed;
      }
      if (!name.starts_with("plugin:") && handlers.runs_apart && handlers.runs_apart(name)) {
        send_text(res, 200, handlers.call(name, args), kJsonType);
        return;
      }
      std::lock_guard lock(call_mu);
      // A call that waited behind the restart would only be cut off by it.
      if (handing_over) {
        send_json(res, 503, Json{{"error", kHandingOver}});
        return;
      }
      if (name.starts_with("plugin:")) {
        Json empty = Json::object();
        if (handlers.shell_operation) {
          std::string answer = dump_json(handlers.shell_operation(name, args ? *args : empty));
          send_text(res, 200, std::move(answer), kJsonType, std::exchange(hand_over, nullptr));
        } else {
          send_json(res, 200, Json{{"error", "Opération indisponible hors de la fenêtre de l'application."}});
        }
        return;
      }
      send_text(res, 200, handlers.call(name, args), kJsonType);
    });
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      if (handing_over) {
        send_text(res, 503, kHandingOver, "text/plain; charset=utf-8");
        return;
      }
      std::string path = req.path == "/" ? "/index.html" : req.path;
      const bool brotli = accepts_brotli(req);
      std::optional<StaticFile> file = handlers.asset ? handlers.asset(path, brotli) : std::nullopt;
      // A path the front end routes itself (a screen's address) gets the page.
      if (!file && path.find('.') == std::string::npos && handlers.asset) file = handlers.asset("/index.html", brotli);
      if (!file) {
        send_text(res, 404, "Not found", "text/plain; charset=utf-8");
        return;
      }
      if (!handlers.content_security_policy.empty())
        res.set_header("Content-Security-Policy", handlers.content_security_policy);
      res.set_header("Cache-Control", "no-store");
      res.set_header("Vary", "Accept-Encoding");
      if (brotli && file->body.empty() && !file->brotli.empty()) {
        res.set_header("Content-Encoding", "br");
        send_bytes(res, 200, file->brotli, file->content_type);
      } else {
        send_text(res, 200, std::move(file->body), file->content_type);
      }
    });
  }
};

ServeServer::ServeServer(ServeHandlers handlers, std::string token) : impl_(std::make_unique<Impl>()) {
  impl_->handlers = std::move(handlers);
  if (!token.empty()) impl_->token = std::move(token);
  impl_->routes();
}

ServeServer::~ServeServer() { stop(); }

bool ServeServer::bind(int port, std::string* error) {
  if (port == 0) {
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  } else {
    impl_->port = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
  }
  if (impl_->port <= 0) {
    if (error) *error = fmt::format("impossible d'écouter sur 127.0.0.1:{}", port);
    return false;
  }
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

void ServeServer::listen() { impl_->server.listen_after_bind(); }

void ServeServer::listen_in_background() {
  impl_->background = std::thread([this] { impl_->server.listen_after_bind(); });
  while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ServeServer::stop() {
  if (!impl_) return;
  impl_->server.stop();
  if (impl_->background.joinable()) impl_->background.join();
}

}  // namespace orv::shell
