// Sub-accounts through the commands against the test double: the login (one request, what it
// stores, the order of its refusals), the gates that then follow the stored list and role, and
// the administration commands' requests and answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "marketplace/account/secret_protection.h"
#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using test::MarketplaceDouble;
using test::Reply;
using test::TestApp;

constexpr const char* kSubLogin = "/api/v2/seller/desktop/subaccount-login";

// Builds a login answer that is accepted as it stands; the parameters vary only what the tests
// need: the permission list, the role code and the owning seller, whose id decides whether the
// cursor is kept.
Json sub_reply(Json permissions = Json::array({"clients.view", "products.view"}), std::string role = "vente",
               int64_t seller = 7) {
  Json r{
      {"result", true},
      {"access_token", "sub-tok"},
      {"subaccount",
       {{"id", 11}, {"username", "caisse"}, {"display_name", "Caisse 1"}, {"role_code", role}, {"status", "active"}}},
      {"seller", {{"id", seller}, {"name", "Ali"}}},
      {"shop", {{"id", 3}, {"name", "S"}}}};
  // Passing null leaves the key out of the reply altogether, which is how the tests get a reply
  // with no permission list; it does not send "permissions": null.
  if (!permissions.is_null()) r["permissions"] = permissions;
  return r;
}

// The leading space in the username and the empty password must reach the server unchanged; the
// login test compares them in the raw body.
Json sub_args() { return Json{{"email", "ali@x.dz"}, {"username", " caisse"}, {"password", ""}}; }

// Each test gets its own double and its own app, so link rows and the request log start fresh. The
// double is declared first, hence built before the app and destroyed after it.
class Subaccounts : public ::testing::Test {
 protected:
  MarketplaceDouble market;
  TestApp app;
};

// Follows one login from request to answer to stored rows, then signs in twice more on the same
// database to see what a repeated login keeps and what it resets.
TEST_F(Subaccounts, LoginSendsOneRequestStoresTheTenKeysAndAnswersTheFixedSession) {
  market.on("POST", kSubLogin, Reply::json(200, sub_reply()));
  Json args = sub_args();
  // An empty device name is sent as "", while the later login without the argument sends null.
  args["deviceName"] = "";
  Json s = app.ok("connect_miravex_subaccount", args);
  // The identifier is made during the login, so its value is read back from the link table and
  // spliced into the expected texts.
  const std::string device = test::link_key(app, "device_id");
  // Compared as text because the field order is part of the answer. The reply has no seller email,
  // so sellerEmail is null and is not filled from the email typed at login. The capabilities and
  // the three access flags are true although the reply does not mention them.
  EXPECT_EQ(dump_json(s), R"({"connected":true,"sellerId":7,"sellerName":"Ali","sellerEmail":null,"shopId":3,)"
                          R"("shopName":"S","deviceId":")" +
                              device +
                              R"(","capabilities":{"invoices":true,"orders":true,"products":true,"stock":true},)"
                              R"("desktopAccessEnabled":true,"publicShopActive":true,"shopRegistrationApproved":true,)"
                              R"("subaccountId":11,"subaccountUsername":"caisse","subaccountName":"Caisse 1",)"
                              R"("subaccountRole":"vente","permissions":["clients.view","products.view"]})");
  auto log = market.requests();
  // Exactly one request: the login is not followed by a read of the session.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, R"({"device_id":")" + device +
                             R"(","device_name":"","email":"ali@x.dz","password":"","username":" caisse"})");
  EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(log[0].header("X-Orvanta-Device"), device);
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  // The complete list of rows, so an extra key fails as well as a missing one. The plain token row
  // is blank and the token sits in the protected row, whose value is compared with itself: only
  // its presence is checked here. The missing seller email is stored as an empty string.
  EXPECT_EQ(test::link_rows(app),
            (std::vector<std::string>{"cursor_seller_id=7", "device_id=" + device, "last_server_id=0", "miravex_access_token=",
                                      "miravex_access_token_dpapi=" + test::link_key(app, "miravex_access_token_dpapi"),
                                      "seller_email=", "seller_id=7", "seller_name=Ali", "shop_id=3", "shop_name=S",
                                      "subaccount_id=11", "subaccount_name=Caisse 1",
                                      R"(subaccount_permissions=["clients.view","products.view"])",
                                      "subaccount_role=vente", "subaccount_username=caisse"}));
  // Searches the database files themselves, so the clear token must not remain in them even
  // outside the rows listed above.
  EXPECT_FALSE(test::database_files_hold(app, "sub-tok"));

  // Absent permissions store "[]"; the same seller keeps the cursor, and device_name null.
  test::set_link_key(app, "last_server_id", "40");
  market.on("POST", kSubLogin, Reply::json(200, sub_reply(nullptr)));
  EXPECT_EQ(app.ok("connect_miravex_subaccount", sub_args())["permissions"], Json::array());
  EXPECT_EQ(test::link_key(app, "subaccount_permissions"), "[]");
  // The cursor belongs to a seller: the stored cursor_seller_id is 7 and the reply names seller 7
  // again, so 40 survives the new login.
  EXPECT_EQ(test::link_key(app, "last_server_id"), "40");
  EXPECT_EQ(market.requests().back().json()["device_name"], nullptr);
  // Seller 8 differs from the stored 7, so the cursor falls back to 0; keeping 40 would carry one
  // seller's position over to another.
  market.on("POST", kSubLogin, Reply::json(200, sub_reply(nullptr, "vente", 8)));
  app.ok("connect_miravex_subaccount", sub_args());
  EXPECT_EQ(test::link_key(app, "last_server_id"), "0");
}

// Runs a table of bad replies through one app. As the database is shared by the cases, a row
// wrongly stored by one of them would also show in those after it.
TEST_F(Subaccounts, RefusalsComeInOrderAndStoreNothing) {
  const std::string bad = "Connexion sous-compte impossible : la réponse du serveur n'a pas pu être lue.";
  // Drops one top-level key from an otherwise good reply, so each of the last cases can fail for a
  // single reason.
  auto without = [](std::string key) {
    Json r = sub_reply();
    r.erase(key);
    return dump_json(r);
  };
  // A subaccount that is present but lacks its role code makes the reply unreadable; a subaccount
  // missing altogether gets its own text instead.
  Json no_role = sub_reply();
  no_role["subaccount"].erase("role_code");
  // A null token can be read, so it is reported as an absent session, just like a missing key, and
  // not as an unreadable reply.
  Json null_token = sub_reply();
  null_token["access_token"] = nullptr;
  Json all_missing{{"result", true}};
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // The cases show the order of the checks. The body is decoded first: an HTML 502 is unreadable,
  // not refused. Then come status and result: a complete, good body with status 500 is still
  // refused. Only then is presence checked, token first: with everything missing, the token's text
  // wins. A body without `result`, or with a wrong type in message or permissions, counts as
  // unreadable.
  const Case cases[] = {
      {401, R"({"result":false,"message":"Identifiants invalides."})", "Identifiants invalides."},
      {401, R"({"result":false})", "Connexion sous-compte refusée."},
      {200, R"({"result":false,"message":""})", ""},
      {500, dump_json(sub_reply()), "Connexion sous-compte refusée."},
      {502, "<html>Bad gateway</html>", bad},
      {200, R"({"access_token":"t"})", bad},
      {200, dump_json(no_role), bad},
      {200, R"({"result":true,"permissions":["a",2]})", bad},
      {200, R"({"result":true,"message":false})", bad},
      {200, R"({"result":true,"permissions":"a"})", bad},
      {200, dump_json(null_token), "Session sous-compte absente de la réponse."},
      {200, dump_json(all_missing), "Session sous-compte absente de la réponse."},
      {200, without("subaccount"), "Identité sous-compte absente de la réponse."},
      {200, without("seller"), "Vendeur propriétaire absent de la réponse."},
      {200, without("shop"), "Boutique absente de la réponse."},
  };
  for (const auto& c : cases) {
    // Setting the same route again replaces its answer, so each login sees only its own case.
    market.on("POST", kSubLogin, Reply::raw(c.status, c.body));
    EXPECT_EQ(app.error("connect_miravex_subaccount", sub_args()), c.text) << c.body;
    auto rows = test::link_rows(app);
    // The device identifier is stored even when the login is refused, so one row is the expected
    // minimum, and later attempts reuse it without adding another.
    EXPECT_EQ(rows.size(), 1u) << c.body;  // the device identifier alone
  }
  test::ScopedEnv away("ORVANTA_MARKETPLACE_URL", test::closed_port_origin());
  // Read back from the environment so that the expected text holds the very address the command
  // used, port included.
  const std::string origin = getenv("ORVANTA_MARKETPLACE_URL");
  EXPECT_EQ(app.error("connect_miravex_subaccount", sub_args()),
            "Connexion sous-compte impossible : error sending request for url (" + origin + kSubLogin + ")");
}

// The gates read what the last login stored. Signing in again replaces both the list and the role,
// so one app can go through several profiles.
TEST_F(Subaccounts, GatesFollowTheStoredListAndRole) {
  market.on("POST", kSubLogin, Reply::json(200, sub_reply(Json::array({"clients.view"}))));
  app.ok("connect_miravex_subaccount", sub_args());
  EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "clients.view"}}), true);
  EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "clients.create"}}), false);
  // clients.view alone is enough for this command, while clients.create was just answered false:
  // codes are matched whole, not by their "clients" prefix.
  app.ok("list_clients");
  const std::string management = "Accès refusé : la gestion des utilisateurs est réservée à la direction.";
  EXPECT_EQ(app.error("list_miravex_subaccounts"), management);

  // "*" passes every code, never the management role; the role is matched byte for byte.
  for (std::string role : {"Management", "management "}) {
    market.on("POST", kSubLogin, Reply::json(200, sub_reply(Json::array({"*"}), role)));
    app.ok("connect_miravex_subaccount", sub_args());
    // A code that exists nowhere else here passes, so "*" is not compared against a list of known
    // codes.
    EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "anything.at.all"}}), true);
    EXPECT_EQ(app.error("list_miravex_subaccounts"), management) << role;
  }
  // The count is taken before the login so that the check below can tell which steps reach the
  // server.
  const size_t before = market.request_count();
  // The reverse of the "*" case: the management role with no permission list. The list check says
  // no to clients.view, yet the sub-account administration opens, because it looks at the role and
  // not at the list.
  market.on("POST", kSubLogin, Reply::json(200, sub_reply(nullptr, "management")));
  app.ok("connect_miravex_subaccount", sub_args());
  EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "clients.view"}}), false);
  market.on("GET", "/api/v2/seller/desktop/subaccounts", Reply::json(200, {{"data", Json::array()}}));
  EXPECT_EQ(app.ok("list_miravex_subaccounts"), Json({{"data", Json::array()}}));
  // Two requests, the login and the list: check_remote_permission was answered locally from the
  // stored rows.
  EXPECT_EQ(market.request_count(), before + 2);
  // Shows that the token stored in protected form is read back whole and that a sub-account
  // administers with its own token.
  EXPECT_EQ(market.requests().back().header("Authorization"), "Bearer sub-tok");
}

// Goes from no session, to a full round of administration commands, to bad arguments and server
// failures. The request count is checked between the stages to show which calls stay local.
TEST_F(Subaccounts, AdministrationSendsTheMethodsPathsAndBodiesWithTheToken) {
  const std::string missing = "Session Miravex absente ou expirée. Reconnectez le compte vendeur.";
  // No sub-account has signed in, so the role gate lets the call through and the missing token is
  // what stops it, before a request is sent.
  EXPECT_EQ(app.error("list_miravex_subaccounts"), missing);
  EXPECT_EQ(app.error("revoke_miravex_subaccount_sessions", {{"id", 4}}), missing);
  EXPECT_EQ(market.request_count(), 0u);

  test::set_link_key(app, "miravex_access_token", "seller-tok");  // a legacy token is used (and moved)
  // The keys are out of order on both levels, so the dump below shows that nested objects are
  // sorted too.
  const Json ok{{"result", true}, {"z", 1}, {"a", {{"y", 1}, {"b", 2}}}};
  // Every path answers 200 to every method, so a command using the wrong one would not fail by
  // itself. It is caught further down, where the log is compared with the wanted list.
  for (const char* method : {"GET", "POST", "PUT"})
    for (const char* path :
         {"/api/v2/seller/desktop/subaccounts", "/api/v2/seller/desktop/subaccounts/-4",
          "/api/v2/seller/desktop/subaccounts/4/revoke-sessions", "/api/v2/seller/desktop/subaccounts/audit"})
      market.on(method, path, Reply::json(200, ok));

  EXPECT_EQ(dump_json(app.ok("list_miravex_subaccounts")), R"({"a":{"b":2,"y":1},"result":true,"z":1})");
  app.ok("create_miravex_subaccount",
         {{"username", " u "}, {"displayName", "D"}, {"password", "p"}, {"roleCode", "r"}});
  // Without a password argument the body carries null, and the next call's empty password is sent
  // as "": the server can tell the two apart. The negative id goes into the path as it is.
  app.ok("update_miravex_subaccount", {{"id", -4}, {"displayName", "D"}, {"roleCode", "r"}, {"status", "disabled"}});
  app.ok("update_miravex_subaccount",
         {{"id", -4}, {"displayName", "D"}, {"password", ""}, {"roleCode", "r"}, {"status", "active"}});
  app.ok("revoke_miravex_subaccount_sessions", {{"id", 4}});
  // A null filter is treated as no filter and leaves the query empty, whereas 7 becomes
  // subaccount_id=7.
  app.ok("list_miravex_subaccount_audit", {{"subaccountId", nullptr}});
  app.ok("list_miravex_subaccount_audit", {{"subaccountId", 7}});

  auto log = market.requests();
  // Stops the test if a command sent more or fewer requests than expected, since the loop below
  // uses the log's size to index the seven wanted entries.
  ASSERT_EQ(log.size(), 7u);
  struct Want {
    std::string method, path, query, body;
  };
  // In the order of the calls above. Revoking is a POST with an empty body: the id travels in the
  // path alone.
  const Want want[] = {
      {"GET", "/api/v2/seller/desktop/subaccounts", "", ""},
      {"POST", "/api/v2/seller/desktop/subaccounts", "",
       R"({"display_name":"D","password":"p","role_code":"r","username":" u "})"},
      {"PUT", "/api/v2/seller/desktop/subaccounts/-4", "",
       R"({"display_name":"D","password":null,"role_code":"r","status":"disabled"})"},
      {"PUT", "/api/v2/seller/desktop/subaccounts/-4", "",
       R"({"display_name":"D","password":"","role_code":"r","status":"active"})"},
      {"POST", "/api/v2/seller/desktop/subaccounts/4/revoke-sessions", "", ""},
      {"GET", "/api/v2/seller/desktop/subaccounts/audit", "", ""},
      {"GET", "/api/v2/seller/desktop/subaccounts/audit", "subaccount_id=7", ""},
  };
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, want[i].method) << i;
    EXPECT_EQ(log[i].path, want[i].path) << i;
    EXPECT_EQ(log[i].raw_query, want[i].query) << i;
    EXPECT_EQ(log[i].body, want[i].body) << i;
    EXPECT_EQ(log[i].header("Authorization"), "Bearer seller-tok") << i;
    // Each of these requests carries the stored device identifier in a header, not in its body.
    EXPECT_EQ(log[i].header("X-Device-ID"), test::link_key(app, "device_id")) << i;
  }
  // The plain row is blank after the first use, yet all seven requests carried the token: the
  // later ones found it where it had been moved.
  EXPECT_EQ(test::link_key(app, "miravex_access_token"), "");

  // A non-integer id never reaches the body.
  EXPECT_EQ(app.error("revoke_miravex_subaccount_sessions", {{"id", 3.0}}),
            "invalid args `id` for command `revoke_miravex_subaccount_sessions`: invalid type: floating point `3.0`, "
            "expected i64");
  // Text that looks like a number is not converted, just as 3.0 was refused above although it has
  // no fraction.
  EXPECT_EQ(
      app.error("update_miravex_subaccount", {{"id", "4"}, {"displayName", "D"}, {"roleCode", "r"}, {"status", "s"}}),
      "invalid args `id` for command `update_miravex_subaccount`: invalid type: string \"4\", expected i64");
  // Still the seven from before, so both bad ids were turned down without a request.
  EXPECT_EQ(market.request_count(), 7u);

  // Refusals and failures: the server's message, the check's texts, the client's text alone.
  market.on("GET", "/api/v2/seller/desktop/subaccounts", Reply::json(403, {{"message", "Interdit."}}));
  EXPECT_EQ(app.error("list_miravex_subaccounts"), "Interdit.");
  // These commands do not join `errors` as registration does: with no `message` in the reply, the
  // general refusal text is used.
  market.on("GET", "/api/v2/seller/desktop/subaccounts", Reply::json(422, {{"errors", {{"a", Json::array({"x"})}}}}));
  EXPECT_EQ(app.error("list_miravex_subaccounts"), "Opération serveur refusée.");
  market.on("GET", "/api/v2/seller/desktop/subaccounts", Reply::raw(200, "<html>"));
  EXPECT_EQ(app.error("list_miravex_subaccounts"),
            "Liste des sous-comptes impossible : la réponse du serveur n'a pas pu être lue.");
  test::ScopedEnv away("ORVANTA_MARKETPLACE_URL", test::closed_port_origin());
  const std::string origin = getenv("ORVANTA_MARKETPLACE_URL");
  // A failed connection gives the client's text alone, without the "Liste des sous-comptes" kind
  // of label, and the address includes the query.
  EXPECT_EQ(app.error("list_miravex_subaccount_audit", {{"subaccountId", 7}}),
            "error sending request for url (" + origin + "/api/v2/seller/desktop/subaccounts/audit?subaccount_id=7)");
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

constexpr const char* kSellerLogin = "/api/v2/seller/desktop/login";
constexpr const char* kSessionRead = "/api/v2/seller/desktop/session";
const std::string kSignInAgain = "Accès refusé : reconnectez-vous pour continuer.";
const std::string kManagementOnly = "Accès refusé : la gestion des utilisateurs est réservée à la direction.";

// An accepted seller login: it names a user and a shop and has no subaccount, role or permission
// list.
Json seller_login_reply() {
  return Json{{"result", true},
              {"access_token", "seller-tok"},
              {"user", {{"id", 7}, {"name", "Ali"}}},
              {"shop", {{"id", 3}, {"name", "S"}}}};
}

// A sales sub-account may list clients and nothing of the management. However its session ends,
// the gate stays shut for both kinds of command until someone signs in again; the sub-account's
// own sign-in brings back its own limits, the seller's opens everything.
TEST(SubaccountSessionEnd, LeavesEveryGatedCommandRefusedUntilTheNextSignIn) {
  // One double serves all the cases. It is declared before them because two of the endings hold a
  // reference to it.
  MarketplaceDouble market;
  // The ending is a function because it runs twice per case, once before each kind of new sign-in,
  // so it has to work on a session that was just reopened.
  struct Case {
    const char* how;
    std::function<void(TestApp&)> end;
  };
  // One ending is asked for by the user, two come from the server's answer to a session read, and
  // the last is local. Removing the key leaves the stored token unreadable; the sign-ins that
  // follow must still succeed without it.
  const std::vector<Case> cases = {
      {"déconnexion", [](TestApp& app) { app.ok("disconnect_miravex_seller"); }},
      {"session refusée par le serveur",
       [&market](TestApp& app) {
         market.on("GET", kSessionRead, Reply::json(403, {{"result", false}}));
         EXPECT_EQ(app.error("get_miravex_session"), "Session Miravex invalide ou révoquée.");
       }},
      {"session expirée",
       [&market](TestApp& app) {
         market.on("GET", kSessionRead, Reply::json(401, {{"result", false}, {"message", "Token expired"}}));
         EXPECT_EQ(app.error("get_miravex_session"), "Session Miravex invalide ou révoquée.");
       }},
      {"jeton illisible (clé du profil perdue)",
       [](TestApp& app) {
         std::filesystem::remove(secret_key_path());
         EXPECT_TRUE(app.error("get_miravex_session").starts_with("Jeton Miravex inaccessible"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // A new app for each case, so that the gate left shut by one ending cannot explain the result
    // of the next.
    TestApp app;
    market.on("POST", kSubLogin, Reply::json(200, sub_reply(Json::array({"clients.view"}))));
    app.ok("connect_miravex_subaccount", sub_args());
    app.ok("list_clients");
    // The starting point: clients are allowed and users refused for lack of the role. The refusal
    // text has to change after the ending, which tells a closed session from a limited one.
    EXPECT_EQ(app.error("list_users"), kManagementOnly);

    c.end(app);
    EXPECT_EQ(app.error("list_users"), kSignInAgain);
    EXPECT_EQ(app.error("list_clients"), kSignInAgain);
    EXPECT_EQ(app.error("list_miravex_subaccounts"), kSignInAgain);
    // The permission query does not fail after the ending: it answers false, even for the code the
    // sub-account held a moment ago.
    EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "clients.view"}}), false);

    app.ok("connect_miravex_subaccount", sub_args());
    app.ok("list_clients");
    // The same text as at the start: signing in again lifts the general refusal but gives the
    // sub-account nothing more than before.
    EXPECT_EQ(app.error("list_users"), kManagementOnly);

    c.end(app);
    EXPECT_EQ(app.error("list_clients"), kSignInAgain);
    market.on("POST", kSellerLogin, Reply::json(200, seller_login_reply()));
    // Replaces the 401 or 403 that two of the endings left on this route, so that the seller's
    // session is not refused in its turn.
    market.on("GET", kSessionRead, Reply::json(200, {{"result", true}}));
    app.ok("connect_miravex_seller", Json{{"email", "ali@x.dz"}, {"password", "pw"}});
    // Both commands now pass, so the seller's login also clears the limits left by the
    // sub-account.
    app.ok("list_clients");
    app.ok("list_users");
  }
}

// The counterpart of the test above: the same kinds of ending, but no sub-account ever signed in
// on this database. Signing out with no session, a seller session refused with 401 and a second
// sign-out must all leave the local commands usable.
TEST(SubaccountSessionEnd, ADatabaseNeverSignedInAsASubaccountKeepsItsGateOpen) {
  MarketplaceDouble market;
  TestApp app;
  // Before any sign-in the gate is open, so a desk that works without the marketplace can manage
  // its users.
  app.ok("list_users");
  app.ok("disconnect_miravex_seller");
  app.ok("list_users");
  market.on("POST", kSellerLogin, Reply::json(200, seller_login_reply()));
  market.on("GET", kSessionRead, Reply::json(200, {{"result", true}}));
  app.ok("connect_miravex_seller", Json{{"email", "ali@x.dz"}, {"password", "pw"}});
  market.on("GET", kSessionRead, Reply::json(401, {{"result", false}}));
  EXPECT_EQ(app.error("get_miravex_session"), "Session Miravex invalide ou révoquée.");
  app.ok("disconnect_miravex_seller");
  app.ok("list_users");
  app.ok("list_clients");
}

}  // namespace
}  // namespace orv
