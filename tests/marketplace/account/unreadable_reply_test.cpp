// A reply the desk cannot read, to one command of each account family: the French text names the
// request and says the answer could not be read; the HTTP library's words reach only the log.
#include <gtest/gtest.h>

#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

std::string deep_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

test::Reply cut_off(const Json& body) {
  test::Reply r = test::Reply::json(200, body);
  r.body_stall = 10ms;  // half the body, then the server hangs up
  return r;
}

struct Family {
  std::string command;
  Json args;
  std::string method;
  std::string path;
  std::string label;
  bool typed;       // the reply is decoded into a record, so a value of another kind cannot be read either
  int page_status;  // the session read looks at the status first: its error page must come as 200
};

std::string unreadable(const std::string& label) {
  return label + " impossible : la réponse du serveur n'a pas pu être lue.";
}

TEST(MarketplaceUnreadableReply, EachFamilyNamesItsRequestInFrench) {
  const Json login_shape{{"result", true},
                         {"access_token", "t"},
                         {"user", {{"id", 7}, {"name", "Ali"}}},
                         {"shop", {{"id", 3}, {"name", "S"}}}};
  const Json sub_shape{
      {"result", true},
      {"access_token", "t"},
      {"subaccount",
       {{"id", 11}, {"username", "c"}, {"display_name", "C"}, {"role_code", "vente"}, {"status", "active"}}},
      {"seller", {{"id", 7}, {"name", "Ali"}}},
      {"shop", {{"id", 3}, {"name", "S"}}}};
  const Family families[] = {
      {"connect_miravex_seller",
       {{"email", "a@x.dz"}, {"password", "p"}},
       "POST",
       "/api/v2/seller/desktop/login",
       "Connexion Miravex",
       true,
       500},
      {"get_miravex_session", Json::object(), "GET", "/api/v2/seller/desktop/session", "Lecture de la session Miravex",
       true, 200},
      {"connect_miravex_subaccount",
       {{"email", "a@x.dz"}, {"username", "c"}, {"password", "p"}},
       "POST",
       "/api/v2/seller/desktop/subaccount-login",
       "Connexion sous-compte",
       true,
       500},
      {"list_miravex_subaccounts", Json::object(), "GET", "/api/v2/seller/desktop/subaccounts",
       "Liste des sous-comptes", false, 500},
      {"sync_catalog_referential", Json::object(), "GET", "/api/v2/seller/desktop/catalog/referential",
       "Synchronisation du référentiel", false, 500},
      {"register_miravex_seller",
       {{"name", "A"},
        {"email", "a@x.dz"},
        {"phone", "0555"},
        {"password", "p"},
        {"passwordConfirmation", "p"},
        {"shopName", "S"},
        {"address", "Alger"}},
       "POST",
       "/api/v2/seller/registration",
       "Inscription Miravex",
       false,
       500},
  };

  test::MarketplaceDouble market;
  test::TestApp app;
  test::set_link_key(app, "miravex_access_token", "tok-u");
  for (const Family& f : families) {
    const Json shape = f.command == "connect_miravex_subaccount" ? sub_shape : login_shape;
    std::vector<std::pair<std::string, test::Reply>> bodies = {
        {"300 000 nested arrays", test::Reply::raw(200, deep_arrays(300000))},
        {"an error page", test::Reply::raw(f.page_status, "<html>Erreur</html>")},
        {"text cut short", test::Reply::raw(200, R"({"result":true,"access_tok)")},
        {"body cut off in transit", cut_off(shape)},
    };
    if (f.typed) {
      Json text_id = shape;
      Json huge_id = shape;
      const char* who = f.command == "connect_miravex_subaccount" ? "seller" : "user";
      text_id[who]["id"] = "7";
      huge_id[who]["id"] = uint64_t{9223372036854775808u};
      bodies.emplace_back("an id as text", test::Reply::json(200, text_id));
      bodies.emplace_back("an id beyond 2^63", test::Reply::json(200, huge_id));
    }
    for (auto& [what, reply] : bodies) {
      market.on(f.method, f.path, reply);
      ::testing::internal::CaptureStderr();
      const std::string text = app.error(f.command, f.args);
      const std::string log = ::testing::internal::GetCapturedStderr();
      EXPECT_EQ(text, unreadable(f.label)) << f.command << ", " << what;
      // The library's own words stay in the log for whoever looks into it.
      EXPECT_NE(log.find(f.label + " : réponse du serveur illisible : "), std::string::npos)
          << f.command << ", " << what;
      EXPECT_TRUE(log.find("error decoding response body") != std::string::npos ||
                  log.find("request or response body error") != std::string::npos)
          << f.command << ", " << what << ": " << log;
    }
    // Nothing of the session was stored from an unreadable reply.
    EXPECT_EQ(test::link_key(app, "seller_id"), "<absent>") << f.command;
    EXPECT_EQ(test::link_key(app, "subaccount_id"), "<absent>") << f.command;
  }
}

}  // namespace
}  // namespace orv
