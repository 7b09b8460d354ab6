// The seller's session through the commands against the test double: login (both requests, what
// is stored and what is not), every refusal, the session read with the stored sub-account keys,
// and logout.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "marketplace/account/secret_protection.h"
#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using test::MarketplaceDouble;
using test::Reply;
using test::TestApp;

// Each test scripts the replies of MarketplaceDouble, runs commands through TestApp, then checks
// the answers, the requests the double recorded and the link keys left in the store. A login is a
// POST whose token is then tried in a GET on the session path, so both replies have to be scripted
// before connect_miravex_seller is called. A scripted reply keeps answering until another is set
// for the same method and path. Stored keys also carry over from step to step within a test, so
// the order of the steps is part of what is tested.
constexpr const char* kLogin = "/api/v2/seller/desktop/login";
constexpr const char* kSession = "/api/v2/seller/desktop/session";
constexpr const char* kLogout = "/api/v2/seller/desktop/logout";
// Answered by a session read after a refused login as well as after a logout. It is compared in
// full, so a change to the wording has to be made here too.
const std::string kNoSession = "Session Miravex absente ou expirée. Reconnectez le compte vendeur.";

// A complete, accepted reply. Tests remove or blank one field to reach one refusal, and the
// session read takes the same shape. The two flags desktop_access_enabled and public_shop_active
// are left out on purpose: the session then shows both as true.
Json seller_reply(int64_t seller = 7, std::string token = "tok-A") {
  return Json{{"result", true},
              {"access_token", token},
              {"user", {{"id", seller}, {"name", "Ali"}, {"email", "ali@x.dz"}}},
              {"shop", {{"id", 3}, {"name", "Pièces Ali"}}},
              {"capabilities", {{"stock", false}, {"orders", true}}}};
}

// Has no deviceName, so a login with these arguments as they stand covers the absent case.
Json login_args(std::string email = "ali@x.dz") { return Json{{"email", email}, {"password", "secret pw"}}; }

class SellerSession : public ::testing::Test {
 protected:
  // Declared before app, so it is constructed first and destroyed last: the app does not outlive
  // the server it sends its requests to.
  MarketplaceDouble market;
  TestApp app;

  // check_status is the status of the GET that follows the POST. Its body carries no user or shop,
  // so the seller's details in a stored session can come from the login reply alone.
  void script_login(const Json& reply, int check_status = 200) {
    market.on("POST", kLogin, Reply::json(200, reply));
    market.on("GET", kSession, Reply::json(check_status, {{"result", true}}));
  }
  // The device_id row is left out because a refused login has one too: the id already goes out
  // with the login request. Every other row counts as something the login should not have written.
  std::vector<std::string> seller_keys() {
    std::vector<std::string> out;
    for (const auto& row : test::link_rows(app))
      if (!row.starts_with("device_id=")) out.push_back(row);
    return out;
  }
};

TEST_F(SellerSession, LoginSendsBothRequestsStoresTheSessionAndAnswersIt) {
  script_login(seller_reply());
  // The spaces around the address show that it is sent as typed, while the address stored and
  // answered is the one in the server's reply.
  Json args = login_args(" ali@x.dz ");
  args["deviceName"] = "Caisse 1";
  Json session = app.ok("connect_miravex_seller", args);
  // The id is not known in advance, so it is read from the store. The same value must then appear
  // in the answer, in the login body and in the headers of both requests.
  const std::string device = test::link_key(app, "device_id");
  // Compared as one text, so the key order counts too: the reply lists stock before orders, and
  // the capabilities come back sorted, orders first.
  EXPECT_EQ(dump_json(session),
            R"({"connected":true,"sellerId":7,"sellerName":"Ali","sellerEmail":"ali@x.dz","shopId":3,)"
            R"("shopName":"Pièces Ali","deviceId":")" +
                device +
                R"(","capabilities":{"orders":true,"stock":false},"desktopAccessEnabled":true,)"
                R"("publicShopActive":true,"shopRegistrationApproved":true,"subaccountId":null,)"
                R"("subaccountUsername":null,"subaccountName":null,"subaccountRole":null,"permissions":[]})");

  auto log = market.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, kLogin);
  EXPECT_EQ(log[0].body, R"({"device_id":")" + device +
                             R"(","device_name":"Caisse 1","email":" ali@x.dz ","password":"secret pw"})");
  // No token exists yet at the first request, so the header has to be absent, not just empty.
  EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
  EXPECT_EQ(log[0].header("X-Orvanta-Device"), device);
  EXPECT_EQ(log[0].header("X-Device-ID"), device);
  EXPECT_EQ(log[0].header("Accept"), "application/json");
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].path, kSession);
  EXPECT_EQ(log[1].header("Authorization"), "Bearer tok-A");
  EXPECT_EQ(log[1].header("X-Device-ID"), device);

  EXPECT_EQ(test::link_key(app, "seller_id"), "7");
  EXPECT_EQ(test::link_key(app, "seller_name"), "Ali");
  EXPECT_EQ(test::link_key(app, "seller_email"), "ali@x.dz");
  EXPECT_EQ(test::link_key(app, "shop_id"), "3");
  EXPECT_EQ(test::link_key(app, "shop_name"), "Pièces Ali");
  EXPECT_EQ(test::link_key(app, "last_server_id"), "0");
  // The token is kept in its protected form under the _dpapi key, and the plain key stays empty.
  EXPECT_EQ(test::link_key(app, "miravex_access_token"), "");
  EXPECT_TRUE(test::link_key(app, "miravex_access_token_dpapi").starts_with("dpapi:v1:"));
  EXPECT_EQ(test::link_key(app, "subaccount_id"), "");
  EXPECT_EQ(test::link_key(app, "subaccount_permissions"), "[]");
  // Searches for the values themselves, not under a given key, so that a copy written somewhere
  // else would be found as well.
  EXPECT_FALSE(test::database_files_hold(app, "tok-A"));
  EXPECT_FALSE(test::database_files_hold(app, "secret pw"));
}

TEST_F(SellerSession, DeviceNameAbsentNullOrEmptyAndNegativeIdsAndNoEmail) {
  // Ids are signed: -5 has to pass unchanged into the answer and into the stored text.
  Json reply = seller_reply(-5);
  reply["user"].erase("email");
  reply.erase("capabilities");
  reply["desktop_access_enabled"] = false;
  // A null flag counts like an absent one and reads as true, whereas the explicit false above is
  // kept.
  reply["public_shop_active"] = nullptr;
  script_login(reply);
  std::vector<Json> variants(3, login_args());
  // Variant 0 leaves the device name out, 1 sends null and 2 sends an empty text. The first two
  // reach the server as null, the third stays an empty text.
  variants[1]["deviceName"] = nullptr;
  variants[2]["deviceName"] = "";
  for (const Json& args : variants) {
    Json s = app.ok("connect_miravex_seller", args);
    EXPECT_EQ(s["sellerId"], -5);
    EXPECT_EQ(s["sellerEmail"], nullptr);
    EXPECT_EQ(s["capabilities"], nullptr);
    EXPECT_EQ(s["desktopAccessEnabled"], false);
    EXPECT_EQ(s["publicShopActive"], true);
  }
  auto log = market.requests();
  // Three logins of two requests each, so the POSTs are at 0, 2 and 4 and the session checks in
  // between.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].json()["device_name"], nullptr);
  EXPECT_EQ(log[2].json()["device_name"], nullptr);
  EXPECT_EQ(log[4].json()["device_name"], "");
  EXPECT_EQ(test::link_key(app, "seller_id"), "-5");
  // The store holds text, so the missing address is kept as an empty one, while the session
  // answers null.
  EXPECT_EQ(test::link_key(app, "seller_email"), "");
}

// A sign-in of the same seller goes on from its position, after a sign-out too; another seller
// starts from 0, and the first seller finds its own again.
TEST_F(SellerSession, PullCursorIsResetExactlyWhenTheSellerChanges) {
  script_login(seller_reply(7));
  app.ok("connect_miravex_seller", login_args());
  // Stands for a pull that has moved on. Any value but 0 will do, since 0 is what a reset gives.
  test::set_link_key(app, "last_server_id", "55");
  app.ok("connect_miravex_seller", login_args());
  EXPECT_EQ(test::link_key(app, "last_server_id"), "55");  // same seller
  script_login(seller_reply(8));
  app.ok("connect_miravex_seller", login_args());
  EXPECT_EQ(test::link_key(app, "last_server_id"), "0");
  // Differs from the first seller's 55, so that the end of the test can tell the two positions
  // apart.
  test::set_link_key(app, "last_server_id", "56");
  market.on("POST", kLogout, Reply::json(200, {{"result", true}}));
  app.ok("disconnect_miravex_seller");
  EXPECT_EQ(test::link_key(app, "last_server_id"), "56");  // a logout keeps it...
  app.ok("connect_miravex_seller", login_args());
  EXPECT_EQ(test::link_key(app, "last_server_id"), "56");  // ...and so does the same seller's next login
  script_login(seller_reply(7));
  app.ok("connect_miravex_seller", login_args());
  // Seller 8 has used last_server_id for its own 0 and 56 in the meantime, so 55 can come back
  // only if the position of seller 7 was put aside at the change and fetched again at its return.
  EXPECT_EQ(test::link_key(app, "last_server_id"), "55");
  // Names the seller that last_server_id belongs to. It has to be separate from seller_id, which a
  // logout empties: without it the next login could not tell the same seller from another.
  EXPECT_EQ(test::link_key(app, "cursor_seller_id"), "7");
}

TEST_F(SellerSession, EveryRefusalHasItsTextAndWritesNoSellerKey) {
  // The one text for every reply that cannot be read as a login record, whether it is HTML, empty,
  // or JSON with a wrong type.
  const std::string bad = "Connexion Miravex impossible : la réponse du serveur n'a pas pu être lue.";
  Json no_user = seller_reply();
  no_user.erase("user");
  Json no_shop = seller_reply();
  no_shop["shop"] = nullptr;
  Json no_token = seller_reply();
  no_token["access_token"] = nullptr;
  struct Case {
    int status;
    std::string body;
    std::string text;
    // The row with 403 is the one that sets it. In the other rows the check would pass, so their
    // refusal has another cause.
    int check_status = 200;
  };
  // The body is read before the status is judged: a 401 with a readable body gives the server's
  // message, a 401 with HTML gives the unreadable text. Field types are checked before the token
  // is missed, as the row with "yes" shows, and 9223372036854775808 is one more than a signed
  // 64-bit id can hold. A message that is present but empty is passed on as it is; the default
  // text is for an absent one. The token with a line break cannot be put in a header, so the
  // session request is not even built.
  const Case cases[] = {
      {200, R"({"result":false,"message":"Mot de passe incorrect."})", "Mot de passe incorrect."},
      {200, R"({"result":false})", "Connexion vendeur refusée."},
      {200, R"({"result":false,"message":""})", ""},
      {401, R"({"result":true,"message":"Compte suspendu."})", "Compte suspendu."},
      {401, "<html>401</html>", bad},
      {200, "", bad},
      {200, R"({"result":true,"result":true,"access_token":"t"})", bad},
      {200, R"({"result":true,"access_token":"t","user":{"id":"7","name":"A"}})", bad},
      {200, R"({"result":true,"access_token":"t","user":{"id":7.5,"name":"A"}})", bad},
      {200, R"({"result":true,"access_token":"t","user":{"id":9223372036854775808,"name":"A"}})", bad},
      {200, R"({"result":null,"access_token":"t"})", bad},
      {200, R"({"access_token":"t"})", bad},
      {200, R"({"result":true,"message":5,"access_token":"t"})", bad},
      {200, R"({"result":true,"desktop_access_enabled":"yes"})", bad},
      {200, R"([true,null,"t",null,null,null,null,null])", bad},  // one element short
      {200, dump_json(no_token), "Token Miravex absent de la réponse."},
      {200, dump_json(seller_reply()),
       "La connexion vendeur a réussi, mais la session desktop Miravex n'est pas autorisée. Reconnectez le compte "
       "vendeur.",
       403},
      {200, dump_json(no_user), "Vendeur absent de la réponse."},
      {200, dump_json(no_shop), "Boutique absente de la réponse."},
      {200, dump_json(seller_reply(7, "tok\r\nX: y")),
       "Validation de la session Miravex impossible : builder error for url (" + market.api() +
           "/seller/desktop/session)"},
  };
  for (const auto& c : cases) {
    // Sent raw, because several of the bodies are not valid JSON and have to reach the app byte
    // for byte.
    market.on("POST", kLogin, Reply::raw(c.status, c.body));
    market.on("GET", kSession, Reply::json(c.check_status, {{"result", true}}));
    EXPECT_EQ(app.error("connect_miravex_seller", login_args()), c.text) << c.body;
    EXPECT_EQ(app.error("get_miravex_session"), kNoSession) << c.body;
    // The store is not cleared between rows, so a key written by one would fail the later rows
    // too; the first body printed is the one to look at.
    EXPECT_EQ(seller_keys(), std::vector<std::string>{}) << c.body;
  }
  // The array form in declaration order is a reply like any other.
  market.on(
      "POST", kLogin,
      Reply::json(
          200, Json::array({true, nullptr, "t", {7, "Ali", nullptr}, {3, "S"}, nullptr, nullptr, nullptr, nullptr})));
  // Nine elements, one more than the short row in the table. The inner lists become JSON arrays as
  // well, so the shop's name is read by position: the second element of the fifth.
  EXPECT_EQ(app.ok("connect_miravex_seller", login_args())["shopName"], "S");

  // The app was started before this change, so the expected address appears only if the variable
  // is read when the command runs. The old value returns at the end of the scope.
  test::ScopedEnv away("ORVANTA_MARKETPLACE_URL", test::closed_port_origin());
  const std::string origin = getenv("ORVANTA_MARKETPLACE_URL");
  EXPECT_EQ(
      app.error("connect_miravex_seller", login_args()),
      "Connexion Miravex impossible : error sending request for url (" + origin + "/api/v2/seller/desktop/login)");
}

TEST_F(SellerSession, RefusedLoginKeepsThePreviousSession) {
  script_login(seller_reply(7, "tok-old"));
  app.ok("connect_miravex_seller", login_args());
  // A copy of every row, so that the comparison below covers the device, the cursor and the
  // protected token along with the seller's names.
  const auto before = test::link_rows(app);
  // This login gets as far as an accepted token and fails on the missing shop, a late point at
  // which a partial write would mix two sessions.
  Json no_shop = seller_reply(8, "tok-new");
  no_shop.erase("shop");
  script_login(no_shop);
  EXPECT_EQ(app.error("connect_miravex_seller", login_args()), "Boutique absente de la réponse.");
  EXPECT_EQ(test::link_rows(app), before);
  market.on("GET", kSession, Reply::json(200, seller_reply()));
  app.ok("get_miravex_session");
  // Equal rows show the stored text is unchanged; this shows that it still opens to the old token
  // and that tok-new is not in use.
  EXPECT_EQ(market.requests().back().header("Authorization"), "Bearer tok-old");
}

// The sign-in screen can be reached without a sign-out (a session read that failed without
// announcing an ended session): the seller's login then ends the sub-account's session too.
TEST_F(SellerSession, SellerLoginAfterASubaccountIsTheMainSellersSession) {
  market.on("POST", "/api/v2/seller/desktop/subaccount-login", test::cashier_login_reply(Json::array({"products.view"})));
  app.ok("connect_miravex_subaccount", {{"email", "ali@x.dz"}, {"username", "caisse"}, {"password", "p"}});
  // Proves that the sub-account's limits are in force before the seller signs in; otherwise the
  // list_clients call at the end would show nothing.
  EXPECT_EQ(app.error("list_clients"), "Accès refusé : permission requise « clients.view ».");

  script_login(seller_reply());
  Json login = app.ok("connect_miravex_seller", login_args());
  EXPECT_EQ(login["subaccountId"], nullptr);
  for (const char* key : {"subaccount_id", "subaccount_username", "subaccount_name", "subaccount_role"})
    EXPECT_EQ(test::link_key(app, key), "") << key;
  EXPECT_EQ(test::link_key(app, "subaccount_permissions"), "[]");

  market.on("GET", kSession, Reply::json(200, seller_reply()));
  Json s = app.ok("get_miravex_session");
  EXPECT_EQ(s["subaccountId"], nullptr);
  EXPECT_EQ(s["subaccountName"], nullptr);
  EXPECT_EQ(s["subaccountRole"], nullptr);
  EXPECT_EQ(s["permissions"], Json::array());
  // The stored list is [] and yet the permission is granted: with no sub-account id the session is
  // the main seller's, which the list does not restrict.
  EXPECT_EQ(app.ok("check_remote_permission", {{"permission", "clients.view"}}), true);
  app.ok("list_clients");
  EXPECT_EQ(market.requests().back().header("Authorization"), "Bearer tok-A");
}

TEST_F(SellerSession, SessionReadChecksTheStatusThenTheRecordAndAddsTheStoredSubaccount) {
  script_login(seller_reply());
  app.ok("connect_miravex_seller", login_args());
  const auto before = test::link_rows(app);

  // Here result is false and the read still succeeds. The field has to be present, as a row of the
  // table below shows, but its value does not refuse the session.
  market.on("GET", kSession,
            Reply::json(200, {{"result", false},
                              {"user", {{"id", 9}, {"name", "B"}}},
                              {"shop", {{"id", 4}, {"name", "S"}}},
                              {"access_token", "ignored"}}));
  Json s = app.ok("get_miravex_session");
  EXPECT_EQ(s["sellerId"], 9);
  EXPECT_EQ(s["subaccountId"], nullptr);
  EXPECT_EQ(s["permissions"], Json::array());
  EXPECT_EQ(market.requests().back().header("Authorization"), "Bearer tok-A");
  EXPECT_EQ(test::link_rows(app), before);  // nothing refreshed from the reply

  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // The status decides first: a 401 is refused even with a complete body, and a 302 is refused in
  // the same way. After that come an unreadable body, the user and the shop.
  const Case cases[] = {
      {401, R"({"result":true,"user":{"id":1,"name":"A"},"shop":{"id":1,"name":"S"}})",
       "Session Miravex invalide ou révoquée."},
      {302, "<html>", "Session Miravex invalide ou révoquée."},
      {200, "<html>", "Lecture de la session Miravex impossible : la réponse du serveur n'a pas pu être lue."},
      {200, R"({"user":{"id":1,"name":"A"},"shop":{"id":1,"name":"S"}})",
       "Lecture de la session Miravex impossible : la réponse du serveur n'a pas pu être lue."},
      {200, R"({"result":true,"shop":{"id":1,"name":"S"}})", "Vendeur absent de la session."},
      {200, R"({"result":true,"user":{"id":1,"name":"A"}})", "Boutique absente de la session."},
  };
  for (const auto& c : cases) {
    market.on("GET", kSession, Reply::raw(c.status, c.body));
    EXPECT_EQ(app.error("get_miravex_session"), c.text) << c.body;
  }

  market.on("GET", kSession, Reply::json(200, seller_reply()));
  struct Keys {
    std::string id, role, permissions;
    Json want_id, want_role, want_permissions;
  };
  // A sign is accepted, so +12 reads as 12. Text that is no number, an empty one or one beyond the
  // 64-bit range gives null, not an error. Permissions count as a whole: one element that is not a
  // string, as in ["a",1], empties the list. An empty role becomes null.
  const Keys keys[] = {
      {"+12", "management", R"(["clients.read","*"])", 12, "management", Json::array({"clients.read", "*"})},
      {"-3", "", R"(["a",1])", -3, nullptr, Json::array()},
      {"abc", "vente", "not json", nullptr, "vente", Json::array()},
      {"", "x", "{}", nullptr, "x", Json::array()},
      {"9223372036854775808", "x", "[]", nullptr, "x", Json::array()},
  };
  for (const auto& k : keys) {
    // Written straight into the store, so that forms of these values can be tried without a
    // sub-account login. The scripted reply stays the same, so the differences between rows come
    // from the store.
    test::set_link_key(app, "subaccount_id", k.id);
    test::set_link_key(app, "subaccount_username", "");
    test::set_link_key(app, "subaccount_name", "Caissier");
    test::set_link_key(app, "subaccount_role", k.role);
    test::set_link_key(app, "subaccount_permissions", k.permissions);
    Json got = app.ok("get_miravex_session");
    EXPECT_EQ(got["subaccountId"], k.want_id) << k.id;
    EXPECT_EQ(got["subaccountUsername"], nullptr);
    EXPECT_EQ(got["subaccountName"], "Caissier");
    EXPECT_EQ(got["subaccountRole"], k.want_role) << k.role;
    EXPECT_EQ(got["permissions"], k.want_permissions) << k.permissions;
  }
}

// The nine are the two token keys, seller_id, shop_id and the five that describe the sub-account;
// permissions are emptied to [], which still reads as a list. The seller's names and address, the
// device and the cursor with its owner stay.
TEST_F(SellerSession, LogoutEmptiesTheNineKeysAndKeepsTheRest) {
  script_login(seller_reply());
  app.ok("connect_miravex_seller", login_args());
  test::set_link_key(app, "subaccount_id", "5");
  test::set_link_key(app, "subaccount_permissions", R"(["x"])");
  test::set_link_key(app, "last_server_id", "77");
  // A failing status with an unreadable body: the server's answer has no say in whether the local
  // session ends.
  market.on("POST", kLogout, Reply::raw(500, "<html>"));
  EXPECT_EQ(app.ok("disconnect_miravex_seller"), nullptr);
  auto log = market.requests();
  EXPECT_EQ(log.back().path, kLogout);
  EXPECT_EQ(log.back().method, "POST");
  EXPECT_EQ(log.back().header("Authorization"), "Bearer tok-A");
  EXPECT_EQ(log.back().body, "");
  const std::string device = test::link_key(app, "device_id");
  // The whole store is compared, in order of key, so a new link key has to be added here in its
  // alphabetical place.
  EXPECT_EQ(test::link_rows(app),
            (std::vector<std::string>{"cursor_seller_id=7", "device_id=" + device, "last_server_id=77",
                                      "miravex_access_token=", "miravex_access_token_dpapi=", "seller_email=ali@x.dz",
                                      "seller_id=", "seller_name=Ali", "shop_id=", "shop_name=Pièces Ali",
                                      "subaccount_id=", "subaccount_name=", "subaccount_permissions=[]",
                                      // a sub-account was signed in: the gate stays shut until a sign-in
                                      "subaccount_role=", "subaccount_session_ended=1", "subaccount_username="}));
  EXPECT_EQ(app.error("get_miravex_session"), kNoSession);

  // Without a token nothing is sent; the keys are emptied all the same.
  const size_t sent = market.request_count();
  // Set again because the first logout has already emptied it; otherwise the check below would
  // pass without a second emptying.
  test::set_link_key(app, "subaccount_role", "management");
  EXPECT_EQ(app.ok("disconnect_miravex_seller"), nullptr);
  EXPECT_EQ(market.request_count(), sent);
  EXPECT_EQ(test::link_key(app, "subaccount_role"), "");
}

TEST_F(SellerSession, LogoutWhileTheServerCannotBeReachedStillEndsTheSession) {
  script_login(seller_reply());
  app.ok("connect_miravex_seller", login_args());
  test::ScopedEnv away("ORVANTA_MARKETPLACE_URL", test::closed_port_origin());
  // Unlike a login, which reports the failed request, a logout answers null as usual and clears
  // the keys.
  EXPECT_EQ(app.ok("disconnect_miravex_seller"), nullptr);
  EXPECT_EQ(test::link_key(app, "miravex_access_token_dpapi"), "");
  EXPECT_EQ(test::link_key(app, "seller_id"), "");
}

// The token key as another local account may have left it: readable by the group or by all, the
// sign-in sets it back to 0600 and goes on; owned by another account, the sign-in stops with a text
// naming the file before the server has opened a session.
TEST_F(SellerSession, AKeyFileOthersMayReadIsMadePrivateOrRefusedBeforeTheServerIsContacted) {
  script_login(seller_reply());
  app.ok("connect_miravex_seller", login_args());  // makes the key
  const std::filesystem::path key = secret_key_path();
  for (mode_t mode : {0640, 0644}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(key.c_str(), mode), 0);
    const size_t before = market.request_count();
    app.ok("connect_miravex_seller", login_args());
    // Two more requests, the POST and its session check, show that the sign-in went through after
    // mending the mode.
    EXPECT_EQ(market.request_count(), before + 2);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    app.ok("list_clients");
  }

  // The checks above have already run; a skip here leaves out the ownership part for a user who
  // cannot give files away.
  if (::geteuid() != 0) GTEST_SKIP() << "giving the key to another account needs root";
  ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
  const std::string refused = fmt::format(
      "Le fichier de clé {} est lisible par d'autres comptes : rendez-le privé (chmod 600).", key.string());
  // Mode 0600 is refused as well, so it is the owner that counts here, not the permission bits.
  for (mode_t mode : {0600, 0644}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(key.c_str(), mode), 0);
    const size_t before = market.request_count();
    EXPECT_EQ(app.error("connect_miravex_seller", login_args()), refused);
    // The key is checked before the POST, so no session is left open on the server with a token
    // that could not be stored.
    EXPECT_EQ(market.request_count(), before);
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode);  // another account's file is left as it is
  }
  // The refusal comes from protect_secret itself, and the login passes its text on unchanged.
  EXPECT_EQ(protect_secret("x").error(), refused);
}

}  // namespace
}  // namespace orv
