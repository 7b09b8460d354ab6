// A call that waits on the marketplace does not hold up the other calls of serve mode.
#include <gtest/gtest.h>

#include <httplib.h>

#include <future>

#include "app/command_table.h"
#include "marketplace/waiting_commands.h"
#include "marketplace_test_util.h"
#include "shell/serve.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// Puts a serve-mode server in front of the test app and a scripted marketplace that holds back its
// reply by 1500 ms, then checks that a second call is answered in the meantime. The slow call runs
// in an async task. The main thread times the quick call only after the marketplace has counted a
// request, so the two are sure to overlap.
TEST(MarketplaceFrontDoor, OtherCallsGoOnWhileAMarketplaceCallWaits) {
  EXPECT_TRUE(waits_on_marketplace("connect_miravex_seller"));
  EXPECT_TRUE(waits_on_marketplace("sync_catalog_referential"));
  EXPECT_FALSE(waits_on_marketplace("get_catalog_options"));
  EXPECT_FALSE(waits_on_marketplace("health_check"));

  test::MarketplaceDouble market;
  test::TestApp app;
  test::Reply slow = test::Reply::json(200, {{"queued", true}});
  slow.head_delay = 1500ms;
  market.on("POST", "/api/v2/seller/registration/resend-code", slow);

  shell::ServeHandlers h;
  h.call = [&](std::string_view name, const Json* args) { return run_call_text(app.state(), name, args); };
  // Gives the server the same predicate that is checked by name above, so this test also covers
  // the choice of which calls run apart.
  h.runs_apart = waits_on_marketplace;
  shell::ServeServer server(std::move(h));
  std::string why;
  ASSERT_TRUE(server.bind(0, &why)) << why;
  server.listen_in_background();
  httplib::Headers auth{{"X-Orvanta-Token", server.token()}};

  auto waiting = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", server.port());
    c.set_read_timeout(10, 0);
    auto r = c.Post("/ipc/resend_miravex_seller_registration_code", auth, R"({"email":"a@x.dz"})", "application/json");
    return r ? r->body : std::string("<no reply>");
  });
  while (market.request_count() == 0) std::this_thread::sleep_for(5ms);
  const auto start = std::chrono::steady_clock::now();
  httplib::Client c("127.0.0.1", server.port());
  auto quick = c.Post("/ipc/get_catalog_summary", auth, "{}", "application/json");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(quick);
  EXPECT_TRUE(quick->body.starts_with(R"({"ok":{"brands":[])")) << quick->body;
  // A quick call queued behind the slow one would need close to 1500 ms, so the bound of 1000 ms
  // tells the two cases apart and still tolerates a slow machine.
  EXPECT_LT(took, 1000ms);
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);  // still waiting on the server
  EXPECT_EQ(waiting.get(), R"({"ok":{"queued":true}})");
  server.stop();
}

}  // namespace
}  // namespace orv
