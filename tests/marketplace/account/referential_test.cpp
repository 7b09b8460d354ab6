// The catalogue download against the test double: the request, the twelve stored lists, the
// result, every failure with what it leaves behind, the language rule, and sync_run_lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stdexcept>

#include "marketplace/account/link_store.h"
#include "marketplace/account/referential.h"
#include "marketplace/sync_run_lock.h"
#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::MarketplaceDouble;
using test::Reply;
using test::TestApp;

// Includes the "/api/v2" base because the double matches on the whole path of the request.
constexpr const char* kPath = "/api/v2/seller/desktop/catalog/referential";

// The smallest reply that passes: every field of kCatalogLists is present, most as empty arrays.
// The three filled lists and the counts have their keys out of order, so the tests can see that
// they are stored and returned sorted.
Json full_reply() {
  Json r{{"result", true}, {"counts", {{"z", 1}, {"brands", 2}}}, {"updated_at", "2026-12-01T10:00:00Z"}};
  for (const auto& list : kCatalogLists) r[std::string(list.reply_field)] = Json::array();
  r["categories"] = Json::array({{{"name", "Freinage"}, {"id", 1}, {"slug", "freinage"}}});
  r["brands"] = Json::array({{{"name", "Bosch"}, {"id", 10}}, {{"id", 11}, {"name", "Valeo"}}});
  r["vehicle_models"] = Json::parse(R"([{"vehicle_make_id":5,"id":50,"name":"Clio","extra":{"b":1,"a":[1.5,"x"]}}])");
  return r;
}

// The token is planted in its legacy plain form, so the first download also moves it to the
// protected key. Tests that want no token must empty both keys.
class Referential : public ::testing::Test {
 protected:
  MarketplaceDouble market;
  TestApp app;
  void SetUp() override { test::set_link_key(app, "miravex_access_token", "tok-c"); }
};

TEST_F(Referential, DownloadSendsTheQueryStoresTheTwelveListsAndAnswers) {
  market.on("GET", kPath, Reply::json(200, full_reply()));
  // "ar" is sent to the server as "sa", as the query below shows.
  Json result = app.ok("sync_catalog_referential", {{"lang", "ar"}});
  EXPECT_EQ(dump_json(result), R"({"counts":{"brands":2,"z":1},"success":true,"updated_at":"2026-12-01T10:00:00Z"})");
  // Read after the download, because it is the command that creates the identifier.
  const std::string device = test::link_key(app, "device_id");
  auto log = market.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].raw_query, "device_id=" + device + "&lang=sa");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-c");
  EXPECT_EQ(log[0].header("X-Orvanta-Device"), device);
  EXPECT_EQ(log[0].header("X-Device-ID"), device);
  EXPECT_EQ(log[0].header("Accept"), "application/json");
  EXPECT_EQ(log[0].body, "");

  EXPECT_EQ(test::link_key(app, "catalog_categories"), R"([{"id":1,"name":"Freinage","slug":"freinage"}])");
  EXPECT_EQ(test::link_key(app, "catalog_brands"), R"([{"id":10,"name":"Bosch"},{"id":11,"name":"Valeo"}])");
  EXPECT_EQ(test::link_key(app, "catalog_vehicle_models"),
            R"([{"extra":{"a":[1.5,"x"],"b":1},"id":50,"name":"Clio","vehicle_make_id":5}])");
  // "<absent>" is what link_key gives for a row that does not exist, so this shows that empty
  // lists are written too, as "[]".
  for (const auto& list : kCatalogLists) EXPECT_NE(test::link_key(app, list.key), "<absent>") << list.key;
  EXPECT_EQ(test::link_key(app, "catalog_warranties"), "[]");

  // Without counts and updated_at; suggestions missing, null or an object are stored as [].
  const std::optional<Json> variants[] = {std::nullopt, Json(nullptr), Json::object()};
  for (const auto& suggestions : variants) {
    Json r = full_reply();
    r.erase("counts");
    r.erase("updated_at");
    r.erase("seller_vehicle_engine_suggestions");
    if (suggestions) r["seller_vehicle_engine_suggestions"] = *suggestions;
    // An old value is planted each time, so reading "[]" afterwards proves that it was overwritten
    // and not merely skipped.
    test::set_link_key(app, "catalog_seller_vehicle_engine_suggestions", R"([{"old":1}])");
    market.on("GET", kPath, Reply::json(200, r));
    EXPECT_EQ(dump_json(app.ok("sync_catalog_referential")), R"({"counts":{},"success":true,"updated_at":null})");
    EXPECT_EQ(test::link_key(app, "catalog_seller_vehicle_engine_suggestions"), "[]");
  }
  // The calls in the loop passed no language, and the query falls back to "fr".
  EXPECT_EQ(market.requests().back().raw_query, "device_id=" + device + "&lang=fr");
}

TEST_F(Referential, LanguageCodeTable) {
  // The match is exact: capitals, a region suffix, a leading space or a longer word all fall back
  // to "fr". "sa" is also accepted as it stands, so a code already converted is not changed again.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "fr"}, {"en", "en"}, {"ar", "sa"}, {"sa", "sa"},  {"fr", "fr"},    {"de", "fr"},
      {"EN", "fr"},         {"Ar", "fr"}, {"", "fr"},   {"eng", "fr"}, {"fr-FR", "fr"}, {" en", "fr"},
  };
  for (const auto& [lang, code] : cases) EXPECT_EQ(catalog_lang_code(lang), code) << lang.value_or("<none>");
  market.on("GET", kPath, Reply::json(200, full_reply()));
  app.ok("sync_catalog_referential", {{"lang", "en"}});
  // An explicit null counts as no language given.
  app.ok("sync_catalog_referential", {{"lang", nullptr}});
  auto log = market.requests();
  EXPECT_TRUE(log[0].raw_query.ends_with("&lang=en"));
  EXPECT_TRUE(log[1].raw_query.ends_with("&lang=fr"));
  // A value of the wrong type is refused while the arguments are read, with a text that names the
  // argument, the command and the value. It does not fall back to "fr".
  EXPECT_EQ(app.error("sync_catalog_referential", {{"lang", 3}}),
            "invalid args `lang` for command `sync_catalog_referential`: invalid type: integer `3`, expected a string");
}

TEST_F(Referential, AMissingListFailsNamingItAndLeavesTheEarlierListsReplaced) {
  // Every list starts as "old", so the check below can tell which ones the failed download
  // replaced.
  for (const auto& list : kCatalogLists) test::set_link_key(app, list.key, "old");
  Json r = full_reply();
  r["vehicle_makes"] = Json::object();
  market.on("GET", kPath, Reply::json(200, r));
  EXPECT_EQ(app.error("sync_catalog_referential"), "Réponse référentiel incomplète : vehicle_makes");
  // The lists are checked and stored one after another in the order of kCatalogLists, with no
  // rollback. The failure at vehicle_makes leaves indexes 0 to 2 with new values and everything
  // from 3 on still "old". Changing the order of that table would change this result.
  for (size_t i = 0; i < kCatalogLists.size(); ++i)
    EXPECT_EQ(test::link_key(app, kCatalogLists[i].key) == "old", i >= 3) << kCatalogLists[i].key;

  r = full_reply();
  r.erase("brands");
  market.on("GET", kPath, Reply::json(200, r));
  EXPECT_EQ(app.error("sync_catalog_referential"), "Réponse référentiel incomplète : brands");
  // A null field and a missing one give the same text.
  r["brands"] = nullptr;
  market.on("GET", kPath, Reply::json(200, r));
  EXPECT_EQ(app.error("sync_catalog_referential"), "Réponse référentiel incomplète : brands");
  // An array passes the general reply check, since it has no "result" that is false. It then fails
  // at the first list looked up, categories.
  market.on("GET", kPath, Reply::json(200, Json::array({1})));
  EXPECT_EQ(app.error("sync_catalog_referential"), "Réponse référentiel incomplète : categories");
}

TEST_F(Referential, RefusalsAndFailuresHaveTheirTexts) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // The second row has no message, so the general refusal text is used although the body is
  // readable. Only the unreadable page brings in the label of this command.
  const Case cases[] = {
      {200, R"({"result":false,"message":"Catalogue indisponible."})", "Catalogue indisponible."},
      {503, R"({"categories":[]})", "Opération serveur refusée."},
      {401, R"({"message":"Jeton expiré."})", "Jeton expiré."},
      {500, "<html>Erreur</html>",
       "Synchronisation du référentiel impossible : la réponse du serveur n'a pas pu être lue."},
  };
  for (const auto& c : cases) {
    market.on("GET", kPath, Reply::raw(c.status, c.body));
    EXPECT_EQ(app.error("sync_catalog_referential"), c.text) << c.body;
  }
  Reply stalled = Reply::json(200, full_reply());
  stalled.body_stall = 10ms;
  market.on("GET", kPath, stalled);
  EXPECT_EQ(app.error("sync_catalog_referential"),
            "Synchronisation du référentiel impossible : la réponse du serveur n'a pas pu être lue.");
  // None of the failures above reached the storing step, so the key was never written.
  EXPECT_EQ(test::link_key(app, "catalog_categories"), "<absent>");

  {
    test::ScopedEnv away("ORVANTA_MARKETPLACE_URL", test::closed_port_origin());
    // Read back from the setting because a second call to closed_port_origin could give a
    // different port.
    const std::string origin = getenv("ORVANTA_MARKETPLACE_URL");
    // A failure before the reply has a fixed introduction here followed by the client's own text,
    // url and query included, instead of the labelled sentences used elsewhere.
    EXPECT_EQ(app.error("sync_catalog_referential", {{"lang", "en"}}),
              "Impossible de contacter le serveur : error sending request for url (" + origin + kPath +
                  "?device_id=" + test::link_key(app, "device_id") + "&lang=en)");
  }
  const size_t sent = market.request_count();
  // Both keys are emptied because the earlier downloads have already moved the token to the
  // protected one; clearing the legacy key alone would leave the session working.
  test::set_link_key(app, "miravex_access_token", "");
  test::set_link_key(app, "miravex_access_token_dpapi", "");
  EXPECT_EQ(app.error("sync_catalog_referential"),
            "Session Miravex absente ou expirée. Reconnectez le compte vendeur.");
  // The count has not moved, so a missing session is found before anything is sent.
  EXPECT_EQ(market.request_count(), sent);
}

// Two promises set the order: "held" makes sure the lock is taken before the download starts, and
// "release" keeps it taken until the waiting has been observed.
TEST_F(Referential, ADownloadWaitsForTheRunLockThenRuns) {
  market.on("GET", kPath, Reply::json(200, full_reply()));
  std::promise<void> release;
  std::promise<void> held;
  // The guard lives inside this thread's function, so the lock is taken and given back on the same
  // thread, once the wait for "release" ends.
  std::thread holder([&] {
    auto guard = sync_run_lock().acquire();
    ASSERT_TRUE(guard);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  auto download = std::async(std::launch::async, [&] { return app.call("sync_catalog_referential"); });
  // Still unfinished after 300 ms, and with no request counted: the lock is taken before the
  // server is contacted, not only around the storing.
  EXPECT_EQ(download.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(market.request_count(), 0u);
  release.set_value();
  // The holder has ended and dropped its guard before the result is awaited, so get() cannot wait
  // on a lock that is still held.
  holder.join();
  EXPECT_TRUE(download.get().contains("ok"));
  EXPECT_EQ(market.request_count(), 1u);
}

// The mark stays for the life of the process: the holder's fault is made in a child, so the
// tests after this one, of this suite or another, still get the lock.
TEST_F(Referential, ZAfterAHolderEndsByAnExceptionEveryDownloadFails) {
  // In this style the child process starts the test program afresh and runs this test from its
  // beginning, so it has a double and an app of its own and does not inherit threads in an unknown
  // state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  market.on("GET", kPath, Reply::json(200, full_reply()));
  // The child reports through its exit code: 0 only if the lock is marked broken, two downloads in
  // a row fail with the lock text, no request was sent and no device identifier was created. The
  // last point shows that the lock is tried before any other step. _Exit ends the child at once,
  // without running destructors.
  EXPECT_EXIT(
      {
        test::break_run_lock();
        bool ok = sync_run_lock().broken();
        for (int i = 0; i < 2; ++i)
          ok = ok && app.error("sync_catalog_referential") == "Le verrou de synchronisation est indisponible.";
        ok = ok && market.request_count() == 0u && test::link_key(app, "device_id") == "<absent>";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Checked in the parent, whose own lock must be untouched by what the child did.
  EXPECT_FALSE(sync_run_lock().broken());
}

}  // namespace
}  // namespace orv
