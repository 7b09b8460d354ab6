// What a pull brings, through sync_now against the test double: the operations, catalogue
// products, server records and customers of a page applied and reported, the operations
// acknowledged, and a page that fails asked for again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "marketplace/sync/pulled_test_util.h"
#include "support/marketplace_double.h"

namespace orv {
namespace {

using test::Reply;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The double keeps path and query apart, so these are compared whole with a request's path, while
// the cursor is read from its raw query.
constexpr const char* kPush = "/api/v2/seller/desktop/sync/push";
constexpr const char* kPull = "/api/v2/seller/desktop/sync/pull";
constexpr const char* kAck = "/api/v2/seller/desktop/sync/acknowledge";

// Each test scripts the server's replies, runs sync_now through the app, then checks three sides:
// the report returned, the requests the double recorded and the rows left in the database.
class PulledSyncTest : public ::testing::Test {
 protected:
  // Members are built in the order declared and destroyed in reverse, so the double exists before
  // the database and its app and outlives them.
  test::MarketplaceDouble market;
  test::PulledDb db;

  void SetUp() override {
    // A token is stored before any sync runs, and the queue is emptied so that a test sees only
    // the entries it inserts or causes itself.
    db.sql(
        "INSERT OR REPLACE INTO sync_state(key, value) VALUES('miravex_access_token', 'tok-pull');"
        "DELETE FROM sync_queue");
    market.on("POST", kAck, Reply::json(200, {{"result", true}}));
  }
  // Gives one string per pull request, in the order received, cut to start at after_id; whatever
  // comes before it is dropped. A pull without after_id would make substr throw std::out_of_range,
  // since find then returns npos.
  std::vector<std::string> pull_queries() {
    std::vector<std::string> out;
    for (const auto& r : market.requests())
      if (r.path == kPull) out.push_back(r.raw_query.substr(r.raw_query.find("after_id")));
    return out;
  }
  // One element per acknowledge request, each being that request's whole server_ids list, so a
  // test sees both how many calls were made and how the ids were grouped.
  std::vector<Json> acks() {
    std::vector<Json> out;
    for (const auto& r : market.requests())
      if (r.path == kAck) out.push_back(r.json()["server_ids"]);
    return out;
  }
};

TEST_F(PulledSyncTest, APageIsAppliedKeyByKeyReportedAndItsOperationsAcknowledged) {
  // The sync_id is the one operation 11 carries below, which makes that operation the echo of this
  // desktop's own push: it is counted as skipped, and client 99 is not created from it.
  db.sql(
      "INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) "
      "VALUES('client', 99, 'upsert', 'x', 'sent', 'pousse-ici')");
  // Each list mixes entries that apply with ones that do not, so the counts below show that a bad
  // entry does not stop its neighbours. Server id "14" is text on purpose, and catalogue product
  // "502" has its id as text and nothing else.
  const Json page = {
      {"result", true},
      {"operations",
       {{{"server_id", 11}, {"sync_id", "pousse-ici"}, {"entity_type", "client"}, {"remote_id", "99"}},
        {{"server_id", 12}, {"entity_type", "item"}, {"remote_id", "301"}, {"payload", {{"designation", "Filtre"}}}},
        {{"server_id", 13},
         {"entity_type", "client"},
         {"remote_id", "17"},
         {"payload", {{"companyName", "SARL Tell"}}}},
        {{"server_id", "14"}, {"entity_type", "supplier"}},
        {{"server_id", 15}, {"entity_type", "item"}, {"payload", {{"name", "sans identifiant"}}}}}},
      {"catalog",
       {{{"id", 501},
         {"name", "Plaquettes"},
         {"unit_price", 2500},
         {"category_id", 3},
         {"vehicle_compatibilities", {{{"id", 1}, {"vehicle_engine_id", 8}, {"fuel_type_id", 2}}}}},
        {{"id", "502"}}}},
      {"meta", {{"catalog_count", 2}}},
      {"records",
       {{{"entity_type", "supplier"}, {"entity_id", "5"}, {"payload", {{"companyName", "Pièces Sahel"}}}},
        {{"entity_type", "purchase_order"}, {"entity_id", "1"}, {"payload", {{"supplierId", "5"}, {"number", "BC-1"}}}},
        {{"entity_type", "unknown"}, {"entity_id", "1"}}}},
      {"customers", {{{"id", 417}}, {{"remote_id", "41"}, {"remote_source", "desktop"}, {"name", "Comptoir"}}}},
      {"next_id", 120}};
  market.on("GET", kPull, Reply::json(200, page));
  const Json report = db.app.ok("sync_now");

  // The five operations split as 12 and 13 processed, 11 (echo) and 14 (supplier) skipped, and 15
  // an error for want of a remote id. All five are still in server_ids, with the text "14" turned
  // into the number 14.
  EXPECT_EQ(dump_json(report["operationsReport"]),
            R"({"received":5,"processed":2,"skipped":2,"server_ids":[11,12,13,14,15],)"
            R"("errors":["Opération produit sans identifiant distant"]})");
  // Product 501 is inserted and supplies every relation counted: its category, its price, and one
  // compatibility with an engine and a fuel type. Product "502" counts as skipped and is reported
  // as having no id.
  EXPECT_EQ(dump_json(report["importReport"]),
            R"({"received":2,"inserted":1,"updated":0,"skipped":1,"conflicts":0,"errors":["Produit distant sans id"],)"
            R"("relations":{"primaryCategoriesApplied":1,"relatedCategoriesApplied":0,"partBrandsApplied":0,)"
            R"("compatibilitiesApplied":1,"fuelTypesApplied":1,"enginesApplied":1,"pricesApplied":1},"warnings":[]})");
  // The record of type unknown counts as processed and leaves no error.
  EXPECT_EQ(dump_json(report["recordsReport"]), R"({"received":3,"processed":3,"errors":[]})");
  // A single acknowledgement carries the whole page, including the skipped operations and the one
  // in error.
  EXPECT_THAT(acks(), ElementsAre(Json::array({11, 12, 13, 14, 15})));
  EXPECT_EQ(db.text("SELECT value FROM sync_state WHERE key='last_server_id'"), "120");

  // Product 301 came from an operation and 501 from the catalogue; both end up as a mapped item,
  // and nothing is mapped for 502.
  EXPECT_THAT(db.rows("SELECT r.remote_id, i.designation FROM remote_mappings r JOIN items i ON i.id=r.local_id "
                      "WHERE r.entity_type='item' ORDER BY r.remote_id"),
              ElementsAre("301|Filtre", "501|Plaquettes"));
  // The source is part of the identity key: without a remote_source the customer is a marketplace
  // one with web scope, while desktop gives a local one. Customer 417 has no name, so one is made
  // from its id.
  EXPECT_THAT(db.rows("SELECT identity_key, contact_name, client_scope FROM clients WHERE identity_key IS NOT NULL "
                      "ORDER BY id"),
              ElementsAre("marketplace:17|SARL Tell|web", "marketplace:417|Client marketplace #417|web",
                          "desktop:41|Comptoir|local"));
  // The order names its supplier by the server's id "5", and the join proves that this reference
  // was resolved.
  EXPECT_THAT(db.rows("SELECT s.company_name, o.number FROM supplier_purchase_orders o JOIN suppliers s "
                      "ON s.id=o.supplier_id"),
              ElementsAre("Pièces Sahel|BC-1"));
  // Nothing the page wrote goes back to the server, and the switch is back on.
  EXPECT_THAT(db.rows("SELECT entity_type, local_id, status FROM sync_queue ORDER BY id"),
              ElementsAre("client|99|sent"));
  EXPECT_EQ(db.text("SELECT value FROM sync_runtime WHERE key='suppress_outbox'"), "0");
}

TEST_F(PulledSyncTest, ASupplierStillReferencedIsSkippedWithItsTextAndThePageGoesOn) {
  // The first page sets up the reference: the purchase order holds supplier 5, so the second
  // page's deletion of that supplier breaks a foreign key.
  const Json first = {{"records",
                       {{{"entity_type", "supplier"}, {"entity_id", "5"}, {"payload", Json::object()}},
                        {{"entity_type", "purchase_order"}, {"entity_id", "1"}, {"payload", {{"supplierId", "5"}}}}}},
                      {"next_id", 50}};
  const Json second = {{"records",
                        {{{"entity_type", "supplier"}, {"entity_id", "5"}, {"deleted", true}},
                         {{"entity_type", "supplier"}, {"entity_id", "6"}, {"payload", Json::object()}}}},
                       {"customers", {{{"id", 1}}}},
                       {"next_id", 60}};
  market.on_sequence("GET", kPull, {Reply::json(200, first), Reply::json(200, second)});
  db.app.ok("sync_now");
  const Json report = db.app.ok("sync_now");
  EXPECT_EQ(report["recordsReport"]["errors"], Json::array({"records supplier 5 : FOREIGN KEY constraint failed"}));
  // A third run is needed to see the cursor the second one left: its query starts at after_id=60,
  // so a refused record does not hold the page back.
  db.app.ok("sync_now");
  EXPECT_THAT(pull_queries(),
              ElementsAre("after_id=0&limit=100&catalog_version=", "after_id=50&limit=100&catalog_version=",
                          "after_id=60&limit=100&catalog_version="));
  EXPECT_EQ(db.text("SELECT value FROM sync_state WHERE key='last_server_id'"), "60");
  // The refused deletion is undone; the later records and keys of the page are applied.
  EXPECT_THAT(db.rows("SELECT id FROM suppliers ORDER BY id"), ElementsAre("5", "6"));
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM clients WHERE identity_key='marketplace:1'"), 1);
  // Neither the applied records nor the undone deletion leaves an entry waiting to be pushed.
  EXPECT_THAT(db.rows("SELECT entity_type, local_id FROM sync_queue WHERE status IN ('pending','failed')"), IsEmpty());
}

TEST_F(PulledSyncTest, AProductDeletedHereIsAConflictUntilItsDeletionIsAcknowledged) {
  // The queue is emptied after the product and its mapping are written but before the product is
  // deleted, so the deletion is the only entry waiting.
  db.sql(
      "INSERT INTO items(id, designation) VALUES(40, 'Local');"
      "INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('item', 40, '600');"
      "DELETE FROM sync_queue;"
      "DELETE FROM items WHERE id=40");
  const Json page = {{"catalog", {{{"id", 600}, {"name", "Revenu"}}}}, {"next_id", 7}};
  market.on("GET", kPull, Reply::json(200, page));
  // The server does not settle the deletion yet: it still waits, the server's version becomes a
  // conflict with it, and the cursor moves on.
  market.on("POST", kPush,
            Reply::json(200, {{"result", true}, {"accepted", Json::array()}, {"conflicts", Json::array()}}));
  const Json blocked = db.app.ok("sync_now");
  // The clash is kept as an open conflict and is not reported as an import error.
  EXPECT_EQ(blocked["importReport"]["errors"], Json::array());
  EXPECT_EQ(db.text("SELECT entity_type || local_id || ' ' || local_json FROM sync_conflicts WHERE status='open'"),
            R"(item40 {"operation":"delete"})");
  EXPECT_EQ(db.text("SELECT value FROM sync_state WHERE key='last_server_id'"), "7");

  // Later, when the entry is due again, the server accepts the deletion and frees the identifier.
  db.sql("UPDATE sync_queue SET next_attempt_at=NULL");
  // The sync_id was generated when the deletion was queued, so it is read back here for the reply
  // to name the very entry being accepted.
  const std::string sync_id = db.text("SELECT sync_id FROM sync_queue WHERE entity_type='item'");
  market.on("POST", kPush,
            Reply::json(200, {{"result", true},
                              {"accepted", {{{"sync_id", sync_id}, {"status", "accepted"}}}},
                              {"conflicts", Json::array()}}));
  // The same page is served again. The product can be inserted in this run only because the
  // deletion is settled before the catalogue is applied.
  const Json report = db.app.ok("sync_now");
  EXPECT_EQ(report["importReport"]["inserted"], 1);
  const int64_t again = db.count("SELECT local_id FROM remote_mappings WHERE entity_type='item' AND remote_id='600'");
  // The product returns as a new row: remote id 600 now maps to another local id than the deleted
  // 40.
  EXPECT_NE(again, 40);
  EXPECT_EQ(db.text(fmt::format("SELECT designation FROM items WHERE id={}", again)), "Revenu");
  EXPECT_EQ(db.text("SELECT value FROM sync_state WHERE key='last_server_id'"), "7");
}

}  // namespace
}  // namespace orv
