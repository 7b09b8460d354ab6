// Pulled server operations: what is acknowledged, what is passed over, and how client and item
// operations reach the client and product tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "marketplace/sync/pulled_operations.h"
#include "marketplace/sync/pulled_test_util.h"

namespace orv {
namespace {

using ::testing::ElementsAre;

class PulledOperationsTest : public test::PulledTest {
 protected:
  Result<PullOperationsReport> apply(const Json& operations) {
    return on_conn([&](db::Connection& c) { return apply_pulled_operations(c, operations); });
  }
  std::string apply_ok(const Json& operations) {
    auto r = apply(operations);
    EXPECT_TRUE(r) << r.error();
    return r ? dump_json(Codec<PullOperationsReport>::encode(*r)) : std::string();
  }
  int64_t item_of(std::string_view remote_id) {
    return count(
        fmt::format("SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id='{}'", remote_id));
  }
};

TEST_F(PulledOperationsTest, AValueThatIsNoListGivesTheEmptyReport) {
  for (const Json& v : {Json(nullptr), Json::object({{"server_id", 1}}), Json("x")}) {
    EXPECT_EQ(apply_ok(v), R"({"received":0,"processed":0,"skipped":0,"server_ids":[],"errors":[]})");
  }
}

TEST_F(PulledOperationsTest, APageIsCountedAcknowledgedAndAppliedClientsFirst) {
  sql("INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) "
      "VALUES('item', 1, 'upsert', 'x', 'sent', 'deja-pousse')");
  const Json page = Json::array({
      {{"server_id", 1}, {"sync_id", "deja-pousse"}, {"entity_type", "item"}, {"payload", {{"id", 5}}}},
      {{"server_id", 2},
       {"sync_id", ""},
       {"entity_type", "item"},
       {"remote_id", "301"},
       {"payload", {{"designation", "Filtre à huile"}, {"unitPriceHt", 850}, {"id", 999}}},
       {"updated_at", "2024-06-01 08:00:00"}},
      {{"server_id", "3"}, {"entity_type", "client"}, {"remote_id", "17"}, {"payload", {{"companyName", "SARL Tell"}}}},
      {{"server_id", 4}, {"entity_type", "item"}, {"operation", "delete"}, {"remote_id", "302"}},
      {{"server_id", 5}, {"entity_type", "client"}, {"operation", "delete"}, {"remote_id", "18"}},
      {{"server_id", 6}, {"entity_type", "supplier"}, {"payload", Json::object()}},
      {{"entity_type", "item"}, {"payload", {{"id", 77}}}, {"operation", 12}},
      {{"server_id", 8}, {"entity_type", "item"}, {"payload", {{"name", "sans identifiant"}}}},
      {{"server_id", 9}, {"entity_type", "item"}, {"remote_id", "abc"}},
      {{"server_id", 10}, {"entity_type", "item"}, {"entity_id", ""}},
      {{"server_id", 11}, {"entity_type", "client"}, {"entity_id", "19"}, {"payload", {{"contactName", "Samir"}}}},
      {{"server_id", 12}},
  });
  EXPECT_EQ(apply_ok(page),
            R"({"received":12,"processed":4,"skipped":5,"server_ids":[1,2,3,4,5,6,8,9,10,11,12],)"
            R"("errors":["Opération produit sans identifiant distant","Opération produit sans identifiant distant",)"
            R"("Opération produit sans identifiant distant"]})");
  // The two client operations became clients through the customer merge.
  EXPECT_THAT(rows("SELECT contact_name, identity_key FROM clients WHERE is_system=0 ORDER BY id"),
              ElementsAre("SARL Tell|marketplace:17", "Samir|marketplace:19"));
  // The products: the server identifier wins over the payload's id; the time stamp is the
  // operation's; a payload id given as an integer is the identifier when nothing else is.
  EXPECT_EQ(text(fmt::format("SELECT designation||'|'||unit_price_ht||'|'||remote_updated_at FROM items WHERE id={}",
                             item_of("301"))),
            "Filtre à huile|850.0|2024-06-01 08:00:00");
  EXPECT_EQ(text(fmt::format("SELECT designation FROM items WHERE id={}", item_of("77"))), "Produit");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM remote_mappings WHERE entity_type='item' AND remote_id IN ('0','5','999')"), 0);
}

TEST_F(PulledOperationsTest, AnItemOperationClearsTheProductsMarketplaceDataAndVehicles) {
  sql("INSERT INTO items(id, designation, published, marketplace_json, vehicle_model, year_from, tax_rate) "
      "VALUES(40, 'Local', 1, '{\"a\":1}', 'Clio', 2010, 19);"
      "INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', 40, '400');"
      "INSERT INTO item_vehicle_compatibilities(item_id, remote_id) VALUES(40, '1');"
      "DELETE FROM sync_queue");
  EXPECT_EQ(apply_ok(Json::array({{{"server_id", 1},
                                   {"entity_type", "item"},
                                   {"entity_id", "+400"},
                                   {"payload",
                                    {{"reference", "REF"},
                                     {"slug", "ignoré"},
                                     {"name", "Second"},
                                     {"purchaseCost", nullptr},
                                     {"minQty", 3}}}}})),
            R"({"received":1,"processed":1,"skipped":0,"server_ids":[1],"errors":[]})");
  EXPECT_EQ(
      text("SELECT reference||'|'||designation||'|'||published||'|'||marketplace_json||'|'||"
           "COALESCE(vehicle_model,'-')||COALESCE(year_from,'-')||'|'||min_qty||'|'||purchase_cost||'|'||tax_rate "
           "FROM items WHERE id=40"),
      "REF|Second|0|{}|--|3.0|0.0|19.0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_vehicle_compatibilities"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type='item'"), 0);
}

TEST_F(PulledOperationsTest, AProductDeletedHereIsAConflictAndTheClientsStay) {
  // A mapped product deleted here, its deletion still waiting: that product becomes a conflict
  // with the deletion, and the rest of the list is applied.
  sql("INSERT INTO items(id, designation) VALUES(40, 'Local');"
      "INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', 40, '400');"
      "DELETE FROM items WHERE id=40");
  auto r = apply(Json::array({{{"server_id", 1}, {"entity_type", "item"}, {"remote_id", "400"}},
                              {{"server_id", 2}, {"entity_type", "client"}, {"remote_id", "17"}}}));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->errors, std::vector<std::string>{});
  EXPECT_EQ(text("SELECT local_id || ' ' || local_json FROM sync_conflicts WHERE status='open'"),
            R"(40 {"operation":"delete"})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM client_remote_identities WHERE identity_key='marketplace:17'"), 1);
}

// The echo of a push this desktop made for a product it has since deleted, while another product
// of here holds the server's id again (pulled back from an older version): the server's version
// is what that product must end with, not passed over as an echo of nothing.
TEST_F(PulledOperationsTest, AnEchoForAProductDeletedHereReachesTheProductThatNowHoldsItsId) {
  sql("INSERT INTO items(id, designation) VALUES(41, 'Autre poste v4');"
      "INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', 41, '400');"
      "INSERT INTO sync_sent_ids(sync_id, entity_type, local_id) VALUES('pousse-ici', 'item', 40);"
      "DELETE FROM sync_queue");
  EXPECT_EQ(apply_ok(Json::array({{{"server_id", 1},
                                   {"sync_id", "pousse-ici"},
                                   {"entity_type", "item"},
                                   {"entity_id", "+400"},
                                   {"payload", {{"name", "Version du serveur"}, {"remoteVersion", 5}}}}})),
            R"({"received":1,"processed":1,"skipped":0,"server_ids":[1],"errors":[]})");
  EXPECT_EQ(text("SELECT designation FROM items WHERE id=41"), "Version du serveur");
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type='item'"), 0);
}

// A push this desktop once sent and then superseded (the user edited again, and the later push was
// taken) can still come back later in the server's order, taken from another desktop that holds
// the same entry (one set up from this desktop's backup). Once the echo of the later push has been
// pulled, that operation is newer than anything of here and is applied; while the later push's
// echo is still to come, the operation precedes it and is passed over, and so is a repeat of it
// from this very device.
TEST_F(PulledOperationsTest, AnOlderOwnPushTakenFromAnotherDesktopIsAppliedOnceTheLaterPushIsEchoed) {
  struct Case {
    const char* what;
    bool later_echoed;
    const char* sender;
    const char* expected;
  };
  for (const Case& c : {Case{"from another device, the later push echoed", true, "poste-restaure", "Nom repris"},
                        Case{"from another device, the later push still to be echoed", false, "poste-restaure",
                             "Nom actuel"},
                        Case{"from this device, the later push echoed", true, "ce-poste", "Nom actuel"}}) {
    SCOPED_TRACE(c.what);
    const bool later_echoed = c.later_echoed;
    sql("DELETE FROM sync_sent_ids; DELETE FROM client_remote_identities; DELETE FROM remote_mappings; "
        "DELETE FROM clients WHERE is_system=0;"
        "INSERT INTO clients(id, contact_name, remote_id, remote_source, identity_key) "
        "VALUES(1, 'Nom actuel', '5002', 'desktop', 'desktop:5002');"
        "INSERT INTO client_remote_identities(source, remote_id, client_id, identity_key) "
        "VALUES('desktop', '5002', 1, 'desktop:5002');"
        "DELETE FROM sync_queue;"
        "INSERT INTO sync_state(key, value) VALUES('device_id', 'ce-poste') ON CONFLICT(key) DO UPDATE SET "
        "value=excluded.value;"
        "INSERT INTO sync_queue(id, entity_type, local_id, operation, updated_at, status, sync_id) "
        "VALUES(7, 'client', 1, 'upsert', 'x', 'sent', 'poussee-ensuite');"
        "INSERT INTO sync_sent_ids(sync_id, entity_type, local_id, queue_id) VALUES('remplacee', 'client', 1, 7);");
    sql(fmt::format("INSERT INTO sync_sent_ids(sync_id, entity_type, local_id, queue_id, awaiting_echo, echo_pulled) "
                    "VALUES('poussee-ensuite', 'client', 1, 7, {}, {})",
                    later_echoed ? 0 : 1, later_echoed ? 1 : 0));
    apply_ok(Json::array({{{"server_id", 62},
                           {"sync_id", "remplacee"},
                           {"device_id", c.sender},
                           {"entity_type", "client"},
                           {"entity_id", "1"},
                           {"remote_id", "5002"},
                           {"payload", {{"contactName", "Nom repris"}, {"remoteSource", "desktop"}}}}}));
    EXPECT_EQ(text("SELECT contact_name FROM clients WHERE id=1"), c.expected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM clients WHERE remote_id='5002'"), 1);
  }
}

// A waiting product entry whose echo comes in one page with another desktop's later version of the
// product (a restored file's entry that the replaced file sent, or a deletion whose
// acknowledgement was lost): the server took the entry before that version, so the version is
// what the desktop ends with (a product deleted here is made again from it), and the entry is not
// sent again over it.
TEST_F(PulledOperationsTest, AnotherDesktopsLaterVersionPulledWithTheEchoOfAWaitingEntryIsApplied) {
  for (const char* operation : {"upsert", "delete"}) {
    SCOPED_TRACE(operation);
    const bool deleted = std::string_view(operation) == "delete";
    sql("DELETE FROM sync_state WHERE key='last_applied_server_id'; DELETE FROM sync_sent_ids;"
        "DELETE FROM remote_mappings; DELETE FROM sync_conflicts; DELETE FROM items;"
        "INSERT INTO items(id, designation, tax_rate, remote_version) VALUES(20, 'Filtre', 19, 1);"
        "INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', 20, '500');"
        "DELETE FROM sync_queue;");
    if (deleted) sql("DELETE FROM items WHERE id=20; DELETE FROM sync_queue;");
    sql(fmt::format("INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) "
                    "VALUES('item', 20, '{}', 'x', 'pending', 'entree-attente')",
                    operation));
    Json echo = {{"server_id", 1}, {"sync_id", "entree-attente"}, {"entity_type", "item"}, {"remote_id", "500"}};
    if (deleted) {
      echo["operation"] = "delete";
    } else {
      echo["payload"] = {{"designation", "Filtre"}, {"remoteVersion", 2}};
    }
    const std::string report = apply_ok(Json::array({echo,
                          {{"server_id", 2},
                           {"sync_id", "autre-poste"},
                           {"entity_type", "item"},
                           {"remote_id", "500"},
                           {"payload", {{"designation", "Filtre refait"}, {"remoteVersion", 3}}}}}));
    EXPECT_EQ(rows("SELECT i.designation, i.remote_version FROM items i JOIN remote_mappings m ON m.local_id=i.id "
                   "AND m.entity_type='item' WHERE m.remote_id='500'"),
              std::vector<std::string>{"Filtre refait|3"}) << report;
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_conflicts WHERE status='open'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_queue WHERE entity_type='item' AND status IN ('pending','failed')"), 0);
  }
}

// The echo of this desktop's push of a record whose row is gone: deleted as the server's deletion
// (a conflict with it answered "server" while the push's reply was lost, so nothing of the record
// waits any more), the push came after that deletion in the server's order and the server holds the
// record again, which comes back here; deleted here by the user (its deletion queued), or gone
// without such a conflict, it stays deleted.
TEST_F(PulledOperationsTest, AnEchoOfAPushTakenAfterTheServersDeletionMakesTheRecordAgain) {
  struct Case {
    const char* type;
    bool deleted_by_user;
    bool answered_server;
    int64_t expected;
  };
  for (const Case& c : {Case{"client", false, true, 1}, Case{"client", true, true, 0},
                        Case{"client", false, false, 0}, Case{"item", false, true, 1}, Case{"item", true, true, 0},
                        Case{"item", false, false, 0}}) {
    SCOPED_TRACE(fmt::format("{}, deleted by the user: {}, answered server: {}", c.type, c.deleted_by_user,
                             c.answered_server));
    const bool client = std::string_view(c.type) == "client";
    sql("DELETE FROM sync_state WHERE key='last_applied_server_id'; DELETE FROM sync_sent_ids;"
        "DELETE FROM remote_mappings; DELETE FROM client_remote_identities; DELETE FROM sync_conflicts;"
        "DELETE FROM items; DELETE FROM clients WHERE is_system=0; DELETE FROM sync_queue;");
    sql(fmt::format("INSERT INTO sync_queue(id, entity_type, local_id, operation, updated_at, status, sync_id) "
                    "VALUES(7, '{0}', 12, 'upsert', 'x', 'sent', 'reponse-perdue');"
                    "INSERT INTO sync_sent_ids(sync_id, entity_type, local_id, queue_id) "
                    "VALUES('reponse-perdue', '{0}', 12, 7);",
                    c.type));
    if (c.answered_server)
      sql(fmt::format("INSERT INTO sync_conflicts(entity_type, local_id, local_json, server_json, status) "
                      "VALUES('{}', 12, '{{}}', '{{\"operation\":\"delete\"}}', 'server')",
                      c.type));
    if (c.deleted_by_user)
      sql(fmt::format("INSERT INTO sync_queue(id, entity_type, local_id, operation, updated_at, status, sync_id) "
                      "VALUES(8, '{}', 12, 'delete', 'x', 'sent', 'suppression-ici')",
                      c.type));
    Json payload = client ? Json{{"contactName", "Nom repris"}, {"remoteSource", "desktop"}}
                          : Json{{"designation", "Nom repris"}, {"remoteVersion", 4}};
    apply_ok(Json::array({{{"server_id", 5},
                           {"sync_id", "reponse-perdue"},
                           {"entity_type", c.type},
                           {"entity_id", "12"},
                           {"remote_id", "5013"},
                           {"payload", payload}}}));
    EXPECT_EQ(count(client ? "SELECT COUNT(*) FROM clients WHERE remote_id='5013' AND contact_name='Nom repris'"
                           : "SELECT COUNT(*) FROM items i JOIN remote_mappings m ON m.local_id=i.id AND "
                             "m.entity_type='item' WHERE m.remote_id='5013' AND i.designation='Nom repris'"),
              c.expected);
  }
}

}  // namespace
}  // namespace orv
