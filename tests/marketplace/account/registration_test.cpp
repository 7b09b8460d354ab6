// Seller registration through the commands against the test double: bodies, headers, the
// `errors` join, the labelled network texts, and no database needed or touched.
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using test::MarketplaceDouble;
using test::Reply;
using test::TestApp;

// The two passwords differ, the name keeps its outer spaces and lastName is left out on purpose:
// the expected body shows all of it reaching the server as given, so comparing the passwords is
// the server's job.
Json registration_args() {
  return Json{
      {"name", " Ali "}, {"email", "a@x.dz"}, {"phone", "0550"}, {"password", "p1"}, {"passwordConfirmation", "p2"},
      {"shopName", "S"}, {"address", "Alger"}};
}

// Runs the three registration steps in order, then reads the double's log: the bodies are compared
// as exact text, so key order, null and untouched spaces all count.
TEST(Registration, SendsSortedBodiesWithoutDeviceOrTokenAndChangesNothing) {
  MarketplaceDouble market;
  TestApp app;
  // A token is stored first so that the missing Authorization header below means something:
  // registration must not send it even when the desk has one.
  test::set_link_key(app, "miravex_access_token", "tok");
  const auto before = test::link_rows(app);
  const Json ok{{"result", true}, {"message", "Code envoyé."}};
  market.on("POST", "/api/v2/seller/registration", Reply::json(201, ok));
  market.on("POST", "/api/v2/seller/registration/verify", Reply::json(200, {{"verified", true}}));
  market.on("POST", "/api/v2/seller/registration/resend-code", Reply::json(200, ok));

  EXPECT_EQ(dump_json(app.ok("register_miravex_seller", registration_args())),
            R"({"message":"Code envoyé.","result":true})");  // keys sorted
  // An empty lastName and an absent one are different on the wire: the first call sends l_name as
  // null, this one as "".
  Json with_last = registration_args();
  with_last["lastName"] = "";
  app.ok("register_miravex_seller", with_last);
  EXPECT_EQ(app.ok("verify_miravex_seller_registration", {{"email", "a@x.dz"}, {"verificationCode", "123456"}}),
            Json({{"verified", true}}));
  app.ok("resend_miravex_seller_registration_code", {{"email", "a@x.dz"}});

  auto log = market.requests();
  // An ASSERT rather than an EXPECT, since log[0] to log[3] are indexed right after and a shorter
  // log would be read out of bounds.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].body, R"({"address":"Alger","email":"a@x.dz","l_name":null,"name":" Ali ","password":"p1",)"
                         R"("password_confirmation":"p2","phone":"0550","shop_name":"S"})");
  EXPECT_EQ(log[1].json()["l_name"], "");
  EXPECT_EQ(log[2].body, R"({"email":"a@x.dz","verification_code":"123456"})");
  EXPECT_EQ(log[3].body, R"({"email":"a@x.dz"})");
  for (const auto& r : log) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.raw_query, "");
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "MiravexBelvano Desktop/1.0.8");
    // The header lookup answers nullopt for a header that was not sent, so an empty value would
    // fail here too.
    for (const char* h : {"Authorization", "X-Orvanta-Device", "X-Device-ID"})
      EXPECT_EQ(r.header(h), std::nullopt) << h;
  }
  EXPECT_EQ(test::link_rows(app), before);  // no device identifier made, token untouched
}

// Each block swaps the answer of one route and checks the text that comes out: the server's own
// words where it gave some, otherwise a French label for the request plus the kind of failure.
TEST(Registration, RefusalsJoinErrorsAndNetworkFailuresAreLabelled) {
  MarketplaceDouble market;
  AppState no_database;  // the database did not open: these commands still answer
  // Calls run_call directly, so the whole envelope is compared: {"error": text} on refusal, {"ok":
  // value} on success.
  auto call = [&](std::string_view name, const Json& args) { return run_call(no_database, name, &args); };
  // The lists under `errors` replace `message` and are joined with spaces in key order, so email
  // comes before password although it is written second. Within a list the number 3 is skipped,
  // and phone adds nothing because its value is not an array.
  market.on("POST", "/api/v2/seller/registration",
            Reply::json(422, {{"message", "Données invalides."},
                              {"errors",
                               {{"password", Json::array({"Les mots de passe diffèrent."})},
                                {"email", Json::array({"E-mail déjà utilisé.", 3, "Format invalide."})},
                                {"phone", "pas un tableau"}}}}));
  EXPECT_EQ(call("register_miravex_seller", registration_args()),
            Json({{"error", "E-mail déjà utilisé. Format invalide. Les mots de passe diffèrent."}}));
  // A 200 with result false is still a refusal, and its empty message is passed on as it is
  // instead of being replaced by a default text.
  market.on("POST", "/api/v2/seller/registration/verify", Reply::json(200, {{"result", false}, {"message", ""}}));
  EXPECT_EQ(call("verify_miravex_seller_registration", {{"email", "a"}, {"verificationCode", "1"}}),
            Json({{"error", ""}}));
  market.on("POST", "/api/v2/seller/registration/resend-code", Reply::raw(500, "<html>"));
  EXPECT_EQ(call("resend_miravex_seller_registration_code", {{"email", "a"}}),
            Json({{"error", "Renvoi du code impossible : la réponse du serveur n'a pas pu être lue."}}));
  // This replaces the 500 answer set on the same route above. A body without `result` is not a
  // refusal: it comes back whole under "ok".
  market.on("POST", "/api/v2/seller/registration/resend-code", Reply::json(200, {{"queued", 1}}));
  EXPECT_EQ(call("resend_miravex_seller_registration_code", {{"email", "a"}}), Json({{"ok", {{"queued", 1}}}}));
  // Email, phone and the other required fields are missing too, yet the wrong type of lastName is
  // what gets reported.
  EXPECT_EQ(call("register_miravex_seller", {{"name", "A"}, {"lastName", 5}}),
            Json({{"error",
                   "invalid args `lastName` for command `register_miravex_seller`: invalid type: integer "
                   "`5`, expected a string"}}));

  {
    // The variable is changed while the double is still running and the next calls already follow
    // it, so the address is not fixed at the first request. The block's end restores it.
    test::ScopedEnv away("ORVANTA_MARKETPLACE_URL", test::closed_port_origin());
    const std::string net = " impossible : connexion au serveur échouée. Vérifiez le réseau, DNS et pare-feu.";
    EXPECT_EQ(call("register_miravex_seller", registration_args())["error"], "Inscription Miravex" + net);
    EXPECT_EQ(call("verify_miravex_seller_registration", {{"email", "a"}, {"verificationCode", "1"}})["error"],
              "Vérification Miravex" + net);
    EXPECT_EQ(call("resend_miravex_seller_registration_code", {{"email", "a"}})["error"], "Renvoi du code" + net);
  }
  {
    // A server that hangs up gives another text than a closed port: "requête invalide" with the
    // full request address, and no advice about the network or DNS.
    test::HangUpServer hangup;
    test::ScopedEnv away("ORVANTA_MARKETPLACE_URL", hangup.origin());
    EXPECT_EQ(call("resend_miravex_seller_registration_code", {{"email", "a"}})["error"],
              "Renvoi du code impossible : requête invalide (error sending request for url (" + hangup.origin() +
                  "/api/v2/seller/registration/resend-code)).");
  }
  // The commands that need the database say so.
  EXPECT_TRUE(call("get_miravex_session", Json::object())["error"].get<std::string>().starts_with(
      "state not managed for field `db` on command `get_miravex_session`"));
}

}  // namespace
}  // namespace orv
