// The till's walk-in client ("Client comptoir") belongs to the computer that made it: a sale to a
// passing customer queues nothing of it, a run pushes nothing of it, another computer's pulled in
// a page never becomes a client here, and a start mends a file of an earlier release where it was
// pushed, or where another computer's was pulled and kept this till from making its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using namespace test;

Reply accept_every_operation(const RecordedRequest& r) {
  Json accepted = Json::array();
  int64_t sid = 5001;
  const Json body = r.json();  // the loop below walks it: a temporary would be gone by then
  for (const Json& op : body.at("operations"))
    accepted.push_back({{"sync_id", op["sync_id"]}, {"status", "sent"}, {"remote_id", sid++}});
  return Reply::json(200, {{"result", true}, {"accepted", accepted}, {"conflicts", Json::array()}});
}

// Another computer's walk-in client as a pushed operation of the server's log.
Json another_computers_walk_in(int64_t server_id) {
  return {{"server_id", server_id},
          {"sync_id", fmt::format("autre-comptoir-{}", server_id)},
          {"device_id", "autre-poste"},
          {"entity_type", "client"},
          {"entity_id", "3"},
          {"operation", "upsert"},
          {"remote_id", "5900"},
          {"payload",
           {{"contactName", "Client comptoir"},
            {"externalKey", "system-counter-client"},
            {"remoteId", "5900"},
            {"remoteSource", "desktop"}}}};
}

std::string one(TestApp& app, const std::string& sql) {
  auto rows = queue_sql_rows(app, sql);
  return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
}

// A sale of one service line to a passing customer; the answer as the till receives it.
Json sell_to_passing_customer(TestApp& app) {
  const Json user = app.ok("get_pos_cashier_user");
  const int64_t cashier = user.is_object() ? user["id"].get<int64_t>() : user.get<int64_t>();
  if (one(app, "SELECT COUNT(*) FROM items WHERE reference='TILL-SERVICE'") == "0")
    exec_sql(app, "INSERT INTO items(designation, reference, unit, unit_price_ht) VALUES('Montage', 'TILL-SERVICE', "
                  "'service', 1000)");
  const std::string item = one(app, "SELECT id FROM items WHERE reference='TILL-SERVICE'");
  Json session = app.ok("get_open_cashier_session", {{"cashierUserId", cashier}});
  if (!session.is_object()) {
    const Json warehouse = app.ok("list_pos_warehouses").at(0)["id"];
    session = app.ok("open_cashier_session",
                     {{"input", {{"cashierUserId", cashier}, {"warehouseId", warehouse}, {"openingCash", 0}}}});
  }
  return app.call("complete_pos_sale",
                  {{"input",
                    {{"sessionId", session["id"]},
                     {"cashierUserId", cashier},
                     {"clientId", nullptr},
                     {"lines", Json::array({{{"itemId", std::stoll(item)},
                                             {"quantity", 1},
                                             {"unitPriceHt", 1000},
                                             {"taxRate", 0}}})},
                     {"payment",
                      {{"paymentMethod", "cash"}, {"amountReceived", 1000}, {"reference", nullptr},
                       {"notes", nullptr}}}}}});
}

class WalkInClient : public SyncFixture {};

TEST_F(WalkInClient, IsNeitherQueuedNorPushedAndAnotherComputersIsNeverPulledAsAClient) {
  market.on("POST", kAck, Reply::json(200, {{"result", true}}));
  market.on_call("POST", kPush, accept_every_operation);
  market.on("GET", kPull,
            Reply::json(200, {{"result", true},
                              {"operations", Json::array({another_computers_walk_in(1)})},
                              {"next_id", 1}}));
  // Pulled first, as by a computer that syncs before its own first sale to a passing customer.
  app.ok("sync_now");
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM clients WHERE contact_name='Client comptoir'"), "0");

  const Json sold = sell_to_passing_customer(app);
  ASSERT_TRUE(sold.contains("ok")) << dump_json(sold);
  const std::string own = one(app, "SELECT id FROM clients WHERE is_system=1 AND external_key='system-counter-client'");
  EXPECT_EQ(sold["ok"]["clientId"].dump(), own);
  // A later write of the row itself, as a bulk rewrite of the clients would do, queues nothing.
  exec_sql(app, "UPDATE clients SET notes=notes || '.', updated_at=datetime('now')");
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='client'"), "0");
  app.ok("sync_now");
  for (const Json& body : pushes())
    for (const Json& op : body["operations"])
      EXPECT_NE(op.value("entity_type", ""), "client") << dump_json(op);
  ASSERT_TRUE(sell_to_passing_customer(app).contains("ok"));
  EXPECT_EQ(one(app, "SELECT COUNT(*) FROM clients WHERE external_key='system-counter-client'"), "1");
  for (const Json& c : app.ok("list_clients")) EXPECT_NE(c.value("contactName", ""), "Client comptoir");
  EXPECT_EQ(one(app, "SELECT COALESCE(remote_id, '-') || ' ' || COALESCE(identity_key, '-') FROM clients WHERE id=" +
                         own),
            "- -");
}

// A file of an earlier release: this computer's walk-in client queued, pushed and linked; or
// another computer's pulled and listed, holding the walk-in key. The start mends both, and the till
// sells to a passing customer again; the next run pushes nothing of either, also after a restart.
TEST(WalkInClientRepair, AStartUnlinksThePushedWalkInClientAndArchivesAnotherComputersCopy) {
  for (const bool pulled_copy : {false, true}) {
    SCOPED_TRACE(pulled_copy ? "another computer's copy pulled" : "this computer's pushed");
    MarketplaceDouble market;
    TempDir dir;
    std::string copy;
    {
      TestApp app(dir.path());
      if (pulled_copy) {
        exec_sql(app, "INSERT INTO clients(contact_name, external_key, remote_id, remote_source, identity_key) "
                      "VALUES('Client comptoir', 'system-counter-client', '5900', 'desktop', 'desktop:5900')");
        copy = one(app, "SELECT MAX(id) FROM clients");
        exec_sql(app, fmt::format("INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('client', {0}, "
                                  "'desktop:5900'); INSERT INTO client_remote_identities(source, remote_id, client_id, "
                                  "identity_key) VALUES('desktop', '5900', {0}, 'desktop:5900')",
                                  copy));
        const Json refused = sell_to_passing_customer(app);
        ASSERT_FALSE(refused.contains("ok")) << "the copy no longer holds the key: the case is gone";
      } else {
        ASSERT_TRUE(sell_to_passing_customer(app).contains("ok"));
        copy = one(app, "SELECT id FROM clients WHERE is_system=1");
        exec_sql(app, fmt::format("UPDATE clients SET remote_id='5001', remote_source='desktop', "
                                  "identity_key='desktop:5001' WHERE id={0}; INSERT INTO remote_mappings(entity_type, "
                                  "local_id, remote_id) VALUES('client', {0}, 'desktop:5001'); INSERT INTO "
                                  "client_remote_identities(source, remote_id, client_id, identity_key) "
                                  "VALUES('desktop', '5001', {0}, 'desktop:5001'); INSERT INTO sync_sent_ids(sync_id, "
                                  "entity_type, local_id, awaiting_echo) VALUES('comptoir-envoye', 'client', {0}, 1)",
                                  copy));
      }
      exec_sql(app, fmt::format("INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id) "
                                "VALUES('client', {0}, 'upsert', datetime('now'), 'comptoir-en-attente'); INSERT INTO "
                                "sync_seller_aside(seller_id, source, entity_type, local_id, row_json) VALUES('8', "
                                "'sync_queue', 'client', {0}, '{{}}')",
                                copy));
    }
    for (int start = 0; start < 2; ++start) {
      SCOPED_TRACE(start == 0 ? "first start" : "second start");
      TestApp app(dir.path());
      set_link_key(app, "miravex_access_token", "tok-sync");
      // The client's rows only: the first start's run pushes other records, whose local ids may be
      // the client's number too (an item linked as 5001, say).
      EXPECT_EQ(one(app, fmt::format("SELECT (SELECT COUNT(*) FROM sync_queue WHERE local_id={0} AND entity_type="
                                     "'client' AND status='pending') || (SELECT COUNT(*) FROM sync_seller_aside WHERE "
                                     "local_id={0} AND entity_type='client') || (SELECT COUNT(*) FROM remote_mappings "
                                     "WHERE local_id={0} AND entity_type='client') || (SELECT COUNT(*) FROM "
                                     "client_remote_identities WHERE client_id={0}) || (SELECT COUNT(*) FROM "
                                     "sync_sent_ids WHERE local_id={0} AND entity_type='client' AND awaiting_echo=1)",
                                     copy)),
                "00000");
      if (pulled_copy) {
        EXPECT_EQ(one(app, "SELECT COALESCE(external_key, '-') || ' ' || COALESCE(remote_id, '-') || ' ' || "
                           "(archived_at IS NOT NULL) FROM clients WHERE id=" +
                               copy),
                  "- - 1");
        EXPECT_EQ(one(app, "SELECT COUNT(*) FROM clients WHERE is_system=1 AND external_key='system-counter-client'"),
                  "1");
      } else {
        EXPECT_EQ(one(app, "SELECT COALESCE(remote_id, '-') || ' ' || COALESCE(identity_key, '-') || ' ' || "
                           "remote_source FROM clients WHERE id=" +
                               copy),
                  "- - system");
      }
      const Json sold = sell_to_passing_customer(app);
      ASSERT_TRUE(sold.contains("ok")) << dump_json(sold);
      EXPECT_EQ(one(app, "SELECT is_system FROM clients WHERE id=" + sold["ok"]["clientId"].dump()), "1");
      market.on_call("POST", kPush, accept_every_operation);
      market.on("POST", kAck, Reply::json(200, {{"result", true}}));
      market.on("GET", kPull, Reply::json(200, {{"result", true}}));
      app.ok("sync_now");
      for (const auto& r : market.requests()) {
        if (r.path != kPush) continue;
        const Json body = r.json();
        ASSERT_TRUE(body.contains("operations")) << r.body;
        for (const Json& op : body["operations"]) EXPECT_NE(op.value("entity_type", ""), "client") << r.body;
      }
    }
  }
}

}  // namespace
}  // namespace orv
