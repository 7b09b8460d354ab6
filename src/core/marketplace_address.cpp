/*
 * Settles the marketplace's base address and judges addresses by their parts. parse_url has
 * libcurl split the text, and both check_transport_url and origin_of decide on the scheme and host
 * it returns. Plain http passes the transport check only when is_loopback_host accepts the host.
 */
#include "core/marketplace_address.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace orv {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty for the scheme's default
};

std::optional<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  // With no flags libcurl guesses no scheme, so "example.com/x" fails here instead of becoming an
  // http address.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* v = nullptr;
    // A part the address does not write is an error to libcurl; it comes back as nothing and ends
    // up as an empty string in UrlParts.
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

}  // namespace

std::string marketplace_url() {
  std::string url = ORVANTA_MARKETPLACE_URL;
  // A variable that is set but empty leaves the build's value in place.
  if (const char* env = std::getenv("ORVANTA_MARKETPLACE_URL"); env && *env) url = env;
  while (url.ends_with('/')) url.pop_back();
  return url;
}

std::string marketplace_api_base() { return marketplace_url() + "/api/v2"; }

bool is_loopback_host(std::string_view host) {
  // libcurl returns IPv6 hosts with their brackets, so "[::1]" must be stripped before the
  // comparison below.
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
  if (is_loopback_host(p->host)) return {};
  return fail_fmt("Adresse refusée : http:// n'est accepté que vers cette machine ({}).", url);
}

std::optional<std::string> origin_of(std::string_view url) {
  auto p = parse_url(url);
  if (!p || p->host.empty() || (p->scheme != "https" && p->scheme != "http")) return std::nullopt;
  std::string origin = p->scheme + "://" + p->host;
  if (!p->port.empty()) origin += ":" + p->port;
  return origin;
}

}  // namespace orv
