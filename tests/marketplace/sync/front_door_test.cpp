// A call that waits on the marketplace does not hold up the other calls of serve mode.
#include <gtest/gtest.h>

#include <httplib.h>

#include <future>

#include "app/command_table.h"
#include "app/command_table.h"
#include "marketplace/marketplace_test_util.h"
#include "shell/serve.h"

namespace orv {
namespace {

using namespace std::chrono_literals;

// The slow reply is started first on its own thread, and the quick command is timed while that
// reply is still held back by the double.
TEST(MarketplaceFrontDoor, OtherCallsGoOnWhileAMarketplaceCallWaits) {
  EXPECT_TRUE(waits_on_marketplace("connect_miravex_seller"));
  EXPECT_TRUE(waits_on_marketplace("sync_catalog_referential"));
  EXPECT_TRUE(waits_on_marketplace("sync_now"));
  EXPECT_FALSE(waits_on_marketplace("get_catalog_options"));
  EXPECT_FALSE(waits_on_marketplace("health_check"));

  test::MarketplaceDouble market;
  test::TestApp app;
  test::Reply slow = test::Reply::json(200, {{"queued", true}});
  // With a 1500 ms hold against a 1000 ms limit below, a quick call queued behind the slow one
  // would overrun the limit.
  slow.head_delay = 1500ms;
  market.on("POST", "/api/v2/seller/registration/resend-code", slow);

  test::ServeFront front(app);
  auto waiting = std::async(std::launch::async, [&] {
    return front.post("resend_miravex_seller_registration_code", R"({"email":"a@x.dz"})");
  });
  while (market.request_count() == 0) std::this_thread::sleep_for(5ms);
  // The clock starts after the double has counted the request; started sooner, the quick call
  // might run before the slow one had begun waiting.
  const auto start = std::chrono::steady_clock::now();
  const std::string quick = front.post("get_catalog_summary", "{}");
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(quick.starts_with(R"({"ok":{"brands":[])")) << quick;
  EXPECT_LT(took, 1000ms);
  // A zero wait merely polls the future.
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);  // still waiting on the server
  EXPECT_EQ(waiting.get(), R"({"ok":{"queued":true}})");
}

}  // namespace
}  // namespace orv
