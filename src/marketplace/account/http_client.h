// The HTTP client of every marketplace call (libcurl), the request builders and the two checks
// that turn a reply into its JSON value or a French text.
//
// Each request gets a new client: HTTP/1.1, no connection reuse, no cookies, no proxy, the user
// agent "MiravexBelvano Desktop/1.0.8", 30 s for the whole request. HTTPS is checked (chain and
// host name) against the web roots compiled into the program, never the machine's own store, and
// nothing turns that off; plain http:// goes only to this machine. Redirects are not followed, so
// a bearer token never reaches another address: a 3xx reply goes through the checks like any
// other non-2xx reply. A header value holding CR, LF or NUL is refused before anything is sent.
//
// A failed request is a ClientError whose text is the one the user sees ("error sending request
// for url (…)"). Whether the reply's head had arrived decides where a failure goes: before it,
// `send` fails (no reply); after it, the reply comes back with its body marked broken, and the
// checks answer unreadable_reply_text under the request's label, as for a body that is not JSON.
//
// None of this touches the database lock except build_authed_request, which reads the token and
// the device identifier under their own short holds.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace orv {

struct DbState;

enum class ClientErrorKind { builder, request, redirect, body, decode, upgrade };

struct ClientError {
  ClientErrorKind kind = ClientErrorKind::request;
  std::optional<std::string> url;  // the request's URL with its query, when the failure is the request's
  bool timeout = false;            // the request's time-out ran out
  bool connect = false;            // no connection was made (name, TCP, TLS, certificate)

  // "builder error", "error sending request", …, then " for url (…)" when there is a URL.
  std::string text() const;
};

// "error decoding response body": a reply that is not the JSON the call expects.
inline ClientError decoding_error() { return ClientError{ClientErrorKind::decode, std::nullopt, false, false}; }

template <class T>
using ClientResult = std::expected<T, ClientError>;

struct HttpClient {
  std::chrono::milliseconds timeout{30000};  // commands always use 30 s; tests may shorten it
};

// Far above any reply the server sends (a catalogue page, a referential); a reply beyond a
// request's bound ends as a broken body, its transfer stopped as the bound is passed and nothing
// of it kept, rather than taking the memory of the machine.
inline constexpr size_t kDefaultMaxReplyBody = size_t{64} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::optional<std::string> body;
  HttpClient client;
  size_t max_body = kDefaultMaxReplyBody;  // bytes of the reply's body
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::optional<ClientError> body_error;  // the body could not be read to its end
  bool body_too_large = false;            // … because it passed the request's max_body
};

// 200 to 299.
inline bool is_success_status(long status) { return status >= 200 && status <= 299; }

// A new client, or the client error text.
Result<HttpClient> build_http_client();

// A request on `client`: "POST" and "PUT" as given, any other method GET; URL = API base + path.
HttpRequest new_request(const HttpClient& client, std::string_view method, std::string_view path);

// `X-Orvanta-Device`, `X-Device-ID` (both the identifier), then `Accept: application/json`.
void add_device_headers(HttpRequest& request, std::string_view device_id);

// load_access_token, get_or_create_device_id, build_http_client, then the device headers and
// `Authorization: Bearer <token>`; the first failure's text.
Result<HttpRequest> build_authed_request(DbState& db, std::string_view method, std::string_view path);

// Appends a form-encoded query ("?a=1&b=2") in the order given.
void add_query(HttpRequest& request, std::initializer_list<std::pair<std::string_view, std::string_view>> params);

// Compact JSON with sorted keys, and `Content-Type: application/json`.
void set_json_body(HttpRequest& request, const Json& body);

// Sends and waits for the whole reply. Fails only when no reply head arrived.
ClientResult<HttpResponse> send(const HttpRequest& request);

// The body as JSON (duplicate keys marked as the core reader does), or the client's text:
// the body error, or "error decoding response body".
ClientResult<Json> read_json_body(const HttpResponse& response);

// The body as JSON, or unreadable_reply_text under `label` (the request) when it broke off or is
// not JSON.
Result<Json> read_reply_json(const HttpResponse& response, std::string_view label);

// The reply's JSON value (keys sorted) when the status is 2xx and `result` is not the boolean
// false; otherwise its `message` text, else "Opération serveur refusée."; unreadable_reply_text
// under `label` (the request) when the body is not JSON, whatever the status.
Result<Json> check_server_result(const HttpResponse& response, std::string_view label);
// The same, except that a refusal first joins the texts of its `errors` object.
Result<Json> check_server_result_with_errors(const HttpResponse& response, std::string_view label);

// The French text of a failed request under the caller's label; a reply that could not be read
// gives unreadable_reply_text's.
std::string describe_network_error(std::string_view label, const ClientError& error);
// "{label} impossible : la réponse du serveur n'a pas pu être lue.", for a reply to the request
// `label` names whose body broke off or is not the JSON the call expects; the client's own words
// ("error decoding response body") go to the log only.
std::string unreadable_reply_text(std::string_view label, const ClientError& error);
// The client's text alone.
std::string http_error_text(const ClientError& error);

}  // namespace orv
