// The mark of the commands that wait on the marketplace server is a column of the command table,
// checked where a request leaves: a command the table does not mark is refused the request (it
// would hold the writer or a read lane for as long as the server takes), and every command of the
// table that reaches the server, driven with the arguments the tests record for it, is marked.
#include <gtest/gtest.h>

#include <set>

#include "app/command_table.h"
#include "core/command.h"
#include "marketplace/account/http_client.h"
#include "marketplace/marketplace_test_util.h"
#include "support/command_samples.h"

namespace orv {
namespace {

// A body that sends one request to the server, as the marketplace commands do.
Result<std::string> ask_the_server() {
  HttpClient client = TRY(build_http_client());
  auto reply = send(new_request(client, "GET", "/seller/desktop/session"));
  if (!reply) return fail(reply.error().text());
  return std::string("sent");
}

constexpr auto kProbes = make_command_list(std::array{
    command<"unmarked_probe", ask_the_server>(),
    marketplace(command<"marked_probe", ask_the_server>()),
});
constexpr CommandIndex kProbeIndex = kProbes.index();

TEST(MarketplaceMarks, ACommandNotMarkedIsRefusedTheRequest) {
  test::MarketplaceDouble market;
  market.on("GET", "/api/v2/seller/desktop/session", test::Reply::json(200, {{"result", true}}));
  AppState none;
  const Json args = Json::object();
  auto refused = dispatch_command_text(kProbeIndex, none, Call{"unmarked_probe", &args});
  ASSERT_TRUE(refused);
  ASSERT_FALSE(*refused);
  EXPECT_TRUE(refused->error().starts_with("builder error")) << refused->error();
  EXPECT_EQ(market.request_count(), 0u);
  auto sent = dispatch_command_text(kProbeIndex, none, Call{"marked_probe", &args});
  ASSERT_TRUE(sent && *sent) << (sent ? sent->error() : "unknown");
  EXPECT_EQ(market.request_count(), 1u);
}

Json seller_reply() {
  return Json{{"result", true},
              {"access_token", "tok-A"},
              {"user", {{"id", 7}, {"name", "Ali"}, {"email", "ali@x.dz"}}},
              {"shop", {{"id", 3}, {"name", "Pièces Ali"}}},
              {"capabilities", {{"stock", true}, {"orders", true}}}};
}

// Every command of the table, the seller signed in, each with its recorded arguments: those that
// reach the server are all marked, and the marked ones the check knows to talk to it are seen.
TEST(MarketplaceMarks, EveryCommandOfTheTableThatReachesTheServerIsMarked) {
  test::MarketplaceDouble market;
  market.on("POST", "/api/v2/seller/desktop/login", test::Reply::json(200, seller_reply()));
  market.on("GET", "/api/v2/seller/desktop/session", test::Reply::json(200, seller_reply()));
  test::TestApp app;
  app.ok("seed_demo_data");
  app.ok("connect_miravex_seller", {{"email", "ali@x.dz"}, {"password", "secret pw"}});
  test::TempDir out;
  const Json samples = test::sample_arguments();
  // These end the session or the shop's data before the others have run; they come last.
  const std::set<std::string> last = {"disconnect_miravex_seller", "purge_all_clients", "restore_database"};
  std::vector<std::string> order;
  for (std::string_view name : command_names())
    if (!last.contains(std::string(name))) order.emplace_back(name);
  order.insert(order.end(), last.begin(), last.end());
  for (const std::string& name : order) {
    Json args = samples.contains(name) ? samples[name] : Json::object();
    if (name == "backup_database") args = {{"directory", out.path().string()}};
    (void)app.call(name, args);
  }
  std::set<std::string> table;
  for (std::string_view name : command_names()) table.emplace(name);
  std::set<std::string> seen;
  for (const auto& [name, marked] : marketplace_callers()) {
    if (!table.contains(name)) continue;  // the probes above
    seen.insert(name);
    EXPECT_TRUE(marked) << name << " reaches the marketplace server without the table's mark";
    EXPECT_TRUE(waits_on_marketplace(name)) << name;
  }
  for (const char* name : {"connect_miravex_seller", "get_miravex_session", "sync_now", "get_sync_status"})
    EXPECT_TRUE(seen.contains(name)) << name << " was expected to reach the server";
  EXPECT_GT(market.request_count(), 4u);
}

}  // namespace
}  // namespace orv
