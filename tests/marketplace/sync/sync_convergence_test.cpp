// Runs where the desktop, another desktop and the server must end up holding the same data: pages
// delivered again, lost replies, conflicts left to the user, odd values and deletions.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using namespace test;
using namespace std::chrono_literals;

constexpr const char* kLogin = "/api/v2/seller/desktop/login";
constexpr const char* kSession = "/api/v2/seller/desktop/session";

Json operations_of(const RecordedRequest& r) { return r.json().at("operations"); }

Json accept_all(const RecordedRequest& r, const Json& extra = Json::object()) {
  Json accepted = Json::array();
  for (const Json& op : operations_of(r)) {
    Json ack{{"sync_id", op["sync_id"]}, {"status", "sent"}};
    ack.update(extra);
    accepted.push_back(ack);
  }
  return Json{{"result", true}, {"accepted", accepted}};
}

// Every operation refused as stale, the server holding `server` for it.
Json conflict_all(const RecordedRequest& r, const Json& server) {
  Json conflicts = Json::array();
  for (const Json& op : operations_of(r)) conflicts.push_back({{"sync_id", op["sync_id"]}, {"server", server}});
  return Json{{"result", true}, {"accepted", Json::array()}, {"conflicts", conflicts}};
}

// An operation of the pull as the server echoes a pushed one.
Json echo_of(const Json& pushed, int64_t server_id, const Json& extra = Json::object()) {
  Json op = pushed;
  op["server_id"] = server_id;
  op.update(extra);
  return op;
}

// Another desktop's operation on a client or a product.
Json other_device(int64_t server_id, const std::string& type, const std::string& remote_id, const Json& payload,
                  const std::string& operation = "upsert") {
  return {{"sync_id", fmt::format("autre-{}", server_id)},
          {"server_id", server_id},
          {"entity_type", type},
          {"operation", operation},
          {"remote_id", remote_id},
          {"payload", payload}};
}

class SyncConvergence : public SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    market.on("POST", kAck, Reply::json(200, {{"result", true}}));
    market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
    pull_page({{"result", true}});
  }
  std::string one(const std::string& sql) {
    auto r = queue_sql_rows(app, sql);
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
  }
  void pull_page(const Json& page) { market.on("GET", kPull, Reply::json(200, page)); }
  void push_replies(std::function<Json(const RecordedRequest&)> make) {
    market.on_call("POST", kPush, [make](const RecordedRequest& r) { return Reply::json(200, make(r)); });
  }
  // A product known to the server as `remote_id` at `version`, with nothing waiting.
  int64_t synced_item(const std::string& name, const std::string& remote_id, int64_t version) {
    exec_sql(app, fmt::format("INSERT INTO items(designation, reference, remote_version, remote_updated_at) "
                              "VALUES('{}', 'REF-{}', {}, 't{}')",
                              name, name, version, version));
    const int64_t id = std::stoll(one("SELECT MAX(id) FROM items"));
    exec_sql(app, fmt::format("INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', {}, '{}')",
                              id, remote_id));
    exec_sql(app, "DELETE FROM sync_queue");
    return id;
  }
  // A client made here and acknowledged by the server as `remote_id`.
  int64_t synced_client(const std::string& name, const std::string& remote_id) {
    const int64_t c = client(name);
    push_replies([&](const RecordedRequest& r) { return accept_all(r, {{"remote_id", remote_id}}); });
    app.ok("sync_now");
    return c;
  }
  // A run whose push goes unanswered while the pull brings another desktop's value of the client:
  // what waits here for it becomes the client's one conflict.
  void meet_another_desktops_value(int64_t server_id, const std::string& remote, const std::string& name) {
    market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
    pull_page({{"result", true},
               {"operations", Json::array({other_device(server_id, "client", remote,
                                                        {{"remoteSource", "desktop"}, {"contactName", name}})})}});
    app.ok("sync_now");
    ASSERT_EQ(app.ok("list_sync_conflicts").size(), 1u);
  }
  std::string item_row(int64_t id) {
    return one(fmt::format("SELECT designation, remote_version FROM items WHERE id={}", id));
  }
};

TEST_F(SyncConvergence, APageAppliedAgainLeavesTheEditPushedInBetween) {
  const Json page = {
      {"result", true},
      {"operations",
       Json::array({other_device(5, "client", "700", {{"remoteSource", "desktop"}, {"contactName", "Nadia"}})})},
      {"next_id", 5}};
  pull_page(page);
  market.on("POST", kAck, Reply::json(404, {{"result", false}}));
  EXPECT_EQ(app.error("sync_now"), "Acquittement des opérations serveur impossible (HTTP 404).");
  const int64_t c = std::stoll(one("SELECT id FROM clients WHERE contact_name='Nadia'"));
  EXPECT_EQ(link_key(app, "last_server_id"), "<absent>");

  app.ok("update_client", {{"id", c}, {"input", {{"contactName", "Nadia K."}}}});
  market.on("POST", kAck, Reply::json(200, {{"result", true}}));
  push_replies([](const RecordedRequest& r) { return accept_all(r); });
  app.ok("sync_now");  // the edit is accepted, then the same page comes again
  EXPECT_EQ(one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)), "Nadia K.");
  EXPECT_EQ(link_key(app, "last_server_id"), "5");

  // A cursor sent back finds the operation applied as well.
  set_link_key(app, "last_server_id", "0");
  app.ok("sync_now");
  EXPECT_EQ(one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)), "Nadia K.");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE status<>'sent'"), "0");
}

TEST_F(SyncConvergence, PositionsGivenAsDecimalTextsMoveTheCursorAndOtherFormsEndTheRun) {
  pull_page({{"result", true},
             {"operations", Json::array({other_device(4, "client", "701", {{"contactName", "Omar"}})})},
             {"next_id", "4"}});
  market.requests();
  app.ok("sync_now");
  EXPECT_EQ(link_key(app, "last_server_id"), "4");

  pull_page({{"result", true},
             {"operations", Json::array({echo_of(other_device(5, "client", "702", {{"contactName", "Rym"}}), 0,
                                                 {{"server_id", "5"}})})},
             {"next_id", "5"}});
  app.ok("sync_now");
  EXPECT_EQ(market.requests().back().json()["server_ids"], Json::array({5}));
  EXPECT_EQ(link_key(app, "last_server_id"), "5");

  const std::string kUnreadablePull = "Synchronisation pull impossible : la réponse du serveur n'a pas pu être lue.";
  for (const Json& bad : {Json(5.5), Json("5x"), Json(Json::object())}) {
    pull_page({{"result", true},
               {"operations", Json::array({other_device(9, "client", "703", {{"contactName", "Lyes"}})})},
               {"next_id", bad}});
    EXPECT_EQ(app.error("sync_now"), kUnreadablePull) << bad;
    pull_page({{"result", true},
               {"operations", Json::array({echo_of(other_device(9, "client", "703", {{"contactName", "Lyes"}}), 0,
                                                   {{"server_id", bad}})})},
               {"next_id", 9}});
    EXPECT_EQ(app.error("sync_now"), kUnreadablePull) << bad;
  }
  EXPECT_EQ(one("SELECT COUNT(*) FROM clients WHERE contact_name='Lyes'"), "0");
  EXPECT_EQ(link_key(app, "last_server_id"), "5");
}

TEST_F(SyncConvergence, AnEditAfterALostPushReplyIsPushedAgainOnTheServerVersionOfThatPush) {
  const int64_t id = synced_item("Filtre", "55", 1);
  exec_sql(app, fmt::format("UPDATE items SET designation='Filtre v2' WHERE id={}", id));
  Json first;
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    first = operations_of(r)[0];
    Reply reply = Reply::json(200, accept_all(r, {{"remote_id", 55}, {"remote_version", 2}}));
    reply.body_stall = 20ms;  // the server took it, the desktop never learns
    return reply;
  });
  EXPECT_NE(app.error("sync_now"), "");

  exec_sql(app, fmt::format("UPDATE items SET designation='Filtre v3' WHERE id={}", id));
  push_replies([](const RecordedRequest& r) {
    return conflict_all(r, {{"id", 55}, {"name", "Filtre v2"}, {"remote_version", 2}});
  });
  pull_page({{"result", true},
             {"operations", Json::array({echo_of(first, 1, {{"remote_id", "55"}, {"remote_version", 2}})})},
             {"next_id", 1}});
  app.ok("sync_now");
  EXPECT_EQ(app.ok("list_sync_conflicts"), Json::array());
  EXPECT_EQ(item_row(id), "Filtre v3|2");

  push_replies([](const RecordedRequest& r) { return accept_all(r, {{"remote_id", 55}, {"remote_version", 3}}); });
  app.ok("sync_now");
  const Json sent = pushes().back()["operations"][0];
  EXPECT_EQ(sent["base_remote_version"], 2);
  EXPECT_EQ(sent["payload"]["designation"], "Filtre v3");
  EXPECT_EQ(item_row(id), "Filtre v3|3");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE status<>'sent'"), "0");
}

TEST_F(SyncConvergence, TheEchoOfANewProductWhoseReplyWasLostLinksItWhileALaterEditWaits) {
  exec_sql(app, "INSERT INTO items(designation, reference) VALUES('Disque', 'REF-DISQUE')");
  const int64_t id = std::stoll(one("SELECT MAX(id) FROM items"));
  Json first;
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    first = operations_of(r)[0];
    Reply reply = Reply::json(200, accept_all(r, {{"remote_id", 70}, {"remote_version", 1}}));
    reply.body_stall = 20ms;  // the server made it product 70, the desktop never learns
    return reply;
  });
  EXPECT_NE(app.error("sync_now"), "");

  // A later edit waits (the server's answer misses it) while the echo of the first push comes back.
  exec_sql(app, fmt::format("UPDATE items SET designation='Disque v2' WHERE id={}", id));
  push_replies([](const RecordedRequest&) { return Json{{"result", true}, {"accepted", Json::array()}}; });
  pull_page({{"result", true},
             {"operations", Json::array({echo_of(first, 1, {{"remote_id", "70"}, {"remote_version", 1}})})},
             {"next_id", 1}});
  app.ok("sync_now");
  EXPECT_EQ(one("SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id='70'"),
            std::to_string(id));

  // Another desktop's version of product 70 is that product's, against the waiting edit.
  pull_page({{"result", true},
             {"operations", Json::array({other_device(2, "item", "70",
                                                      {{"designation", "Disque ailleurs"}, {"remoteVersion", 2}})})},
             {"next_id", 2}});
  app.ok("sync_now");
  EXPECT_EQ(one("SELECT COUNT(*) FROM items"), "1");
  EXPECT_EQ(item_row(id), "Disque v2|1");
  EXPECT_EQ(app.ok("list_sync_conflicts").size(), 1u);
}

// A new product whose push the server took without the desktop learning it: whatever the server
// says of it next (its echo followed in the same page by another desktop's version, a refusal
// naming the record, the server's side of that refusal chosen) reaches this product, never a
// second one beside it.
TEST_F(SyncConvergence, ANewProductWhoseReplyWasLostStaysOneProductWhateverTheServerSaysNext) {
  enum class Next { echo_then_other_version, refusal_then_other_version, refusal_resolved_server };
  for (const Next next : {Next::echo_then_other_version, Next::refusal_then_other_version,
                          Next::refusal_resolved_server}) {
    const int n = static_cast<int>(next);
    exec_sql(app, "DELETE FROM items; DELETE FROM sync_conflicts; DELETE FROM sync_queue; DELETE FROM "
                  "remote_mappings; UPDATE sync_state SET value='0' WHERE key IN ('last_server_id', "
                  "'last_applied_server_id')");
    exec_sql(app, "INSERT INTO items(designation, reference) VALUES('Alternateur', 'REF-ALT')");
    const int64_t id = std::stoll(one("SELECT MAX(id) FROM items"));
    Json first;
    market.on_call("POST", kPush, [&](const RecordedRequest& r) {
      first = operations_of(r)[0];
      Reply reply = Reply::json(200, accept_all(r, {{"remote_id", 80}, {"remote_version", 1}}));
      reply.body_stall = 20ms;
      return reply;
    });
    pull_page({{"result", true}});
    EXPECT_NE(app.error("sync_now"), "") << n;

    const Json other = other_device(3, "item", "80", {{"designation", "Alternateur ailleurs"}, {"remoteVersion", 2}});
    if (next == Next::echo_then_other_version) {
      // Nothing waits here: the page's last version of product 80 is the one applied, to this product.
      exec_sql(app, fmt::format("UPDATE sync_queue SET status='sent' WHERE local_id={}", id));
      pull_page({{"result", true},
                 {"operations", Json::array({echo_of(first, 2, {{"remote_id", "80"}, {"remote_version", 1}}), other})},
                 {"next_id", 3}});
      app.ok("sync_now");
      EXPECT_EQ(item_row(id), "Alternateur ailleurs|2") << n;
    } else {
      // Sent again on no base, the push is refused for the record the server holds.
      exec_sql(app, fmt::format("UPDATE items SET designation='Alternateur v2' WHERE id={}", id));
      push_replies([](const RecordedRequest& r) {
        Json reply = conflict_all(r, {{"id", 80}, {"name", "Alternateur"}, {"remote_version", 1}});
        for (Json& c : reply["conflicts"]) c["remote_id"] = 80;
        return reply;
      });
      app.ok("sync_now");
      const Json listed = app.ok("list_sync_conflicts");
      ASSERT_EQ(listed.size(), 1u) << n;
      if (next == Next::refusal_then_other_version) {
        pull_page({{"result", true}, {"operations", Json::array({other})}, {"next_id", 3}});
        app.ok("sync_now");
        EXPECT_EQ(item_row(id), "Alternateur v2|NULL") << n;
        const Json now = app.ok("list_sync_conflicts");
        ASSERT_EQ(now.size(), 1u) << n;
        EXPECT_NE(now[0]["server"].get<std::string>().find("Alternateur ailleurs"), std::string::npos) << now[0];
      } else {
        app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});
        EXPECT_EQ(item_row(id), "Alternateur|1") << n;
      }
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM items"), "1") << n;
    EXPECT_EQ(one("SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id='80'"),
              std::to_string(id))
        << n;
  }
}

TEST_F(SyncConvergence, AnItemConflictWaitsForTheUserAndTakesTheServersNewerVersions) {
  const int64_t id = synced_item("Disque", "56", 3);
  exec_sql(app, fmt::format("UPDATE items SET designation='Disque local' WHERE id={}", id));
  push_replies([](const RecordedRequest& r) {
    return conflict_all(r, {{"id", 56}, {"name", "Disque serveur"}, {"remote_version", 4}});
  });
  app.ok("sync_now");
  app.ok("sync_now");
  ASSERT_EQ(app.ok("list_sync_conflicts").size(), 1u);

  // Another device's newer version: it becomes the conflict's server side, the item keeps its own.
  pull_page({{"result", true},
             {"operations",
              Json::array({other_device(7, "item", "56", {{"designation", "Disque v5"}, {"remoteVersion", 5}})})},
             {"catalog", Json::array({{{"id", 56}, {"name", "Disque catalogue v4"}, {"remote_version", 4}}})}});
  app.ok("sync_now");
  Json listed = app.ok("list_sync_conflicts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(listed[0]["server"].get<std::string>().find("Disque v5"), std::string::npos) << listed[0]["server"];
  EXPECT_EQ(item_row(id), "Disque local|3");

  app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});
  EXPECT_EQ(item_row(id), "Disque v5|5");
}

TEST_F(SyncConvergence, AStaleItemConflictClosesWithoutGoingBackToItsOlderVersion) {
  for (const bool by_user : {false, true}) {
    exec_sql(app, "DELETE FROM sync_conflicts; DELETE FROM remote_mappings");
    const int64_t id = synced_item(by_user ? "Plaquette" : "Courroie", "57", 3);
    exec_sql(app, fmt::format("UPDATE items SET designation='local' WHERE id={}", id));
    push_replies([](const RecordedRequest& r) {
      return conflict_all(r, {{"id", 57}, {"name", "serveur v4"}, {"remote_version", 4}});
    });
    app.ok("sync_now");
    // Later the item received v5 (its own later edit accepted), nothing of it waiting.
    exec_sql(app, fmt::format("UPDATE items SET remote_version=5 WHERE id={}", id));
    exec_sql(app, "DELETE FROM sync_queue WHERE status='pending'");
    if (by_user) {
      app.ok("resolve_sync_conflict", {{"id", app.ok("list_sync_conflicts")[0]["id"]}, {"resolution", "server"}});
    } else {
      app.ok("sync_now");
    }
    EXPECT_EQ(item_row(id), "local|5") << by_user;
    EXPECT_EQ(one("SELECT status FROM sync_conflicts"), "server") << by_user;
  }
}

TEST_F(SyncConvergence, KeepingTheLocalSideOfAProductConflictPushesItOnTheRecordedServerVersion) {
  const int64_t id = synced_item("Bougie", "58", 1);
  exec_sql(app, fmt::format("UPDATE items SET designation='Bougie locale' WHERE id={}", id));
  push_replies([](const RecordedRequest& r) {
    return conflict_all(r, {{"id", 58}, {"name", "Bougie serveur"}, {"remote_version", 4}, {"updated_at", "t4"}});
  });
  app.ok("sync_now");
  app.ok("resolve_sync_conflict", {{"id", app.ok("list_sync_conflicts")[0]["id"]}, {"resolution", "local"}});
  push_replies([](const RecordedRequest& r) { return accept_all(r, {{"remote_id", 58}, {"remote_version", 5}}); });
  app.ok("sync_now");
  const Json sent = pushes().back()["operations"][0];
  EXPECT_EQ(sent["base_remote_version"], 4);
  EXPECT_EQ(sent["base_remote_updated_at"], "t4");
  EXPECT_EQ(item_row(id), "Bougie locale|5");
}

TEST_F(SyncConvergence, TwoDesktopsEditingOneClientEndWithTheValueTheServerTookLast) {
  // This desktop's push was taken after the other desktop's: the log holds the other's operation,
  // then this desktop's own echo, in one page or over two.
  for (const bool two_pages : {false, true}) {
    const int64_t c = synced_client(two_pages ? "Nassim" : "Samir", two_pages ? "990" : "981");
    const std::string remote = two_pages ? "990" : "981";
    app.ok("update_client", {{"id", c}, {"input", {{"contactName", "ici"}}}});
    Json mine;
    market.on_call("POST", kPush, [&](const RecordedRequest& r) {
      mine = operations_of(r)[0];
      return Reply::json(200, accept_all(r, {{"remote_id", remote}}));
    });
    const int64_t base = two_pages ? 10 : 0;
    const Json theirs =
        other_device(base + 1, "client", remote, {{"remoteSource", "desktop"}, {"contactName", "ailleurs"}});
    int page = 0;
    market.on_call("GET", kPull, [&](const RecordedRequest&) {
      Json ops = Json::array();
      if (!two_pages || page == 0) ops.push_back(theirs);
      if (!two_pages || page == 1) ops.push_back(echo_of(mine, base + 2, {{"remote_id", remote}}));
      ++page;
      return Reply::json(200, {{"result", true}, {"operations", ops}});
    });
    app.ok("sync_now");
    if (two_pages) app.ok("sync_now");
    EXPECT_EQ(one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)), "ici") << two_pages;
    pull_page({{"result", true}});
    market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
  }

  // The other way round, the other desktop's operation came last: it is the value kept.
  const int64_t c = std::stoll(one("SELECT id FROM clients WHERE identity_key='desktop:981'"));
  market.on_call("GET", kPull, [&](const RecordedRequest&) {
    return Reply::json(
        200,
        {{"result", true},
         {"operations",
          Json::array({other_device(30, "client", "981", {{"remoteSource", "desktop"}, {"contactName", "là-bas"}})})}});
  });
  app.ok("sync_now");
  EXPECT_EQ(one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)), "là-bas");
  EXPECT_EQ(one("SELECT COUNT(*) FROM clients WHERE is_system=0"), "2");
}

TEST_F(SyncConvergence, AClientConflictTakesTheServersLaterValuesAndServerAppliesTheLatest) {
  const int64_t c = synced_client("Karim", "985");
  const auto name = [&] { return one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)); };
  app.ok("update_client", {{"id", c}, {"input", {{"contactName", "ici"}}}});
  // The push goes unanswered and the other desktop's value meets the waiting edit.
  meet_another_desktops_value(40, "985", "ailleurs");
  EXPECT_EQ(name(), "ici");

  // The edit is pushed again and taken last: the server holds it, and its echo is the conflict's
  // server side from then on.
  Json mine;
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    mine = operations_of(r)[0];
    return Reply::json(200, accept_all(r, {{"remote_id", "985"}}));
  });
  market.on_call("GET", kPull, [&](const RecordedRequest&) {
    return Reply::json(200, {{"result", true},
                             {"operations", Json::array({echo_of(mine, 41, {{"remote_id", "985"}})})}});
  });
  app.ok("sync_now");
  Json listed = app.ok("list_sync_conflicts");
  ASSERT_EQ(listed.size(), 1u);
  app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});
  EXPECT_EQ(name(), "ici");

  // A later value of the other desktop, pulled while a new conflict is open, replaces its server side.
  app.ok("update_client", {{"id", c}, {"input", {{"contactName", "encore ici"}}}});
  market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
  pull_page({{"result", true},
             {"operations", Json::array({other_device(42, "client", "985",
                                                      {{"remoteSource", "desktop"}, {"contactName", "là-bas"}})})}});
  app.ok("sync_now");
  // The edit is taken, and the other desktop's value after it: the log holds the echo, then that
  // value.
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    mine = operations_of(r)[0];
    return Reply::json(200, accept_all(r, {{"remote_id", "985"}}));
  });
  market.on_call("GET", kPull, [&](const RecordedRequest&) {
    return Reply::json(
        200, {{"result", true},
              {"operations", Json::array({echo_of(mine, 43, {{"remote_id", "985"}}),
                                          other_device(44, "client", "985",
                                                       {{"remoteSource", "desktop"}, {"contactName", "enfin"}})})}});
  });
  app.ok("sync_now");
  listed = app.ok("list_sync_conflicts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(name(), "encore ici");
  app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});
  EXPECT_EQ(name(), "enfin");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE entity_type='client' AND status<>'sent'"), "0");
}

TEST_F(SyncConvergence, KeepingTheServersSideWhileTheLocalPushIsInFlightStillTakesItsEcho) {
  const int64_t c = synced_client("Yacine", "986");
  const auto name = [&] { return one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)); };
  app.ok("update_client", {{"id", c}, {"input", {{"contactName", "ici"}}}});
  market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
  pull_page({{"result", true},
             {"operations", Json::array({other_device(50, "client", "986",
                                                      {{"remoteSource", "desktop"}, {"contactName", "ailleurs"}})})}});
  app.ok("sync_now");
  // The server takes the edit but its reply is lost; the user keeps the server's side meanwhile.
  Json mine;
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    mine = operations_of(r)[0];
    return Reply::json(200, {{"result", true}, {"accepted", Json::array()}});
  });
  pull_page({{"result", true}});
  app.ok("sync_now");
  Json listed = app.ok("list_sync_conflicts");
  ASSERT_EQ(listed.size(), 1u);
  app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});
  EXPECT_EQ(name(), "ailleurs");
  // The echo of the taken push is what the server holds.
  pull_page({{"result", true}, {"operations", Json::array({echo_of(mine, 51, {{"remote_id", "986"}})})}});
  app.ok("sync_now");
  EXPECT_EQ(name(), "ici");
  EXPECT_EQ(app.ok("list_sync_conflicts"), Json::array());
}

// An edit made while the previous one is on its way takes that push's outbox row (a waiting row is
// refreshed, under a new sync id); the user then keeps the server's side of the conflict it meets,
// giving the later edit up. The server holds the push that was on its way, so its echo is applied.
TEST_F(SyncConvergence, AnEditGivenUpForTheServersSideLeavesTheEchoOfThePushBeforeItApplied) {
  const int64_t c = synced_client("Karim", "987");
  const auto name = [&] { return one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)); };
  app.ok("update_client", {{"id", c}, {"input", {{"contactName", "ici-1"}}}});
  Json mine;
  // The server takes the push; its reply is lost. (An acknowledged push would make the page pass
  // over the other desktop's older value until its echo.)
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    mine = operations_of(r)[0];
    exec_sql(app, fmt::format("UPDATE clients SET contact_name='ici-2' WHERE id={}", c));
    return Reply::json(200, {{"result", true}, {"accepted", Json::array()}});
  });
  pull_page({{"result", true},
             {"operations", Json::array({other_device(60, "client", "987",
                                                      {{"remoteSource", "desktop"}, {"contactName", "ailleurs"}})})}});
  app.ok("sync_now");
  const Json listed = app.ok("list_sync_conflicts");
  ASSERT_EQ(listed.size(), 1u);
  app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});
  EXPECT_EQ(name(), "ailleurs");

  pull_page({{"result", true}, {"operations", Json::array({echo_of(mine, 61, {{"remote_id", "987"}})})}});
  app.ok("sync_now");
  EXPECT_EQ(name(), "ici-1");
  EXPECT_EQ(app.ok("list_sync_conflicts"), Json::array());
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE status<>'sent'"), "0");
}

// The server takes a push of the record after the conflict's server side, acknowledged or with its
// reply lost, and the page bringing its echo is lost; the next edit is sent, and refused or taken
// with its reply lost. The user then keeps the server's side: the echoes of what the server took
// are applied in its order, and a refused edit given up does not pass for a later push it took.
TEST_F(SyncConvergence, AServersSideKeptWhileATakenPushAwaitsItsEchoEndsOnWhatTheServerTookLast) {
  struct Case {
    bool acknowledged;  // the first push's reply came
    bool later_taken;   // the later edit was taken (its reply lost) rather than refused
    std::string remote;
    int64_t base;
  };
  for (const Case& k : {Case{true, false, "988", 70}, Case{false, false, "989", 80}, Case{true, true, "990", 90}}) {
    const std::string what = fmt::format("acknowledged {} later taken {}", k.acknowledged, k.later_taken);
    const int64_t c = synced_client("Walid " + k.remote, k.remote);
    const auto name = [&] { return one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)); };
    app.ok("update_client", {{"id", c}, {"input", {{"contactName", "ici-1"}}}});
    market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
    pull_page({{"result", true},
               {"operations", Json::array({other_device(k.base, "client", k.remote,
                                                        {{"remoteSource", "desktop"}, {"contactName", "ailleurs"}})})}});
    app.ok("sync_now");
    ASSERT_EQ(app.ok("list_sync_conflicts").size(), 1u) << what;

    // The next edit is taken; an edit made while the reply comes takes its outbox row, and the
    // pull fails.
    app.ok("update_client", {{"id", c}, {"input", {{"contactName", "ici-2"}}}});
    Json taken;
    market.on_call("POST", kPush, [&](const RecordedRequest& r) {
      taken = operations_of(r)[0];
      exec_sql(app, fmt::format("UPDATE clients SET contact_name='ici-3' WHERE id={}", c));
      return Reply::json(200, k.acknowledged ? accept_all(r, {{"remote_id", k.remote}})
                                             : Json{{"result", true}, {"accepted", Json::array()}});
    });
    market.on("GET", kPull, Reply::json(500, {{"result", false}}));
    (void)app.error("sync_now");
    ASSERT_FALSE(taken.is_null()) << what;
    EXPECT_EQ(taken["payload"].value("contactName", ""), "ici-2") << what;

    // The edit made meanwhile is sent: refused, or taken with its reply lost.
    Json later;
    market.on_call("POST", kPush, [&](const RecordedRequest& r) {
      later = operations_of(r)[0];
      return k.later_taken ? Reply::json(200, {{"result", true}, {"accepted", Json::array()}})
                           : Reply::json(500, {{"result", false}});
    });
    (void)app.error("sync_now");
    ASSERT_FALSE(later.is_null()) << what;
    EXPECT_EQ(later["payload"].value("contactName", ""), "ici-3") << what;
    EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type='client' AND local_id={} AND "
                              "status IN ('pending','failed') AND sync_id='{}' AND sync_id IN "
                              "(SELECT sync_id FROM sync_sent_ids)",
                              c, later.value("sync_id", ""))),
              "1")
        << what;

    const Json listed = app.ok("list_sync_conflicts");
    ASSERT_EQ(listed.size(), 1u) << what;
    app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});

    // The echoes come over two pages; a later push taken is what the server holds in the end.
    market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
    pull_page({{"result", true}, {"operations", Json::array({echo_of(taken, k.base + 1, {{"remote_id", k.remote}})})}});
    app.ok("sync_now");
    if (!k.later_taken) {
      EXPECT_EQ(name(), "ici-2") << what;
    } else {
      pull_page(
          {{"result", true}, {"operations", Json::array({echo_of(later, k.base + 2, {{"remote_id", k.remote}})})}});
      app.ok("sync_now");
      EXPECT_EQ(name(), "ici-3") << what;
    }
    EXPECT_EQ(app.ok("list_sync_conflicts"), Json::array()) << what;
    EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE status<>'sent'"), "0") << what;
    pull_page({{"result", true}});
  }
}

TEST_F(SyncConvergence, PulledValuesOfTheWrongFormSkipTheRecordAndKeepTheStoredValues) {
  const int64_t id = synced_item("Amortisseur", "60", 1);
  exec_sql(app, fmt::format("UPDATE items SET unit_price_ht=900 WHERE id={}", id));
  exec_sql(app, "DELETE FROM sync_queue");
  const int64_t c = synced_client("Walid", "982");
  pull_page(
      {{"result", true},
       {"catalog", Json::array({{{"id", 61}, {"name", "Rotule"}, {"unit_price", "1500.50"}},
                                {{"id", 60}, {"name", "Amortisseur"}, {"unit_price", "mille"}},
                                {{"id", 60}, {"name", "Amortisseur"}, {"unit_price", {{"ht", 1}}}}})},
       {"operations", Json::array({other_device(1, "item", "60", nullptr), other_device(2, "client", "982", "Walid"),
                                   other_device(3, "client", "982", {{"contactName", 42}})})}});
  Json report = app.ok("sync_now");
  EXPECT_EQ(one("SELECT unit_price_ht FROM items WHERE designation='Rotule'"), "1500.500000");
  EXPECT_EQ(one(fmt::format("SELECT designation, unit_price_ht FROM items WHERE id={}", id)), "Amortisseur|900.000000");
  EXPECT_EQ(report["importReport"]["errors"], Json::array({"Produit 60 : valeur invalide pour « unit_price »",
                                                           "Produit 60 : valeur invalide pour « unit_price »"}));
  EXPECT_EQ(report["operationsReport"]["errors"],
            Json::array({"operations item 60 : le contenu de l'opération n'est pas un objet JSON",
                         "operations client 982 : valeur invalide pour « contactName »"}));
  EXPECT_EQ(one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)), "Walid");
  EXPECT_EQ(one("SELECT COUNT(*) FROM clients WHERE is_system=0"), "1");
}

TEST_F(SyncConvergence, PulledDeletionsAreAppliedAsTheDeleteCommandsWould) {
  const int64_t gone = synced_client("Farid", "983");
  const int64_t kept = synced_client("Hana", "984");
  exec_sql(app,
           fmt::format("INSERT INTO documents(doc_type, number, client_id, issue_date) VALUES('invoice', 'FAC-T', {}, "
                       "'2026-01-01')",
                       kept));
  const int64_t waiting = synced_client("Yanis", "985");
  const int64_t item = synced_item("Jante", "62", 1);
  const int64_t stocked = synced_item("Pneu", "63", 1);
  exec_sql(app,
           fmt::format("INSERT INTO stock_items(warehouse_id, item_id) VALUES((SELECT MIN(id) FROM warehouses), {})",
                       stocked));
  app.ok("update_client", {{"id", waiting}, {"input", {{"contactName", "Yanis local"}}}});
  // The server does not take the waiting edit in this run.
  market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
  pull_page({{"result", true},
             {"operations", Json::array({other_device(1, "client", "983", Json::object(), "delete"),
                                         other_device(2, "client", "984", Json::object(), "delete"),
                                         other_device(3, "client", "985", Json::object(), "delete"),
                                         other_device(4, "item", "62", Json::object(), "delete"),
                                         other_device(5, "item", "63", Json::object(), "delete")})}});
  Json report = app.ok("sync_now");

  EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM clients WHERE id={}", gone)), "0");
  EXPECT_EQ(one(fmt::format("SELECT archived_at IS NOT NULL FROM clients WHERE id={}", kept)), "1");
  EXPECT_EQ(one(fmt::format("SELECT contact_name, archived_at IS NULL FROM clients WHERE id={}", waiting)),
            "Yanis local|1");
  EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM items WHERE id={}", item)), "0");
  EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM items WHERE id={}", stocked)), "1");
  EXPECT_EQ(report["operationsReport"]["errors"],
            Json::array({"operations item 63 : Suppression produit : FOREIGN KEY constraint failed"}));
  Json listed = app.ok("list_sync_conflicts");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["localId"], waiting);
  // Nothing of the deletions is queued back to the server.
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE operation='delete' OR (status<>'sent' AND local_id<>" +
                std::to_string(waiting) + ")"),
            "0");

  app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});
  EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM clients WHERE id={}", waiting)), "0");
}

// A record deleted here, its deletion taken by the server: another desktop's operations the server
// took before that deletion come in the pulls before its echo, and none of them makes the record
// again here (it would come back in an older version than the one deleted); one taken after the
// deletion, which makes the record again on the server, makes it again here. When the server had
// nothing left to delete (another desktop's deletion came first), it logs no echo: that other
// deletion is where the operations after it begin.
TEST_F(SyncConvergence, AnOperationTakenBeforeADeletionFromHereDoesNotMakeTheRecordAgain) {
  struct Case {
    std::string type;
    std::string remote;
    std::string name;
    bool echoed;
  };
  const std::vector<Case> cases = {
      {"item", "62", "Jante", true},
      {"item", "64", "Roue", false},
      {"client", "983", "Farid", true},
      {"client", "987", "Karim", false},
  };
  int64_t at = 10;  // the server's positions go on from case to case
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.echoed ? "" : ", nothing left to delete on the server"));
    const bool item = c.type == "item";
    // The other desktop's versions before and after the deletion.
    const auto version = [&](int v) {
      const std::string name = fmt::format("{} v{}", c.name, v);
      return item ? Json{{"designation", name}, {"reference", "REF-" + c.name}, {"remoteVersion", v}}
                  : Json{{"remoteSource", "desktop"}, {"contactName", name}};
    };
    const std::string held =
        item ? fmt::format("SELECT group_concat(designation || ' v' || remote_version) FROM items WHERE reference='REF-{}'",
                           c.name)
             : fmt::format("SELECT group_concat(contact_name) FROM clients WHERE contact_name LIKE '{}%' AND "
                           "archived_at IS NULL",
                           c.name);
    const int64_t id = item ? synced_item(c.name, c.remote, 3) : synced_client(c.name, c.remote);
    exec_sql(app, "DELETE FROM sync_queue");
    // As the delete commands do, foreign keys on.
    exec_sql(app, fmt::format("PRAGMA foreign_keys=ON; DELETE FROM {} WHERE id={}", item ? "items" : "clients", id));
    push_replies([](const RecordedRequest& r) { return accept_all(r); });
    // The page ends before the deletion's echo.
    pull_page({{"result", true}, {"operations", Json::array({other_device(at, c.type, c.remote, version(2))})}});
    app.ok("sync_now");
    ASSERT_FALSE(pushes().empty());
    const Json deletion = pushes().back()["operations"][0];
    ASSERT_EQ(deletion["operation"], "delete");
    EXPECT_EQ(one(held), "NULL") << "made again from an operation older than its deletion";

    pull_page({{"result", true},
               {"operations", Json::array({c.echoed ? echo_of(deletion, at + 1, {{"device_id", "ce-poste"}})
                                                    : other_device(at + 1, c.type, c.remote, Json::object(), "delete"),
                                           other_device(at + 2, c.type, c.remote, version(4))})}});
    app.ok("sync_now");
    EXPECT_EQ(one(held), item ? c.name + " v4 v4" : c.name + " v4");
    at += 3;
  }
}

// A product deleted here (its deletion taken) whose earlier push another device sends again: another
// file of this one's lineage (one restored beside it from the same backup) still held that entry.
// The echo names a sync id this file sent. Taken after the deletion (its echo pulled before), the
// server holds the product again from that push: it is made again here, as another desktop's
// version would be. Taken before it (the deletion's echo still to come), it is passed over as
// superseded by the deletion.
TEST_F(SyncConvergence, AnEarlierPushSentAgainByAnotherDeviceAfterADeletionHereMakesTheProductAgain) {
  for (const bool after_the_deletion : {true, false}) {
    SCOPED_TRACE(after_the_deletion ? "taken after the deletion" : "taken before the deletion");
    const std::string remote = after_the_deletion ? "62" : "63";
    const std::string reference = after_the_deletion ? "REF-Jante" : "REF-Roue";
    const int64_t at = after_the_deletion ? 1 : 11;  // the server's positions go on
    const int64_t item = synced_item(after_the_deletion ? "Jante" : "Roue", remote, 1);
    exec_sql(app, fmt::format("UPDATE items SET designation='{}-v2' WHERE id={}", reference, item));
    // Refused this time: the entry's id is sent, the server holds none of it.
    market.on("POST", kPush, Reply::json(503, {{"result", false}}));
    EXPECT_FALSE(app.call("sync_now").contains("ok"));
    ASSERT_FALSE(pushes().empty());
    const Json earlier = pushes().back()["operations"][0];
    ASSERT_EQ(earlier["operation"], "upsert");
    exec_sql(app, fmt::format("PRAGMA foreign_keys=ON; DELETE FROM items WHERE id={}", item));
    push_replies([](const RecordedRequest& r) { return accept_all(r); });
    pull_page({{"result", true}, {"operations", Json::array()}});
    app.ok("sync_now");
    const Json deletion = pushes().back()["operations"][0];
    ASSERT_EQ(deletion["operation"], "delete");
    const Json deletion_echo = echo_of(deletion, after_the_deletion ? at : at + 1, {{"device_id", "ce-poste"}});
    const Json sent_again = echo_of(earlier, after_the_deletion ? at + 1 : at,
                                    {{"device_id", "poste-de-la-meme-sauvegarde"},
                                     {"remote_id", remote},
                                     {"payload", {{"designation", reference + "-v2"},
                                                  {"reference", reference},
                                                  {"remoteVersion", 3}}}});
    const std::string held =
        fmt::format("SELECT group_concat(designation || ' v' || remote_version) FROM items WHERE reference='{}'",
                    reference);
    pull_page({{"result", true}, {"operations", Json::array({after_the_deletion ? deletion_echo : sent_again})}});
    app.ok("sync_now");
    EXPECT_EQ(one(held), "NULL");
    pull_page({{"result", true}, {"operations", Json::array({after_the_deletion ? sent_again : deletion_echo})}});
    app.ok("sync_now");
    EXPECT_EQ(one(held), after_the_deletion ? reference + "-v2 v3" : "NULL");
    EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM remote_mappings WHERE entity_type='item' AND remote_id='{}'",
                              remote)),
              after_the_deletion ? "1" : "0");
  }
}

// A client deleted here, another desktop's version pulled before the deletion went (a conflict whose
// local side is the deletion); another file of this one's lineage (set up from a backup holding that
// deletion) sends it and the server takes it. Its echo pulled, "server" on the conflict leaves the
// client deleted (the server's state now), not made again from the recorded version.
TEST_F(SyncConvergence, TheServersSideOfAConflictIsTheDeletionFromHereItsEchoShowsTaken) {
  const int64_t c = synced_client("Walid", "990");
  // Deleted here, as the delete command does; its push goes unanswered.
  exec_sql(app, fmt::format("PRAGMA foreign_keys=ON; DELETE FROM clients WHERE id={}", c));
  const std::string deletion = one(fmt::format(
      "SELECT sync_id FROM sync_queue WHERE entity_type='client' AND local_id={} AND operation='delete'", c));
  ASSERT_EQ(deletion.size(), 32u) << deletion;
  meet_another_desktops_value(60, "990", "ailleurs");
  // The other file's push of that deletion comes back in the pull.
  pull_page({{"result", true},
             {"operations", Json::array({{{"server_id", 61},
                                          {"sync_id", deletion},
                                          {"device_id", "poste-de-la-meme-sauvegarde"},
                                          {"entity_type", "client"},
                                          {"entity_id", std::to_string(c)},
                                          {"operation", "delete"},
                                          {"remote_id", "990"},
                                          {"payload", Json::object()}}})}});
  app.ok("sync_now");
  Json listed = app.ok("list_sync_conflicts");
  if (!listed.empty()) app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "server"}});
  EXPECT_EQ(one("SELECT COUNT(*) FROM clients WHERE contact_name IN ('ailleurs', 'Walid')"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE entity_type='client' AND status<>'sent'"), "0");
}

// The deletion from here was taken by the server but its reply was lost; another desktop's edit,
// taken after it, made the record again there. Kept over that version (the user's "local", or
// the conflict settled by the deletion when the seller signs back in after another's visit), the
// deletion must go as a new operation: sent again under its first id, it is only answered with
// the acknowledgement of the deletion the server holds before that version, and the record stays.
TEST_F(SyncConvergence, ADeletionKeptOverAVersionTakenAfterItGoesAsANewOperation) {
  int64_t seller = 7;
  market.on_call("POST", kLogin, [&](const RecordedRequest&) {
    return Reply::json(200, {{"result", true},
                             {"access_token", fmt::format("tok-{}", seller)},
                             {"user", {{"id", seller}, {"name", seller == 7 ? "Ali" : "Bilal"}}},
                             {"shop", {{"id", seller * 10}, {"name", "Pièces"}}}});
  });
  market.on("GET", kSession, Reply::json(200, {{"result", true}}));
  auto sign_in = [&](int64_t as) {
    seller = as;
    app.ok("connect_miravex_seller", {{"email", as == 7 ? "ali@x.dz" : "bilal@x.dz"}, {"password", "pw"}});
  };
  sign_in(7);
  for (const auto& [type, visit] : std::vector<std::pair<std::string, bool>>{
           {"item", false}, {"client", false}, {"item", true}, {"client", true}}) {
    SCOPED_TRACE(type + (visit ? " visit" : " local"));
    exec_sql(app, "DELETE FROM items; DELETE FROM clients WHERE is_system=0; DELETE FROM sync_queue; "
                  "DELETE FROM sync_conflicts; DELETE FROM remote_mappings");
    const std::string remote = fmt::format("{}{}", type == "item" ? "70" : "991", visit ? 1 : 0);
    const int64_t id = type == "item" ? synced_item("Etrier", remote, 1) : synced_client("Karim", remote);
    exec_sql(app, fmt::format("PRAGMA foreign_keys=ON; DELETE FROM {} WHERE id={}",
                              type == "item" ? "items" : "clients", id));
    std::string first;
    market.on_call("POST", kPush, [&](const RecordedRequest& r) {
      first = operations_of(r)[0].value("sync_id", "");
      Reply reply = Reply::json(200, accept_all(r, {{"remote_id", remote}}));
      reply.body_stall = 20ms;  // the server took it, the desktop never learns
      return reply;
    });
    EXPECT_NE(app.error("sync_now"), "");
    ASSERT_EQ(first.size(), 32u) << first;

    market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
    const Json later = type == "item" ? Json{{"designation", "Etrier v2"}, {"remoteVersion", 2}}
                                      : Json{{"remoteSource", "desktop"}, {"contactName", "Karim ailleurs"}};
    const int64_t server_id = 71 + (type == "item" ? 0 : 1) + (visit ? 2 : 0);
    pull_page({{"result", true}, {"operations", Json::array({other_device(server_id, type, remote, later)})}});
    app.ok("sync_now");
    const Json listed = app.ok("list_sync_conflicts");
    ASSERT_EQ(listed.size(), 1u) << dump_json(listed);
    if (visit) {
      pull_page({{"result", true}, {"operations", Json::array()}});
      sign_in(8);
      app.ok("sync_now");
      sign_in(7);
      EXPECT_EQ(app.ok("list_sync_conflicts"), Json::array());
    } else {
      app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "local"}});
    }

    pull_page({{"result", true}, {"operations", Json::array()}});
    push_replies([](const RecordedRequest& r) { return accept_all(r); });
    app.ok("sync_now");
    Json deletions = Json::array();
    for (const Json& push : pushes())
      for (const Json& op : push["operations"])
        if (op.value("operation", "") == "delete" && op.value("entity_type", "") == type &&
            (op.value("remote_id", Json(nullptr)) == remote || op.value("remote_id", Json(nullptr)) == std::stoll(remote)))
          deletions.push_back(op);
    ASSERT_GE(deletions.size(), 2u) << dump_json(deletions);
    EXPECT_NE(deletions.back()["sync_id"], first) << "the deletion went again under the id the server answered";
    EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type='{}' AND status<>'sent'", type)),
              "0");
  }
}

// A record deleted here while another desktop's version of it was pulled (a conflict whose local
// side is the deletion); another file of this one's lineage sends that deletion, the server takes
// it, then a later edit makes the record again there, and the pull brings both in one page. The
// later version is past the deletion the server took: it makes the record again here and closes the
// conflict, as it would have pulled without one.
TEST_F(SyncConvergence, AVersionTakenAfterTheEchoOfAConflictedDeletionMakesTheRecordAgain) {
  for (const std::string type : {"item", "client"}) {
    SCOPED_TRACE(type);
    exec_sql(app, "DELETE FROM sync_conflicts; DELETE FROM sync_queue");
    const bool item = type == "item";
    const std::string remote = item ? "80" : "995";
    const auto version = [&](int v) {
      const std::string name = fmt::format("Disque v{}", v);
      return item ? Json{{"designation", name}, {"reference", "REF-Disque"}, {"remoteVersion", v}}
                  : Json{{"remoteSource", "desktop"}, {"contactName", name}};
    };
    const std::string held =
        item ? "SELECT group_concat(designation || ' v' || remote_version) FROM items WHERE reference='REF-Disque'"
             : "SELECT group_concat(contact_name) FROM clients WHERE contact_name LIKE 'Disque%' AND archived_at IS NULL";
    const int64_t id = item ? synced_item("Disque", remote, 3) : synced_client("Disque", remote);
    exec_sql(app, fmt::format("PRAGMA foreign_keys=ON; DELETE FROM {} WHERE id={}", item ? "items" : "clients", id));
    const std::string deletion = one(fmt::format(
        "SELECT sync_id FROM sync_queue WHERE entity_type='{}' AND local_id={} AND operation='delete'", type, id));
    ASSERT_EQ(deletion.size(), 32u) << deletion;
    const int64_t at = item ? 60 : 70;
    // The push goes unanswered while another desktop's version comes in.
    market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
    pull_page({{"result", true}, {"operations", Json::array({other_device(at, type, remote, version(5))})}});
    app.ok("sync_now");
    ASSERT_EQ(app.ok("list_sync_conflicts").size(), 1u);

    pull_page({{"result", true},
               {"operations", Json::array({{{"server_id", at + 1},
                                            {"sync_id", deletion},
                                            {"device_id", "poste-de-la-meme-sauvegarde"},
                                            {"entity_type", type},
                                            {"entity_id", std::to_string(id)},
                                            {"operation", "delete"},
                                            {"remote_id", remote},
                                            {"payload", Json::object()}},
                                           other_device(at + 2, type, remote, version(8))})}});
    app.ok("sync_now");
    EXPECT_EQ(app.ok("list_sync_conflicts"), Json::array());
    EXPECT_EQ(one(held), item ? "Disque v8 v8" : "Disque v8");
    EXPECT_EQ(one(fmt::format("SELECT COUNT(*) FROM sync_queue WHERE entity_type='{}' AND status<>'sent'", type)), "0");

    // Nothing of the deletion goes again over the version the server holds.
    pull_page({{"result", true}, {"operations", Json::array()}});
    push_replies([](const RecordedRequest& r) { return accept_all(r); });
    const size_t before = pushes().size();
    app.ok("sync_now");
    const std::vector<Json> sent = pushes();
    for (size_t i = before; i < sent.size(); ++i)
      for (const Json& op : sent[i]["operations"])
        EXPECT_NE(op.value("operation", ""), "delete") << dump_json(op);
    EXPECT_EQ(one(held), item ? "Disque v8 v8" : "Disque v8");
  }
}

TEST_F(SyncConvergence, AClientDeletedWhileItsUpsertIsInFlightSettlesAndItsDeletionNamesTheServerRecord) {
  const int64_t c = client("Mourad");
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    exec_sql(app, fmt::format("DELETE FROM clients WHERE id={}", c));
    return Reply::json(200, accept_all(r, {{"remote_id", 986}}));
  });
  app.ok("sync_now");
  push_replies([](const RecordedRequest& r) { return accept_all(r); });
  app.ok("sync_now");
  const Json sent = pushes().back()["operations"][0];
  EXPECT_EQ(sent["operation"], "delete");
  EXPECT_EQ(sent["remote_id"], "986");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue WHERE status<>'sent'"), "0");
}

}  // namespace
}  // namespace orv
