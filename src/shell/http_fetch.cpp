#include "shell/http_fetch.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>

namespace orv::shell {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty for the scheme's default
};

std::optional<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* v = nullptr;
    if (curl_url_get(u.get(), which, &v, 0) != CURLUE_OK || v == nullptr) return std::nullopt;
    std::string s = v;
    curl_free(v);
    return s;
  };
  UrlParts p;
  p.scheme = part(CURLUPART_SCHEME).value_or("");
  p.host = part(CURLUPART_HOST).value_or("");
  p.port = part(CURLUPART_PORT).value_or("");
  return p;
}

struct Transfer {
  const FetchOptions* options;
  CURL* curl;
  std::string body;
  bool too_large = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (t->body.size() + n > t->options->max_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  if (t->options->on_chunk) {
    curl_off_t total = -1;
    std::optional<uint64_t> announced;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK && total >= 0)
      announced = static_cast<uint64_t>(total);
    t->options->on_chunk(n, announced);
  }
  return n;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost" || host == "::1") return true;
  in_addr a{};
  std::string h(host);
  return inet_pton(AF_INET, h.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

Result<void> check_transport_url(std::string_view url) {
  auto p = parse_url(url);
  if (!p) return fail_fmt("Adresse invalide : {}", url);
  if (p->scheme != "https" && p->scheme != "http")
    return fail_fmt("Adresse refusée : protocole {} non pris en charge ({}).", p->scheme, url);
  if (p->host.empty()) return fail_fmt("Adresse invalide : {}", url);
  if (p->scheme == "https") return {};
  if (p->scheme == "http" && is_loopback_host(p->host)) return {};
  return fail_fmt("Adresse refusée : http:// n'est accepté que vers cette machine ({}).", url);
}

std::optional<std::string> origin_of(std::string_view url) {
  auto p = parse_url(url);
  if (!p || p->host.empty() || (p->scheme != "https" && p->scheme != "http")) return std::nullopt;
  std::string origin = p->scheme + "://" + p->host;
  if (!p->port.empty()) origin += ":" + p->port;
  return origin;
}

Result<FetchReply> http_get(std::string_view url, std::string_view label, const FetchOptions& options) {
  if (auto ok = check_transport_url(url); !ok) return fail_fmt("{} impossible : {}", label, ok.error());
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail_fmt("{} impossible : requête invalide (curl indisponible).", label);
  Transfer t{&options, curl.get(), {}, false};
  std::string u(url);
  std::string agent = fmt::format("MiravexBelvano Desktop/{}", ORVANTA_VERSION);
  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, u.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may move to another host, but never down to plain HTTP.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_s);
  if (options.total_timeout_s > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, options.total_timeout_s);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(c);
  if (t.too_large)
    return fail_fmt("{} impossible : réponse trop volumineuse (plus de {} octets).", label, options.max_bytes);
  switch (rc) {
    case CURLE_OK:
      break;
    case CURLE_OPERATION_TIMEDOUT:
      return fail_fmt("{} impossible : délai dépassé. Vérifiez la connexion Internet puis réessayez.", label);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
      return fail_fmt("{} impossible : connexion au serveur échouée. Vérifiez le réseau, DNS et pare-feu.", label);
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return fail_fmt("{} impossible : requête invalide ({}).", label,
                      *error_text ? error_text : curl_easy_strerror(rc));
    default:
      return fail_fmt("{} impossible : {}", label, *error_text ? error_text : curl_easy_strerror(rc));
  }
  FetchReply reply;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.body = std::move(t.body);
  return reply;
}

}  // namespace orv::shell
