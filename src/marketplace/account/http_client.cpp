/*
 * Sends single HTTP requests to the marketplace through libcurl and turns the replies into JSON or
 * into a French message for the user. A request is first built (client, address, headers, then
 * query or body), passed to send, and its response given to one of the reading functions. send
 * reports a ClientError when no reply came; a reply whose body broke off still comes back as a
 * response, with the failure stored in body_error for read_json_body to find. Each send uses a
 * fresh curl handle and connection, and its transfer state lives on the stack, so requests share
 * nothing but curl's global set-up.
 */
#include "marketplace/account/http_client.h"

#include "core/command.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

#include "core/marketplace_address.h"
#include "marketplace/account/link_store.h"
#include "marketplace/sorted_json.h"
#include "marketplace/account/web_roots.h"

namespace orv {
namespace {

constexpr std::string_view kUserAgent = "MiravexBelvano Desktop/1.0.8";
constexpr std::string_view kRefused = "Opération serveur refusée.";

ClientError error_of(ClientErrorKind kind, const std::string& url) { return ClientError{kind, url, false, false}; }

// The length 3 is given because a plain literal would end at its NUL. A CR or LF inside a value
// would start a new header line, and a NUL would cut the line short when it is passed on as a C
// string.
bool unsafe_header_text(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != s.npos; }

// What the two curl callbacks record during one transfer. `body` does not grow beyond `max_body`,
// which keeps the subtraction in on_body from wrapping; `head_done` later tells send whether a
// failure came before or after the reply's head.
struct Transfer {
  size_t max_body = kDefaultMaxReplyBody;
  std::string body;
  bool head_done = false;
  bool too_large = false;
};

// curl passes one complete header line per call, without a terminating NUL. Returning anything but
// the byte count given would abort the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // The blank line ends a head; an interim 1xx head is followed by the real one.
  if (line == "\r\n" || line == "\n") t->head_done = true;
  if (line.starts_with("HTTP/")) t->head_done = false;
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // With a limit of 10 and 8 bytes held, a piece of 3 exceeds the 2 left: it is dropped whole and
  // the flag set. A piece of exactly 2 still fits.
  if (size * count > t->max_body - t->body.size()) {
    t->too_large = true;
    return 0;  // curl ends the transfer
  }
  t->body.append(data, size * count);
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Failures of name lookup, connecting or the TLS handshake, all of them before an HTTP reply can
// exist. A timeout is not among them; send flags it separately.
bool is_connect_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    default:
      return false;
  }
}

// Errors of the request or of curl's own set-up, not of the network; send reports them with the
// kind `builder`.
bool is_build_failure(CURLcode rc) {
  return rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_BAD_FUNCTION_ARGUMENT ||
         rc == CURLE_NOT_BUILT_IN || rc == CURLE_FAILED_INIT;
}

// The refusal's own text: `message` when it is a JSON string (an empty one included).
std::string refusal_text(const Json& body) {
  if (body.is_object()) {
    auto it = body.find("message");
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return std::string(kRefused);
}

// The texts of `errors`: members in byte order of their keys, string elements of array members.
std::string joined_errors(const Json& body) {
  if (!body.is_object()) return {};
  auto it = body.find("errors");
  if (it == body.end() || !it->is_object()) return {};
  std::string out;
  // The sorted copy fixes the order of the text: {"b": ["x"], "a": ["y", 3]} gives "y x", the
  // number being skipped.
  const Json errors = sorted_keys_copy(*it);
  for (auto m = errors.begin(); m != errors.end(); ++m) {
    const Json& member = m.value();
    if (!member.is_array()) continue;
    for (const Json& e : member) {
      if (!e.is_string()) continue;
      if (!out.empty()) out += ' ';
      out += e.get<std::string>();
    }
  }
  return out;
}

bool refuses(const HttpResponse& response, const Json& body) {
  if (!is_success_status(response.status)) return true;
  if (!body.is_object()) return false;
  // Under a success status only a `result` that is exactly false refuses. A missing one, or a 0 or
  // null, counts as accepted, and so does a body that is not an object.
  auto it = body.find("result");
  return it != body.end() && it->is_boolean() && !it->get<bool>();
}

Result<Json> checked(const HttpResponse& response, std::string_view label, bool with_errors) {
  // The body is read before the status is judged, so an error status with an unreadable body gives
  // the unreadable-reply text and not the refusal.
  auto body = read_json_body(response);
  if (!body) return fail(unreadable_reply_text(label, body.error()));
  if (!refuses(response, *body)) return sorted_keys_copy(*body);
  if (with_errors) {
    std::string joined = joined_errors(*body);
    if (!joined.empty()) return fail(std::move(joined));
  }
  return fail(refusal_text(*body));
}

// application/x-www-form-urlencoded: letters, digits and "*-._" as they are, space as "+".
void append_form_encoded(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The byte must be unsigned for the shift to give a table index from 0 to 15: 0xC3 gives 12 and
  // 3, hence "%C3". A negative char would index before the table.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

std::string ClientError::text() const {
  std::string_view what;
  switch (kind) {
    case ClientErrorKind::builder:
      what = "builder error";
      break;
    case ClientErrorKind::request:
      what = "error sending request";
      break;
    case ClientErrorKind::redirect:
      what = "error following redirect";
      break;
    case ClientErrorKind::body:
      what = "request or response body error";
      break;
    case ClientErrorKind::decode:
      what = "error decoding response body";
      break;
    case ClientErrorKind::upgrade:
      what = "error upgrading connection";
      break;
  }
  // send clears the address for a broken-off body, so that text comes without the url part.
  if (!url) return std::string(what);
  return fmt::format("{} for url ({})", what, *url);
}

Result<HttpClient> build_http_client() {
  // The static runs curl's global set-up once per process, even with several threads calling. A
  // failure is remembered too, so later calls fail as well. A curl built without TLS is refused
  // below.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!ready || info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return fail("builder error");
  return HttpClient{};
}

HttpRequest new_request(const HttpClient& client, std::string_view method, std::string_view path) {
  HttpRequest r;
  // A method other than POST or PUT, in exactly this spelling, becomes GET.
  r.method = method == "POST" ? "POST" : method == "PUT" ? "PUT" : "GET";
  r.url = marketplace_api_base() + std::string(path);
  r.client = client;
  return r;
}

void add_device_headers(HttpRequest& request, std::string_view device_id) {
  request.headers.emplace_back("X-Orvanta-Device", device_id);
  request.headers.emplace_back("X-Device-ID", device_id);
  request.headers.emplace_back("Accept", "application/json");
}

Result<HttpRequest> build_authed_request(DbState& db, std::string_view method, std::string_view path) {
  // The token is read first, so when that fails the function returns before it asks for a device
  // id.
  std::string token = TRY(load_access_token(db));
  std::string device = TRY(get_or_create_device_id(db));
  HttpClient client = TRY(build_http_client());
  HttpRequest r = new_request(client, method, path);
  add_device_headers(r, device);
  r.headers.emplace_back("Authorization", "Bearer " + token);
  return r;
}

void add_query(HttpRequest& request, std::initializer_list<std::pair<std::string_view, std::string_view>> params) {
  // An address that already has a query is continued: "/x?a=1" with b = "c d" becomes
  // "/x?a=1&b=c+d".
  bool first = request.url.find('?') == std::string::npos;
  for (const auto& [k, v] : params) {
    request.url += first ? '?' : '&';
    first = false;
    append_form_encoded(request.url, k);
    request.url += '=';
    append_form_encoded(request.url, v);
  }
}

// To be called once per request: a second call replaces the body but adds another Content-Type
// header.
void set_json_body(HttpRequest& request, const Json& body) {
  request.body = sorted_json_text(body);
  request.headers.emplace_back("Content-Type", "application/json");
}

ClientResult<HttpResponse> send(const HttpRequest& request) {
  const std::string& url = request.url;
  if (!check_transport_url(url)) return std::unexpected(error_of(ClientErrorKind::builder, url));
  // Only a command the table marks as waiting on the server runs beside the writer: any other
  // would hold it for the request's whole time.
  if (!may_reach_marketplace()) return std::unexpected(error_of(ClientErrorKind::builder, url));
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto append = [&](const std::string& line) {
    // On failure curl returns null and leaves the old list intact, so ownership is released only
    // after success. Without the release, reset would free the list that the returned head still
    // belongs to.
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || unsafe_header_text(name) || unsafe_header_text(value) || name.find(':') != name.npos)
      return std::unexpected(error_of(ClientErrorKind::builder, url));
    if (!append(name + ": " + value)) return std::unexpected(error_of(ClientErrorKind::builder, url));
  }
  // curl would otherwise add a form content type to a bodiless POST and wait for "100 Continue".
  if (!request.body && !append("Content-Type:")) return std::unexpected(error_of(ClientErrorKind::builder, url));
  // A name with nothing after its colon tells curl to leave out the header it would add itself.
  if (!append("Expect:")) return std::unexpected(error_of(ClientErrorKind::builder, url));

  // Declared after `headers`, so the handle is destroyed before the list it points to.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(error_of(ClientErrorKind::builder, url));
  CURL* c = curl.get();
  Transfer t;
  t.max_body = request.max_body;
  // curl reads the certificates in place, so they must stay valid during the transfer. The cast is
  // there because the struct takes a non-const pointer.
  curl_blob roots{const_cast<char*>(kWebRootCertificates.data()), kWebRootCertificates.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // curl copies string options, so the temporary may end with this statement.
  curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is not followed; its 3xx status comes back to the caller as the response.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // An empty string turns proxies off, including those set in environment variables.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  // Keeps curl from using signals for its timeouts, which is not workable with several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.client.timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &roots);
  // Clearing the default certificate directory and file leaves the blob above as the source of
  // roots.
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (request.method == "POST" || request.method == "PUT") {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // The size must be set before the copy: without it curl would measure the body as a C string
    // and stop at a NUL.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // This changes only the verb on the wire; the body is still sent by the POST set-up above.
    if (request.method == "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(c);
  HttpResponse response;
  // Read whatever `rc` says, since a reply with a broken-off body still needs its status.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (rc == CURLE_OK) {
    response.body = std::move(t.body);
    return response;
  }
  ClientError e = error_of(ClientErrorKind::request, url);
  e.timeout = rc == CURLE_OPERATION_TIMEDOUT;
  if (is_build_failure(rc)) {
    e.kind = ClientErrorKind::builder;
    return std::unexpected(e);
  }
  // A timeout in the middle of a body lands here: the caller gets the status, with
  // body_error.timeout set. The same timeout before the head ends becomes a ClientError of kind
  // `request` below.
  if (t.head_done && !is_connect_failure(rc)) {
    // The reply is there; only its body broke off.
    e.kind = ClientErrorKind::body;
    e.url.reset();
    // A partial body is kept, but one over the limit is left empty with only the flag set.
    if (!t.too_large) response.body = std::move(t.body);
    response.body_too_large = t.too_large;
    response.body_error = e;
    return response;
  }
  e.connect = is_connect_failure(rc);
  return std::unexpected(e);
}

ClientResult<Json> read_json_body(const HttpResponse& response) {
  // This test must precede parsing, because a cut-off body can still be valid JSON: "123" broken
  // after two bytes reads as 12.
  if (response.body_error) return std::unexpected(*response.body_error);
  auto parsed = parse_json(response.body);
  if (!parsed) return std::unexpected(decoding_error());
  return std::move(*parsed);
}

// Judges neither the status nor `result`; a caller that needs refusals turned into errors uses
// check_server_result.
Result<Json> read_reply_json(const HttpResponse& response, std::string_view label) {
  auto body = read_json_body(response);
  if (!body) return fail(unreadable_reply_text(label, body.error()));
  return std::move(*body);
}

Result<Json> check_server_result(const HttpResponse& response, std::string_view label) {
  return checked(response, label, false);
}

Result<Json> check_server_result_with_errors(const HttpResponse& response, std::string_view label) {
  return checked(response, label, true);
}

// Besides returning the user's text, this writes the technical cause to stderr, so each call
// leaves a log line.
std::string unreadable_reply_text(std::string_view label, const ClientError& error) {
  fmt::print(stderr, "[Orvanta] {} : réponse du serveur illisible : {}\n", label, error.text());
  std::fflush(stderr);
  return fmt::format("{} impossible : la réponse du serveur n'a pas pu être lue.", label);
}

std::string describe_network_error(std::string_view label, const ClientError& error) {
  // The flags are tested before the kind, because send reports timeouts and failed connections
  // with the kind `request` too, and they would otherwise read as an invalid request.
  if (error.timeout)
    return fmt::format("{} impossible : délai dépassé. Vérifiez la connexion Internet puis réessayez.", label);
  if (error.connect)
    return fmt::format("{} impossible : connexion au serveur échouée. Vérifiez le réseau, DNS et pare-feu.", label);
  if (error.kind == ClientErrorKind::request)
    return fmt::format("{} impossible : requête invalide ({}).", label, error.text());
  if (error.kind == ClientErrorKind::body || error.kind == ClientErrorKind::decode)
    return unreadable_reply_text(label, error);
  return fmt::format("{} impossible : {}", label, error.text());
}

std::string http_error_text(const ClientError& error) { return error.text(); }

}  // namespace orv
