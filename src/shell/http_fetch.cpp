/*
 * Runs one blocking GET on a libcurl easy handle and gathers the body in memory. http_get checks
 * the address, sets the limits from FetchOptions and starts the transfer, during which curl hands
 * each piece of the body to on_write; the two share a Transfer on http_get's stack. Curl failures
 * become error texts that begin with the caller's label, while an HTTP error status such as 404
 * still comes back as a reply.
 */
#include "shell/http_fetch.h"

#include <curl/curl.h>

#include <memory>

namespace orv::shell {
namespace {

struct Transfer {
  const FetchOptions* options;
  CURL* curl;
  std::string body;
  bool too_large = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Tested before appending, so the body never outgrows max_bytes: with the default 1048576 and
  // 1048000 bytes held, a chunk of 576 is accepted and one of 577 ends the transfer.
  if (t->body.size() + n > t->options->max_bytes) {
    t->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  t->body.append(data, n);
  if (t->options->on_chunk) {
    // Stays negative when the server announced no length; on_chunk then gets an empty total.
    curl_off_t total = -1;
    std::optional<uint64_t> announced;
    if (curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK && total >= 0)
      announced = static_cast<uint64_t>(total);
    t->options->on_chunk(n, announced);
  }
  return n;
}

}  // namespace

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
  // Less than 1 byte per second for stall_timeout_s seconds ends the transfer with
  // CURLE_OPERATION_TIMEDOUT, the same code as a connection that takes too long.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, options.stall_timeout_s);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(c);
  // Comes before the switch because a refusal by on_write reaches us as CURLE_WRITE_ERROR, which
  // the default case would report without naming the limit.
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
