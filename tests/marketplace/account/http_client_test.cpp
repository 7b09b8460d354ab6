// The marketplace HTTP client against the test double: the headers every request carries, the
// two reply checks, the texts of each kind of failure, and the safety rules (no redirect
// followed, no header injection, no plain HTTP off this machine, no database lock held while a
// request waits).
#include <gtest/gtest.h>

#include "core/marketplace_address.h"
#include "marketplace/account/http_client.h"
#include "marketplace/account/link_store.h"
#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::MarketplaceDouble;
using test::Reply;
using test::TestApp;

// The empty third field marks a body that arrived whole, so the checks judge such a reply on its
// status and text alone.
HttpResponse reply(long status, std::string body) { return HttpResponse{status, std::move(body), std::nullopt}; }

// Folds both sides of a Result into one string so a table row can hold either. An error with an
// empty text shows as "error " with the trailing space, which keeps it distinct from a missing
// message.
std::string outcome(const Result<Json>& r) { return r ? "ok " + dump_json(*r) : "error " + r.error(); }

// Declaration order matters here: db refers into app's state, so app must be built before it and
// destroyed after it. The double comes first because constructing one points the program's
// marketplace address at it.
class HttpClientTest : public ::testing::Test {
 protected:
  MarketplaceDouble market;
  TestApp app;
  DbState& db = *app.state().db;

  // Builds a request without touching the database: the device is the fixed "dev1" and no
  // Authorization header is added, so tests using it need no stored token.
  HttpRequest request(std::string_view method, std::string_view path, std::chrono::milliseconds timeout = 30s) {
    HttpRequest r = new_request(HttpClient{timeout}, method, path);
    add_device_headers(r, "dev1");
    return r;
  }
};

// No device identifier is stored beforehand. Building the first request has to create it, and both
// device headers must then carry that same value.
TEST_F(HttpClientTest, AuthedRequestsCarryEveryHeaderAndOneDeviceIdentifier) {
  ASSERT_TRUE(store_access_token(db, "tok-1"));
  market.on("POST", "/api/v2/x", Reply::json(200, {{"result", true}}));
  // Two rounds, because the first creates the device identifier and the second must reuse it; one
  // that changed per request would fail the comparison with the stored value below.
  for (int i = 0; i < 2; ++i) {
    auto r = build_authed_request(db, "POST", "/x");
    ASSERT_TRUE(r) << r.error();
    // The keys are given out of order at both levels. The expected body has them sorted, so the
    // bytes sent depend on the content and not on the order of insertion.
    set_json_body(*r, Json{{"b", 1}, {"a", Json{{"z", 1}, {"y", 2}}}});
    auto sent = send(*r);
    ASSERT_TRUE(sent) << sent.error().text();
    EXPECT_EQ(sent->status, 200);
  }
  // Read only after the sends, since the row does not exist until the first request is built.
  const std::string device = test::link_key(app, "device_id");
  ASSERT_EQ(device.size(), 32u);
  auto log = market.requests();
  ASSERT_EQ(log.size(), 2u);
  for (const auto& req : log) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("User-Agent"), "MiravexBelvano Desktop/1.0.8");
    EXPECT_EQ(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("X-Orvanta-Device"), device);
    EXPECT_EQ(req.header("X-Device-ID"), device);
    EXPECT_EQ(req.header("Authorization"), "Bearer tok-1");
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    EXPECT_EQ(req.body, R"({"a":{"y":2,"z":1},"b":1})");
  }
  // PUT and GET as asked, any other method GET; a bodiless POST sends no content type.
  market.on("PUT", "/api/v2/y", Reply::json(200, Json::object()));
  market.on("GET", "/api/v2/y", Reply::json(200, Json::object()));
  market.on("POST", "/api/v2/y", Reply::json(200, Json::object()));
  // DELETE has no handler of its own: it goes out as GET and is answered by the GET handler above.
  // The dereference of the built request relies on the token stored at the start of the test.
  for (const char* m : {"PUT", "DELETE", "POST"}) ASSERT_TRUE(send(*build_authed_request(db, m, "/y")));
  log = market.requests();
  // Indexes 0 and 1 are the two POSTs to /x, so the three requests of this loop start at 2.
  EXPECT_EQ(log[2].method, "PUT");
  EXPECT_EQ(log[3].method, "GET");
  EXPECT_EQ(log[4].method, "POST");
  // nullopt means the header was not sent at all, which differs from a header sent with an empty
  // value.
  EXPECT_EQ(log[4].header("Content-Type"), std::nullopt);
  EXPECT_EQ(log[4].body, "");
}

// The database is fresh and holds no token, so the failure comes from building the request and
// nothing reaches the network. The link store's text must come through unchanged, with no label in
// front.
TEST_F(HttpClientTest, AuthedRequestPassesOnTheLinkStoreTexts) {
  EXPECT_EQ(build_authed_request(db, "GET", "/x").error(),
            "Session Miravex absente ou expirée. Reconnectez le compte vendeur.");
  EXPECT_EQ(market.request_count(), 0u);
}

// Form encoding turns the space into "+" and "&" into "%26"; "é" is two UTF-8 bytes and becomes
// "%C3%A9". The pairs keep the order given, since the whole query string is compared.
TEST_F(HttpClientTest, QueryIsFormEncodedInOrder) {
  market.on("GET", "/api/v2/q", Reply::json(200, Json::object()));
  auto r = request("GET", "/q");
  add_query(r, {{"device_id", "a b&c"}, {"lang", "é"}});
  EXPECT_EQ(r.url, market.api() + "/q?device_id=a+b%26c&lang=%C3%A9");
  ASSERT_TRUE(send(r));
  auto log = market.requests();
  EXPECT_EQ(log[0].raw_query, "device_id=a+b%26c&lang=%C3%A9");
  ASSERT_EQ(log[0].query.size(), 2u);
  // Decoded again, the value is the original "a b&c": the escaped "&" did not split it into an
  // extra parameter, which the size check above also guards.
  EXPECT_EQ(log[0].query[0], (std::pair<std::string, std::string>{"device_id", "a b&c"}));
}

// Both checks read the same replies; they differ only in the text of a refusal, where the second
// prefers the entries of "errors". Each row runs through both.
TEST(ReplyChecks, StatusResultMessageAndErrors) {
  struct Case {
    long status;
    std::string body;
    std::string plain;        // check_server_result
    std::string with_errors;  // check_server_result_with_errors ("=" : same as plain)
  };
  // An unreadable body is reported before the status is looked at, so an HTML page with 500 gives
  // the "pas pu être lue" text. After that, a status outside 2xx or a "result" that is exactly the
  // boolean false refuses; the string "false" and null do not. The message is used when it is a
  // string, even an empty one; otherwise the general refusal text stands in. In "errors", only
  // strings inside arrays count, joined by spaces in byte order of their keys: "B", "_", "a" gives
  // "b u a". If none is found, the message applies.
  const Case cases[] = {
      {200, R"({"result":true,"b":1,"a":{"d":1,"c":2}})", R"(ok {"a":{"c":2,"d":1},"b":1,"result":true})", "="},
      {200, R"({"result":false,"message":"x"})", "error x", "="},
      {200, R"({"result":"false"})", R"(ok {"result":"false"})", "="},
      {200, R"({"result":null,"message":"m"})", R"(ok {"message":"m","result":null})", "="},
      {200, R"({"result":false,"message":""})", "error ", "="},
      {200, R"({"result":false,"message":null})", "error Opération serveur refusée.", "="},
      {200, R"({"result":false,"message":5})", "error Opération serveur refusée.", "="},
      {404, R"({"result":true,"message":"introuvable"})", "error introuvable", "="},
      {302, R"({"result":true})", "error Opération serveur refusée.", "="},
      {204, "", "error Op impossible : la réponse du serveur n'a pas pu être lue.", "="},
      {500, "<html><body>Erreur</body></html>", "error Op impossible : la réponse du serveur n'a pas pu être lue.",
       "="},
      {200, R"({"result":tr)", "error Op impossible : la réponse du serveur n'a pas pu être lue.", "="},
      {200, R"([1,{"b":2,"a":1}])", R"(ok [1,{"a":1,"b":2}])", "="},
      {200, "\"texte\"", R"(ok "texte")", "="},
      {500, "[1]", "error Opération serveur refusée.", "="},
      {422, R"({"message":"m","errors":{"password":["b"],"email":["a","c"]}})", "error m", "error a c b"},
      {422, R"({"errors":{"email":"a","phone":[],"x":[1,null,"t",{"u":"v"}]}})", "error Opération serveur refusée.",
       "error t"},
      {422, R"({"message":"m","errors":{"email":"a","phone":[]}})", "error m", "error m"},
      {422, R"({"message":"m","errors":["a"]})", "error m", "error m"},
      {200, R"({"result":false,"errors":{"B":["b"],"a":["a"],"_":["u"]}})", "error Opération serveur refusée.",
       "error b u a"},
      // A key given twice keeps its first value and leaves no trace in the answer.
      {200, R"({"a":1,"a":2})", R"(ok {"a":1})", "="},
  };
  for (const auto& c : cases) {
    // The label "Op" shows up only in the unreadable-body text; refusals carry the server's
    // message or the general text without it.
    HttpResponse r = reply(c.status, c.body);
    EXPECT_EQ(outcome(check_server_result(r, "Op")), c.plain) << c.status << " " << c.body;
    EXPECT_EQ(outcome(check_server_result_with_errors(r, "Op")), c.with_errors == "=" ? c.plain : c.with_errors)
        << c.status << " " << c.body;
  }
}

// The two flags after the url are timeout and connect. They select the sentence for a request
// error; with neither set, the client's own text is quoted inside the sentence.
TEST(NetworkTexts, EachKindHasItsLabelledText) {
  const std::string url = "https://m.example/api/v2/x?a=1";
  ClientError timeout{ClientErrorKind::request, url, true, false};
  ClientError connect{ClientErrorKind::request, url, false, true};
  ClientError other{ClientErrorKind::request, url, false, false};
  ClientError builder{ClientErrorKind::builder, url, false, false};
  EXPECT_EQ(describe_network_error("Synchronisation push", timeout),
            "Synchronisation push impossible : délai dépassé. Vérifiez la connexion Internet puis réessayez.");
  EXPECT_EQ(describe_network_error("Inscription Miravex", connect),
            "Inscription Miravex impossible : connexion au serveur échouée. Vérifiez le réseau, DNS et pare-feu.");
  EXPECT_EQ(describe_network_error("L", other),
            "L impossible : requête invalide (error sending request for url (https://m.example/api/v2/x?a=1)).");
  // A builder error takes another form: label, "impossible :" and the client text, without
  // "requête invalide" and without a closing full stop.
  EXPECT_EQ(describe_network_error("L", builder),
            "L impossible : builder error for url (https://m.example/api/v2/x?a=1)");
  EXPECT_EQ(http_error_text(builder), "builder error for url (https://m.example/api/v2/x?a=1)");
  // With no url the " for url (...)" part is left out altogether instead of showing empty
  // brackets.
  EXPECT_EQ(http_error_text(ClientError{ClientErrorKind::decode, std::nullopt, false, false}),
            "error decoding response body");
  for (auto [kind, text] : {std::pair{ClientErrorKind::redirect, "error following redirect"},
                            {ClientErrorKind::body, "request or response body error"},
                            {ClientErrorKind::upgrade, "error upgrading connection"}})
    EXPECT_EQ(http_error_text(ClientError{kind, std::nullopt, false, false}), text);
}

// Sends one request to `origin` and gives the client text and the labelled text of its failure.
std::pair<std::string, std::string> failure_of(const std::string& origin, std::chrono::milliseconds timeout = 30s) {
  // Must be set before new_request, which puts the address into the request's url.
  test::ScopedEnv at("ORVANTA_MARKETPLACE_URL", origin);
  HttpRequest r = new_request(HttpClient{timeout}, "GET", "/seller/desktop/session");
  add_device_headers(r, "d");
  add_query(r, {{"lang", "fr"}});
  auto sent = send(r);
  // An unexpected reply comes back as "<reply>" and its status, so a failed comparison shows what
  // arrived instead of reading an error that does not exist.
  if (sent) return {"<reply>", std::to_string(sent->status)};
  return {http_error_text(sent.error()), describe_network_error("Op", sent.error())};
}

// The client text is the same for all three failures; only the labelled text tells them apart.
// That is why both are checked in each block.
TEST_F(HttpClientTest, FailuresBeforeTheReplyHead) {
  // The url in the texts includes the query, so this path carries the lang parameter that
  // failure_of adds.
  const std::string path = "/api/v2/seller/desktop/session?lang=fr";
  {
    std::string closed = test::closed_port_origin();
    auto [client, labelled] = failure_of(closed);
    EXPECT_EQ(client, "error sending request for url (" + closed + path + ")");
    EXPECT_EQ(labelled, "Op impossible : connexion au serveur échouée. Vérifiez le réseau, DNS et pare-feu.");
  }
  {
    test::HangUpServer hangup;
    auto [client, labelled] = failure_of(hangup.origin());
    EXPECT_EQ(client, "error sending request for url (" + hangup.origin() + path + ")");
    EXPECT_EQ(labelled,
              "Op impossible : requête invalide (error sending request for url (" + hangup.origin() + path + ")).");
    // One accepted connection shows that a dropped request is not quietly tried again, which could
    // make the server act twice on a POST.
    EXPECT_EQ(hangup.accepted(), 1);
  }
  {
    // The lambda is called on the spot to build the reply. Its head is held back 1500 ms against a
    // limit of 300 ms, so the time runs out before any status arrives.
    market.on("GET", "/api/v2/seller/desktop/session", [] {
      Reply r = Reply::json(200, Json::object());
      r.head_delay = 1500ms;
      return r;
    }());
    auto [client, labelled] = failure_of(market.origin(), 300ms);
    EXPECT_EQ(client, "error sending request for url (" + market.origin() + path + ")");
    EXPECT_EQ(labelled, "Op impossible : délai dépassé. Vérifiez la connexion Internet puis réessayez.");
  }
}

// The certificate is refused during the handshake, before any HTTP is spoken. The double therefore
// counts no request, and the user gets the same text as for a closed port.
TEST(HttpClientTls, AnUntrustedCertificateIsRefusedAsAConnectFailure) {
  MarketplaceDouble tls(MarketplaceDouble::Mode::tls);
  tls.on("GET", "/api/v2/seller/desktop/session", Reply::json(200, Json::object()));
  auto [client, labelled] = failure_of(tls.origin());
  EXPECT_EQ(client, "error sending request for url (" + tls.origin() + "/api/v2/seller/desktop/session?lang=fr)");
  EXPECT_EQ(labelled, "Op impossible : connexion au serveur échouée. Vérifiez le réseau, DNS et pare-feu.");
  EXPECT_EQ(tls.request_count(), 0u);
}

// Once the status line and headers are in, send succeeds and records the trouble in body_error.
// Callers must therefore run a reply check even after a successful send; both checks turn
// body_error into the unreadable-reply text.
TEST_F(HttpClientTest, BodyBrokenAfterTheHeadIsAnInvalidReplyNotANoReply) {
  Reply stalled = Reply::json(200, Json{{"result", true}, {"items", Json::array({1, 2, 3, 4, 5, 6})}});
  stalled.body_stall = 1500ms;
  market.on("GET", "/api/v2/slow", stalled);
  Reply cut = stalled;
  // 10 ms lies well inside the 400 ms limit used below, so this failure comes from the body ending
  // early and not from the timeout that ends /slow.
  cut.body_stall = 10ms;
  market.on("GET", "/api/v2/cut", cut);
  for (const char* path : {"/slow", "/cut"}) {
    auto sent = send(request("GET", path, 400ms));
    ASSERT_TRUE(sent) << path << ": " << sent.error().text();
    ASSERT_TRUE(sent->body_error.has_value()) << path;
    EXPECT_EQ(check_server_result(*sent, "Op").error(), "Op impossible : la réponse du serveur n'a pas pu être lue.")
        << path;
    EXPECT_EQ(check_server_result_with_errors(*sent, "Op").error(),
              "Op impossible : la réponse du serveur n'a pas pu être lue.");
  }
}

// A reply body is kept up to 64 MiB; one byte more and the request ends as a broken body, the
// rest never read.
TEST_F(HttpClientTest, AReplyBodyBeyond64MiBEndsAsABodyError) {
  // 64 << 20 is 67108864 bytes. The limit itself must still pass, hence one handler at exactly
  // this size and one a single byte above.
  constexpr size_t kLimit = size_t{64} << 20;
  Reply at_limit = Reply::raw(200, "");
  at_limit.streamed_bytes = kLimit;
  market.on("GET", "/api/v2/at-limit", at_limit);
  Reply beyond = at_limit;
  beyond.streamed_bytes = kLimit + 1;
  market.on("GET", "/api/v2/beyond", beyond);
  Reply far_beyond = at_limit;
  // 1 GiB, sixteen times the limit.
  far_beyond.streamed_bytes = size_t{1} << 30;
  market.on("GET", "/api/v2/far-beyond", far_beyond);

  auto whole = send(request("GET", "/at-limit", 60s));
  ASSERT_TRUE(whole) << whole.error().text();
  EXPECT_FALSE(whole->body_error.has_value());
  EXPECT_EQ(whole->body.size(), kLimit);
  // The streamed body is valid JSON, a single string, so a body of the full permitted size also
  // goes through parsing.
  auto value = check_server_result(*whole, "Op");
  ASSERT_TRUE(value) << value.error();
  EXPECT_TRUE(value->is_string());

  for (const char* path : {"/beyond", "/far-beyond"}) {
    auto cut = send(request("GET", path, 60s));
    ASSERT_TRUE(cut) << path << ": " << cut.error().text();
    ASSERT_TRUE(cut->body_error.has_value()) << path;
    // Nothing of the part already received is kept, so a caller cannot take a truncated body for a
    // complete one. The flag below separates this case from other broken bodies.
    EXPECT_EQ(cut->body, "") << path;
    EXPECT_TRUE(cut->body_too_large) << path;
    EXPECT_EQ(check_server_result(*cut, "Op").error(), "Op impossible : la réponse du serveur n'a pas pu être lue.")
        << path;
  }
  EXPECT_FALSE(whole->body_too_large);

  // A request may set a lower bound of its own, which stops the transfer there the same way.
  HttpRequest bounded = request("GET", "/beyond", 60s);
  // The same handler streams 64 MiB and one byte, so here the 1000 bytes are what stops it.
  bounded.max_body = 1000;
  auto stopped = send(bounded);
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_TRUE(stopped->body_too_large);
  EXPECT_EQ(stopped->body, "");
}

TEST_F(HttpClientTest, RedirectIsNotFollowedSoTheTokenStaysHere) {
  MarketplaceDouble elsewhere;  // another server the reply points to
  elsewhere.on("GET", "/steal", Reply::json(200, {{"result", true}}));
  ASSERT_TRUE(store_access_token(db, "tok-r"));
  // The inner double took over the address; point the program back at the first one.
  test::ScopedEnv at("ORVANTA_MARKETPLACE_URL", market.origin());
  market.on("GET", "/api/v2/r", Reply::redirect(302, elsewhere.origin() + "/steal"));
  auto sent = send(*build_authed_request(db, "GET", "/r"));
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 302);
  // The 302 comes back as an ordinary reply. Its body is not readable JSON, so the check gives the
  // unreadable text and not the general refusal.
  EXPECT_EQ(check_server_result(*sent, "Op").error(), "Op impossible : la réponse du serveur n'a pas pu être lue.");
  EXPECT_EQ(elsewhere.request_count(), 0u);
  // A single request here and none at the other server: the bearer token was sent once, to the
  // configured address.
  EXPECT_EQ(market.request_count(), 1u);
}

TEST_F(HttpClientTest, UnsafeRequestsAreRefusedBeforeAnythingIsSent) {
  market.on("GET", "/api/v2/x", Reply::json(200, Json::object()));
  // The length 3 is needed for the last value: built from the literal alone, the string would end
  // at the zero byte and hold just "d".
  for (const std::string& device : {std::string("d\r\nX-Evil: 1"), std::string("d\n"), std::string("d\0e", 3)}) {
    HttpRequest r = new_request(HttpClient{}, "GET", "/x");
    add_device_headers(r, device);
    auto sent = send(r);
    ASSERT_FALSE(sent);
    EXPECT_EQ(http_error_text(sent.error()), "builder error for url (" + market.api() + "/x)");
    EXPECT_EQ(describe_network_error("Op", sent.error()),
              "Op impossible : builder error for url (" + market.api() + "/x)");
  }
  // Storing this token and building a request with it both succeed. The refusal comes in send, so
  // every header value passes that test, whatever its source.
  ASSERT_TRUE(store_access_token(db, "tok\r\nInjected: yes"));
  auto r = build_authed_request(db, "GET", "/x");
  ASSERT_TRUE(r);
  EXPECT_FALSE(send(*r));
  EXPECT_EQ(market.request_count(), 0u);

  // Plain HTTP only to this machine: the address is refused, nothing is looked up or sent.
  test::ScopedEnv away("ORVANTA_MARKETPLACE_URL", "http://marketplace.invalid");
  // new_request accepts any address and send refuses it. The builder text, where a failed name
  // lookup would give a connect failure, shows that no lookup took place.
  auto off = send(new_request(HttpClient{}, "GET", "/x"));
  ASSERT_FALSE(off);
  EXPECT_EQ(http_error_text(off.error()), "builder error for url (http://marketplace.invalid/api/v2/x)");
}

// Building the request reads the token and the device identifier from the database; the lock must
// be given back by then, or every other user of the database would wait as long as the server
// takes.
TEST_F(HttpClientTest, DatabaseLockIsFreeWhileARequestWaits) {
  ASSERT_TRUE(store_access_token(db, "tok"));
  // Starts false, so the test also fails if the callback never runs.
  bool lock_was_free = false;
  Reply r = Reply::json(200, {{"result", true}});
  r.while_waiting = [&] {
    auto conn = db.lock();  // the server runs on its own thread: a held lock would block or fail here
    lock_was_free = conn.has_value();
  };
  market.on("GET", "/api/v2/wait", r);
  auto req = build_authed_request(db, "GET", "/wait");
  ASSERT_TRUE(req);
  ASSERT_TRUE(send(*req));
  EXPECT_TRUE(lock_was_free);
}

// The setting ends in two slashes and both go, otherwise the joined url would contain "//api/v2".
TEST(MarketplaceAddress, OneSettingTrailingSlashDropped) {
  test::ScopedEnv at("ORVANTA_MARKETPLACE_URL", "https://m.example//");
  EXPECT_EQ(marketplace_api_base(), "https://m.example/api/v2");
  EXPECT_EQ(new_request(HttpClient{}, "GET", "/seller/desktop/session").url,
            "https://m.example/api/v2/seller/desktop/session");
}

}  // namespace
}  // namespace orv
