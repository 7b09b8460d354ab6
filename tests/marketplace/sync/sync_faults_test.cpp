// Runs against the test double where the network and the server misbehave: replies lost, edits
// made while a push is in flight, odd values and records the desktop cannot hold. Each run must
// keep every local change, never stop every later run, and never crash.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json_depth.h"
#include "marketplace/account/account.h"
#include "marketplace/account/seller_sync_data.h"
#include "marketplace/sync/sync_push.h"
#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Runs sync_now against a scripted HTTP double and then reads the local database to see what
// survived. A run pushes the waiting queue entries first and applies the pull page afterwards, so
// a test scripts both replies before each run, and a script stays in force until another one
// replaces it. The replies are built from the recorded push itself, because acknowledgements and
// echoes have to carry the sync_id the desktop chose. Tests that loop over several cases wipe the
// queue and the mappings between rounds, since both rounds share one database and one server id.
Json operations_of(const RecordedRequest& r) { return r.json().at("operations"); }

// Every operation of the push accepted, with `remote_id` when given.
Reply accept_all(const RecordedRequest& r, const Json& remote_id = nullptr) {
  Json accepted = Json::array();
  for (const Json& op : operations_of(r)) {
    Json ack{{"sync_id", op["sync_id"]}, {"status", "sent"}};
    // A null id leaves the key out of the acknowledgement altogether instead of sending a null.
    if (!remote_id.is_null()) ack["remote_id"] = remote_id;
    accepted.push_back(ack);
  }
  return Reply::json(200, {{"result", true}, {"accepted", accepted}});
}

// The reply is on its way when the connection breaks: the server holds the operations, the
// desktop never learns it.
Reply lost(Reply reply) {
  // The handler has already run when the body stalls, so a test can capture the operations in it
  // although the run itself ends in an error.
  reply.body_stall = 20ms;
  return reply;
}

// An operation of the pull as the server echoes a pushed one.
Json echo_of(const Json& pushed, int64_t server_id, const Json& remote_id) {
  // The copy keeps the sync_id and the payload as they were pushed, so an echo carries the older
  // content even when the local row has changed since.
  Json op = pushed;
  op["server_id"] = server_id;
  op["remote_id"] = remote_id;
  return op;
}

// The depth counts the innermost empty array too: 3 gives [[[]]].
std::string nested_arrays(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

class SyncFaults : public SyncFixture {
 protected:
  void SetUp() override {
    SyncFixture::SetUp();
    // Pages that carry operations with a server_id lead to an acknowledgement request, so a reply
    // to it is scripted for the whole fixture.
    market.on("POST", kAck, Reply::json(200, {{"result", true}}));
  }
  std::vector<std::string> rows(const std::string& sql) { return queue_sql_rows(app, sql); }
  // Returns the single row, its columns joined by '|'. Any other count comes back as text such as
  // "<0 rows>", so a failed comparison shows how many rows there were.
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.size() == 1 ? r[0] : "<" + std::to_string(r.size()) + " rows>";
  }
  // A plain INSERT is enough to queue a push: the first test finds one operation after it. The
  // name is pasted into the SQL, so it must hold no single quote.
  int64_t item(const std::string& name) {
    exec_sql(app, "INSERT INTO items(designation, reference) VALUES('" + name + "', 'REF-" + name + "')");
    return std::stoll(one("SELECT MAX(id) FROM items"));
  }
  void pull_page(const Json& page) { market.on("GET", kPull, Reply::json(200, page)); }
};

// The first run sends "Filtre" and loses the reply, the user then renames the product, and the
// second run pulls the first operation back. Applying that echo would put "Filtre" over the newer
// name.
TEST_F(SyncFaults, TheEchoOfAPushWhoseReplyWasLostLeavesTheLaterEditOfAProduct) {
  const int64_t id = item("Filtre");
  Json first_push;
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    first_push = operations_of(r);
    return lost(accept_all(r, 55));
  });
  pull_page({{"result", true}});
  EXPECT_NE(app.error("sync_now"), "");

  exec_sql(app, fmt::format("UPDATE items SET designation='Filtre à huile' WHERE id={}", id));
  // This push is accepted before the pull is applied, so no pending entry protects the product any
  // more when the old echo arrives. The echo has to be recognised as the desktop's own.
  market.on_call("POST", kPush, [&](const RecordedRequest& r) { return accept_all(r, 55); });
  // The next line indexes first_push[0], so the test must stop here if nothing was captured.
  ASSERT_EQ(first_push.size(), 1u);
  pull_page({{"result", true}, {"operations", Json::array({echo_of(first_push[0], 1, "55")})}, {"next_id", 1}});
  Json report = app.ok("sync_now");

  EXPECT_EQ(report["operationsReport"]["skipped"], 1);
  // One row with the original id also shows that remote id 55 did not create a second product.
  EXPECT_EQ(rows("SELECT id, designation FROM items"),
            (std::vector<std::string>{fmt::format("{}|Filtre à huile", id)}));
  EXPECT_EQ(rows("SELECT status FROM sync_queue ORDER BY id"), (std::vector<std::string>{"sent"}));
}

// The echo comes once without a remote id and once with the id of the acknowledgement, as text
// where the acknowledgement had a number. Neither form may overwrite the client or duplicate it.
TEST_F(SyncFaults, AClientEditedWhilePushedKeepsItsEditWhateverFormTheEchoTakes) {
  for (const Json& echoed_remote : {Json(nullptr), Json("981")}) {
    // Clears the deletion that the end of the previous round queued, so the status checks see this
    // round's entry only.
    exec_sql(app, "DELETE FROM sync_queue");
    const int64_t c = client("Amina");
    Json pushed;
    market.on_call("POST", kPush, [&](const RecordedRequest& r) {
      // The edit below lands after the request was built and before its reply is read. The
      // acknowledgement therefore covers "Amina" only, and marking the entry as sent would lose
      // "Amina B.".
      pushed = operations_of(r);
      // The user saves the client again while the request is on its way.
      exec_sql(app, fmt::format("UPDATE clients SET contact_name='Amina B.' WHERE id={}", c));
      return accept_all(r, 981);
    });
    pull_page({{"result", true}, {"operations", Json::array()}});
    // The page is built when the pull arrives, because pushed is still null at this point and is
    // filled by the push earlier in the same run.
    market.on_call("GET", kPull, [&](const RecordedRequest&) {
      return Reply::json(200, {{"result", true}, {"operations", Json::array({echo_of(pushed[0], 7, echoed_remote)})}});
    });
    app.ok("sync_now");
    EXPECT_EQ(one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)), "Amina B.") << echoed_remote;
    // An echo without a remote id could be taken for an unknown client; a count of 2 would mean
    // that it was inserted as one.
    EXPECT_EQ(one("SELECT COUNT(*) FROM clients WHERE contact_name LIKE 'Amina%'"), "1") << echoed_remote;
    EXPECT_EQ(rows(fmt::format("SELECT status FROM sync_queue WHERE local_id={} ORDER BY id", c)),
              (std::vector<std::string>{"pending"}))
        << echoed_remote;

    // The waiting edit goes at the next run, and the runs keep going.
    market.on_call("POST", kPush, [&](const RecordedRequest& r) { return accept_all(r, 981); });
    // The new push handler does not touch pushed, so the pull keeps serving the old echo with
    // "Amina" in this run and in the next one.
    app.ok("sync_now");
    EXPECT_EQ(pushes().back()["operations"][0]["payload"]["contactName"], "Amina B.");
    app.ok("sync_now");
    exec_sql(app, fmt::format("DELETE FROM clients WHERE id={}", c));
    // The next round is given 981 again for another client, so the identity and the mapping of
    // this one must go first.
    exec_sql(app, "DELETE FROM client_remote_identities; DELETE FROM remote_mappings");
  }
}

// A deletion has to settle like an edit: the entry ends as sent and the mapping goes, otherwise
// later runs would keep pushing it or keep a link to a client that no longer exists.
TEST_F(SyncFaults, AnAcknowledgedClientDeletionSettlesAndTheRunsGoOn) {
  const int64_t c = client("Karim");
  market.on_call("POST", kPush, [&](const RecordedRequest& r) { return accept_all(r, 981); });
  pull_page({{"result", true}});
  app.ok("sync_now");
  exec_sql(app, fmt::format("DELETE FROM clients WHERE id={}", c));
  ASSERT_EQ(one("SELECT operation || '|' || status FROM sync_queue ORDER BY id DESC LIMIT 1"), "delete|pending");

  app.ok("sync_now");
  EXPECT_EQ(rows("SELECT DISTINCT status FROM sync_queue"), (std::vector<std::string>{"sent"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM remote_mappings WHERE entity_type='client'"), "0");
  // Counting from here shows that the idle run makes one request. There is no acknowledgement
  // either, as the page holds no operations.
  const size_t before = market.request_count();
  app.ok("sync_now");
  ASSERT_EQ(market.request_count(), before + 1);  // a pull, nothing pushed again
  EXPECT_EQ(market.requests().back().path, kPull);
}

TEST_F(SyncFaults, OnlyAShortPrintableCatalogueVersionIsKeptAndASellerChangeClearsIt) {
  // Returns what is stored after the run and not what the page sent, so a refused version shows up
  // as the earlier value still in place.
  const auto version_after = [&](const Json& version) {
    pull_page({{"result", true}, {"part_catalog_v2", {{"version", version}, {"items", Json::array()}}}});
    app.ok("sync_now");
    return link_key(app, "part_catalog_version");
  };
  EXPECT_EQ(version_after("2026.12"), "2026.12");
  EXPECT_EQ(version_after(std::string(70000, 'v')), "2026.12");
  // The limit lies between this case and the 128 characters accepted below: 129 is one too many.
  EXPECT_EQ(version_after(std::string(129, 'v')), "2026.12");
  // A line break is refused, and so is the non-ASCII letter of the next case, although both texts
  // are short.
  EXPECT_EQ(version_after("2026\n13"), "2026.12");
  EXPECT_EQ(version_after("2026.é"), "2026.12");
  EXPECT_EQ(version_after(std::string(128, 'v')), std::string(128, 'v'));
  // A further run is needed because the pull that brought the 128 characters was itself sent with
  // the older "2026.12".
  app.ok("sync_now");
  EXPECT_NE(market.requests().back().raw_query.find("catalog_version=" + std::string(128, 'v')), std::string::npos);

  set_link_key(app, "seller_id", "12");
  set_link_key(app, "last_applied_server_id", "40");
  // With 12 stored and 12 passed nothing is cleared. The call with 13 below drops the version and
  // sets both cursors to 0, so the new seller's data is pulled from the start.
  ASSERT_TRUE(take_sync_data_of_seller(*app.state().db, std::string("12"), 12));
  EXPECT_EQ(link_key(app, "part_catalog_version"), std::string(128, 'v'));
  ASSERT_TRUE(take_sync_data_of_seller(*app.state().db, std::string("12"), 13));
  EXPECT_EQ(link_key(app, "part_catalog_version"), "");
  EXPECT_EQ(link_key(app, "last_server_id"), "0");
  EXPECT_EQ(link_key(app, "last_applied_server_id"), "0");
}

// A product conflict outlives any number of runs and is closed only by resolve_sync_conflict, even
// when the stored server side could be applied as it is.
TEST_F(SyncFaults, AProductConflictStaysOpenForTheUserWhateverItsServerSide) {
  const int64_t id = item("Disque");
  exec_sql(app,
           fmt::format("INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', {}, '55')", id));
  // This server side has no product in it, which makes it the unusable case. The UPDATE further
  // down swaps in a usable one.
  Json server_side = {{"note", "refusé"}};
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    Json conflicts = Json::array();
    for (const Json& op : operations_of(r)) {
      Json c = server_side;
      c["sync_id"] = op["sync_id"];
      conflicts.push_back(c);
    }
    return Reply::json(200, {{"result", true}, {"conflicts", conflicts}});
  });
  pull_page({{"result", true}});
  app.ok("sync_now");
  ASSERT_EQ(one("SELECT status FROM sync_queue"), "conflict");

  // Neither a server side that is no product nor a usable one is decided by a run: the user does.
  app.ok("sync_now");
  EXPECT_EQ(one("SELECT status FROM sync_queue"), "conflict");
  EXPECT_EQ(one("SELECT status FROM sync_conflicts"), "open");
  exec_sql(app,
           R"(UPDATE sync_conflicts SET server_json='{"server":{"id":55,"name":"Disque ventilé","unit_price":900}}')");
  app.ok("sync_now");
  EXPECT_EQ(one("SELECT status FROM sync_queue"), "conflict");
  EXPECT_EQ(one("SELECT status FROM sync_conflicts"), "open");
  // The local name is still there after three runs, so the usable server side was not applied on
  // the quiet.
  EXPECT_EQ(one(fmt::format("SELECT designation FROM items WHERE id={}", id)), "Disque");

  // Choosing "server" writes the stored name and price to the local product, closes the conflict
  // and removes its queue entry.
  app.ok("resolve_sync_conflict", {{"id", app.ok("list_sync_conflicts")[0]["id"]}, {"resolution", "server"}});
  EXPECT_EQ(one(fmt::format("SELECT designation, unit_price_ht FROM items WHERE id={}", id)),
            "Disque ventilé|900.000000");
  EXPECT_EQ(one("SELECT status, resolved_at IS NOT NULL FROM sync_conflicts"), "server|1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM sync_queue"), "0");  // applying it queued nothing
}

// The identity key joins source and id with a colon, giving "shop:web:77". Cutting it at the first
// colon would yield "shop" and "web:77", so the last part alone is the id.
TEST_F(SyncFaults, ACustomerWhoseSourceHoldsAColonIsMappedOnceAndTheRunsGoOn) {
  pull_page({{"result", true},
             {"customers", Json::array({{{"remote_id", "77"}, {"remote_source", "shop:web"}, {"name", "Yacine"}}})}});
  app.ok("sync_now");
  // The same customer arrives a second time and must find its first mapping instead of adding
  // another.
  app.ok("sync_now");
  EXPECT_EQ(rows("SELECT source, remote_id, identity_key FROM client_remote_identities"),
            (std::vector<std::string>{"shop:web|77|shop:web:77"}));
  EXPECT_EQ(one("SELECT remote_id FROM remote_mappings WHERE entity_type='client'"), "shop:web:77");
}

// One order that cannot be stored must not take the rest of the page with it: order 901 and
// invoice 6 are still written.
TEST_F(SyncFaults, AnOrderWithAnAmountThatOverflowsIsSkippedAndReported) {
  // 1e308 × 10 overflows to an infinity.
  market.on("GET", kPull, Reply::raw(200, R"({"result": true, "next_id": 10,
    "orders": [{"id": 900, "details": [{"id": 1, "name": "Filtre", "quantity": 1e308, "unit_price": 10}]},
               {"id": 901, "details": [{"id": 1, "name": "Filtre", "quantity": 2, "unit_price": 10}]}],
    "desktop_invoices": [{"id": 6, "total": 30}]})"));
  Json report = app.ok("sync_now");
  EXPECT_EQ(report["recordsReport"]["errors"], Json::array({"orders 900 : Montant non fini reçu du serveur"}));
  EXPECT_EQ(rows("SELECT remote_id FROM marketplace_orders"), (std::vector<std::string>{"901"}));
  EXPECT_EQ(rows("SELECT remote_id FROM marketplace_invoices"), (std::vector<std::string>{"6"}));
  // SUM is NULL when there is no total to add, so this needs at least one document with a stored
  // amount.
  EXPECT_EQ(one("SELECT SUM(total_ttc) IS NOT NULL FROM documents"), "1");
  // The cursor passes the skipped order too; if it stayed, the following runs would meet the same
  // page again.
  EXPECT_EQ(link_key(app, "last_server_id"), "10");
}

// Receipt 6 names purchase order 77, which does not exist here, and product 601 repeats the SKU-1
// of product 600. Both are reported by key while their neighbours are stored.
TEST_F(SyncFaults, RecordsTheDesktopCannotHoldAreSkippedWithTheirKeyAndTheCursorMoves) {
  const Json page = {
      {"result", true},
      {"records",
       Json::array({{{"entity_type", "purchase_receipt"}, {"entity_id", "6"}, {"payload", {{"purchaseOrderId", "77"}}}},
                    {{"entity_type", "supplier"}, {"entity_id", "3"}, {"payload", {{"companyName", "Sahel"}}}}})},
      {"catalog", Json::array({{{"id", 600}, {"name", "A"}, {"marketplace", {{"variants", {{{"sku", "SKU-1"}}}}}}},
                               {{"id", 601}, {"name", "B"}, {"marketplace", {{"variants", {{{"sku", "SKU-1"}}}}}}},
                               {{"id", 602}, {"name", "C"}}})},
      {"customers", Json::array({{{"remote_id", "5"}, {"name", "Lina"}}})},
      {"next_id", 40}};
  pull_page(page);
  Json report = app.ok("sync_now");
  EXPECT_EQ(report["recordsReport"]["errors"],
            Json::array({"records purchase_receipt 6 : FOREIGN KEY constraint failed"}));
  // The message is indexed below, so the count is asserted first.
  ASSERT_EQ(report["importReport"]["errors"].size(), 1u);
  EXPECT_TRUE(report["importReport"]["errors"][0].get<std::string>().starts_with("Produit 601 : "))
      << report["importReport"]["errors"];
  // Products 600 and 602 go in. 602 comes after the failing one, so the failure did not end the
  // list.
  EXPECT_EQ(report["importReport"]["inserted"], 2);
  EXPECT_EQ(one("SELECT company_name FROM suppliers WHERE id=3"), "Sahel");
  EXPECT_EQ(rows("SELECT designation FROM items ORDER BY id"), (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(one("SELECT COUNT(*) FROM clients WHERE contact_name='Lina'"), "1");
  EXPECT_EQ(link_key(app, "last_server_id"), "40");
}

// The server reuses the slug of category 1 for category 2. The older row gives way by adding its
// own remote id, "freinage-1", and the new one gets the slug the server sent.
TEST_F(SyncFaults, ACategorySlugTheServerGaveToANewCategoryMovesTheStaleHolderAside) {
  const auto catalogue = [](int64_t id, const std::string& slug) {
    return Json{{"result", true},
                {"part_catalog_v2",
                 {{"version", "v" + std::to_string(id)},
                  {"categories", Json::array({{{"id", id}, {"slug", slug}, {"name_fr", "Freinage"}}})},
                  {"items", Json::array()}}}};
  };
  pull_page(catalogue(1, "freinage"));
  app.ok("sync_now");
  pull_page(catalogue(2, "freinage"));
  app.ok("sync_now");
  EXPECT_EQ(rows("SELECT remote_id, slug FROM part_catalog_categories ORDER BY remote_id"),
            (std::vector<std::string>{"1|freinage-1", "2|freinage"}));
  // The version is that of the second catalogue, so the clash did not stop it from being taken
  // over.
  EXPECT_EQ(link_key(app, "part_catalog_version"), "v2");
}

// The same foreign edit can reach the desktop as a customer, a record or an operation. Each way
// must open a conflict that shows both sides and leave the local edit waiting.
TEST_F(SyncFaults, AnotherDevicesEditOfAClientWithAWaitingEditBecomesAConflictWhateverKeyBringsIt) {
  const Json other_device{{"remoteSource", "desktop"}, {"contactName", "Samir ailleurs"}};
  const std::pair<const char*, Json> pages[] = {
      {"customers", Json::array({{{"remote_id", "981"}, {"remote_source", "desktop"}, {"name", "Samir ailleurs"}}})},
      {"records", Json::array({{{"entity_type", "client"}, {"entity_id", "981"}, {"payload", other_device}}})},
      {"operations", Json::array({{{"sync_id", "autre-poste-1"},
                                   {"server_id", 3},
                                   {"entity_type", "client"},
                                   {"operation", "upsert"},
                                   {"remote_id", "981"},
                                   {"payload", other_device}}})},
  };
  for (const auto& [key, value] : pages) {
    const int64_t c = client("Samir");
    // The first run ties the client to 981, the id under which the other device's version arrives
    // later.
    market.on_call("POST", kPush, [&](const RecordedRequest& r) { return accept_all(r, 981); });
    pull_page({{"result", true}});
    app.ok("sync_now");
    app.ok("update_client", {{"id", c}, {"input", {{"contactName", "Samir local"}}}});

    // The server does not take the waiting edit in this run, and the pull brings the other
    // device's version of the same client.
    market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
    pull_page({{"result", true}, {key, value}});
    app.ok("sync_now");

    EXPECT_EQ(one(fmt::format("SELECT contact_name FROM clients WHERE id={}", c)), "Samir local") << key;
    // The entry of the first push may remain as sent, so it is filtered out; what is left is the
    // one waiting edit.
    EXPECT_EQ(rows(fmt::format("SELECT status FROM sync_queue WHERE local_id={} AND status<>'sent'", c)),
              (std::vector<std::string>{"pending"}))
        << key;
    Json listed = app.ok("list_sync_conflicts");
    ASSERT_EQ(listed.size(), 1u) << key;
    EXPECT_EQ(listed[0]["entityType"], "client") << key;
    EXPECT_EQ(listed[0]["localId"], c) << key;
    // Both sides are listed as text and not as objects, hence the search for the name inside a
    // string.
    EXPECT_NE(listed[0]["local"].get<std::string>().find("Samir local"), std::string::npos) << key;
    EXPECT_NE(listed[0]["server"].get<std::string>().find("Samir ailleurs"), std::string::npos) << key;

    // The user keeps the local side: the edit goes at the next run.
    app.ok("resolve_sync_conflict", {{"id", listed[0]["id"]}, {"resolution", "local"}});
    market.on_call("POST", kPush, [&](const RecordedRequest& r) { return accept_all(r, 981); });
    pull_page({{"result", true}});
    app.ok("sync_now");
    EXPECT_EQ(pushes().back()["operations"][0]["payload"]["contactName"], "Samir local") << key;
    EXPECT_EQ(app.ok("list_sync_conflicts").size(), 0u) << key;

    // The client goes before the queue is emptied, because deleting it queues an entry of its own.
    exec_sql(app, fmt::format("DELETE FROM clients WHERE id={}", c));
    exec_sql(app,
             "DELETE FROM sync_queue; DELETE FROM sync_conflicts; DELETE FROM client_remote_identities; DELETE FROM "
             "remote_mappings");
  }
}

// The limit is checked on the parser first, then through a run, where a push and a pull reply past
// it must each end in an ordinary error.
TEST_F(SyncFaults, RepliesNestedPastTheLimitAreRefusedAsUnreadable) {
  EXPECT_TRUE(parse_json(nested_arrays(kJsonNestingLimit)));
  auto deep = parse_json(nested_arrays(kJsonNestingLimit + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "invalid JSON: nesting deeper than 512 levels");
  // Brackets inside a string are no nesting: 600 of them exceed 512 and the text still passes.
  EXPECT_TRUE(json_nesting_within_limit("[\"" + std::string(600, '[') + "\"]"));

  const std::string body = R"({"result":true,"x":)" + nested_arrays(50000) + "}";
  market.on("GET", kPull, Reply::raw(200, body));
  EXPECT_EQ(app.error("sync_now"), "Synchronisation pull impossible : la réponse du serveur n'a pas pu être lue.");
  // The waiting client gives the next run something to push. The push comes first, so its error is
  // the one reported although the pull script is just as deep.
  client("Nabil");
  market.on("POST", kPush, Reply::raw(200, body));
  EXPECT_EQ(app.error("sync_now"), "Synchronisation push impossible : la réponse du serveur n'a pas pu être lue.");
  EXPECT_EQ(one("SELECT status FROM sync_queue"), "pending");
}

}  // namespace
}  // namespace orv
