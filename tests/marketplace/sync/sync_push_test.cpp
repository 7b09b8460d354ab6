// The push half of a run against the test double: the body the server receives (payloads as the
// outbox builds them, dedupe, order, remote keys), the settlement of each reply outcome, payload
// failures with their delays, acknowledgements of clients and products, and the refusals.
#include <gtest/gtest.h>

#include <map>

#include "marketplace/outbox/outbox_payload.h"
#include "marketplace/sorted_json.h"
#include "marketplace/sync/sync_push.h"
#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using namespace test;
using namespace std::chrono_literals;

// The pushed operations (a copy: the loop over it outlives the parsed body).
Json operations_of(const RecordedRequest& r) { return r.json().at("operations"); }

// A reply made from the pushed body: every operation answered by `status_of(sync_id, index)`.
Reply accept_all(const RecordedRequest& r) {
  // Echoes each pushed sync_id back as "sent" and gives no remote_id, so a test using this reply
  // sees entries settled without any identity being acknowledged.
  Json accepted = Json::array();
  for (const Json& op : operations_of(r)) accepted.push_back({{"sync_id", op["sync_id"]}, {"status", "sent"}});
  return Reply::json(200, {{"result", true}, {"accepted", accepted}, {"conflicts", Json::array()}});
}

class SyncPush : public SyncFixture {
 protected:
  // The base fixture goes first. The pull then gets a bare success without operations, so what a
  // test sees in the queue comes from the push; a test that needs another pull answer registers
  // the same route again.
  void SetUp() override {
    SyncFixture::SetUp();
    market.on("GET", kPull, Reply::json(200, {{"result", true}}));
  }

  // Ordered by queue id, that is by insertion, so sync_ids()[i] belongs to the i-th queued entry.
  // The outcome test relies on this to pair sid[i] with ids[i].
  std::vector<std::string> sync_ids() { return queue_sql_rows(app, "SELECT sync_id FROM sync_queue ORDER BY id"); }

  // What build_outbox_payload gives for a record now, as the push must carry it.
  Json payload_of(std::string_view type, int64_t id) {
    // The payload is built from the record as it stands at the time of the call. A comparison with
    // a pushed body therefore holds only while the record has not changed since the push. On
    // failure a null Json is returned, on top of the failed expectation.
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    auto p = build_outbox_payload(**conn, type, id, "upsert");
    EXPECT_TRUE(p) << p.error();
    return p ? Json(*p) : Json();
  }
  // Conflict rows hold their local side as JSON text with sorted keys, so the expected value must
  // go through the same sorting before texts are compared.
  std::string sorted_payload(int64_t supplier_id) { return sorted_json_text(payload_of("supplier", supplier_id)); }
};

TEST_F(SyncPush, RepeatedEntriesGoOnceInQueueOrderWithTheOutboxPayloads) {
  const int64_t s1 = supplier("Pièces Atlas");
  const int64_t c1 = client("Karim Ouali");
  // Queues a second entry for s1 after the client's. The push must carry s1 once, at the place of
  // this later entry, with the new name.
  app.ok("update_supplier", {{"id", s1}, {"input", {{"companyName", "Pièces Atlas SARL"}}}});
  const int64_t s2 = supplier("Auto Sahel");
  test::exec_sql(app, "INSERT INTO items(designation, reference) VALUES('Plaquette AV', 'PLQ-1')");
  const int64_t item = std::stoll(queue_sql_rows(app, "SELECT MAX(id) FROM items")[0]);
  // Gives the client a known server identity before the first push. The item gets none, so the two
  // cases of a remote key, filled and null, are both in the same batch.
  test::exec_sql(app, "INSERT INTO remote_mappings(entity_type, local_id, remote_id) VALUES('client', " +
                          std::to_string(c1) + ", 'desktop:42')");
  market.on_call("POST", kPush, accept_all);

  Json report = app.ok("sync_now");
  auto bodies = pushes();
  ASSERT_EQ(bodies.size(), 1u);
  const Json& ops = bodies[0]["operations"];
  EXPECT_EQ(bodies[0]["device_id"], test::link_key(app, "device_id"));
  ASSERT_EQ(ops.size(), 4u);
  // The supplier's first entry was superseded by its update: the client now goes first.
  const std::pair<std::string, int64_t> order[] = {{"client", c1}, {"supplier", s1}, {"supplier", s2}, {"item", item}};
  // The index is traced because the expectations are shared by the four operations; without it a
  // failure would not tell which one broke.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ops[i]["entity_type"], order[i].first);
    EXPECT_EQ(ops[i]["entity_id"], std::to_string(order[i].second));
    EXPECT_EQ(ops[i]["operation"], "upsert");
    EXPECT_TRUE(ops[i]["client_updated_at"].is_string());
    EXPECT_EQ(ops[i]["payload"], payload_of(order[i].first, order[i].second));
    // Client and item operations carry the three remote keys even when nothing is known yet, with
    // null as the value. Supplier operations lack the keys altogether, which is why presence is
    // tested here and the values further down.
    const bool remote_keys = order[i].first == "client" || order[i].first == "item";
    EXPECT_EQ(ops[i].contains("remote_id"), remote_keys);
    EXPECT_EQ(ops[i].contains("base_remote_version"), remote_keys);
    EXPECT_EQ(ops[i].contains("base_remote_updated_at"), remote_keys);
  }
  EXPECT_EQ(ops[0]["remote_id"], "42");  // the source before the first ':' is stripped
  // The mapping row supplies an identifier but no version: the key is present and null.
  EXPECT_EQ(ops[0]["base_remote_version"], nullptr);
  EXPECT_EQ(ops[1]["payload"]["companyName"], "Pièces Atlas SARL");
  EXPECT_EQ(ops[3]["remote_id"], nullptr);
  EXPECT_EQ(report["push"]["result"], true);
  // A single distinct row means that whatever the queue still holds was sent after exactly one
  // attempt.
  EXPECT_EQ(queue_sql_rows(app, "SELECT DISTINCT status, attempts FROM sync_queue"), (std::vector<std::string>{"sent|1"}));

  // Everything is sent: the next run pushes nothing and answers the local report.
  Json again = app.ok("sync_now");
  EXPECT_EQ(again["push"]["message"], "Aucune modification locale en attente.");
  // The count stays at 1: with nothing waiting, no request is made, not even one with an empty
  // list.
  EXPECT_EQ(pushes().size(), 1u);
}

TEST_F(SyncPush, DocumentsAndExpensesTravelWithTheirOutboxObjects) {
  test::exec_sql(app, "UPDATE company SET fiscal_regime = 'real' WHERE id = 1");
  const int64_t c = client("Garage Amrani");
  Json expense = app.ok("create_expense", {{"input",
                                            {{"designation", "Plaquettes de frein"},
                                             {"category", "purchase"},
                                             {"expenseDate", "2026-03-10"},
                                             {"status", "unpaid"},
                                             {"amountHt", 1000},
                                             {"taxRate", 19}}}});
  ASSERT_TRUE(expense.is_number_integer()) << dump_json(expense);
  // An invoice placed directly, with two lines.
  const std::string cs = std::to_string(c);
  // The lines are inserted against their positions: 'Filtre' first at position 1, then the labour
  // line at position 0. The payload must list position 0 first, which the check on lines[0]
  // proves. The amounts agree with each other: 2 x 500 = 1000, 19 % of it is 190, total 1190.
  test::exec_sql(app,
                 "INSERT INTO documents (id, doc_type, number, client_id, currency_code, issue_date, status, "
                 "subtotal_ht, tax_total, total_ttc) VALUES (900, 'invoice', 'FAC-T-1', " +
                     cs +
                     ", 'DZD', '2026-03-01', 'issued', 1000, 190, 1190);"
                     "INSERT INTO document_lines (document_id, position, designation, quantity, unit_price_ht, "
                     "tax_rate, line_total_ht, line_total_ttc) VALUES (900, 1, 'Filtre', 2, 500, 19, 1000, 1190),"
                     "(900, 0, 'Main d''œuvre', 1, 0, 0, 0, 0)");
  market.on_call("POST", kPush, accept_all);
  app.ok("sync_now");
  auto bodies = pushes();
  ASSERT_EQ(bodies.size(), 1u);
  // Keyed by type because the order of the batch is not the subject here. A second operation of
  // one type would replace the first in the map.
  std::map<std::string, Json> by_type;
  for (const Json& op : bodies[0]["operations"]) by_type[op["entity_type"]] = op;
  ASSERT_TRUE(by_type.contains("expense") && by_type.contains("invoice") && by_type.contains("client"));
  EXPECT_EQ(by_type["expense"]["payload"], payload_of("expense", expense.get<int64_t>()));
  // The document row travels under the type "invoice", the value of its doc_type, and its payload
  // is built under that same type.
  EXPECT_EQ(by_type["invoice"]["payload"], payload_of("invoice", 900));
  ASSERT_EQ(by_type["invoice"]["payload"]["lines"].size(), 2u);
  EXPECT_EQ(by_type["invoice"]["payload"]["lines"][0]["designation"], "Main d'œuvre");
  EXPECT_FALSE(by_type["invoice"].contains("remote_id"));
  EXPECT_FALSE(by_type["expense"].contains("remote_id"));
  EXPECT_EQ(queue_sql_rows(app, "SELECT DISTINCT status FROM sync_queue"), (std::vector<std::string>{"sent"}));
}

TEST_F(SyncPush, EachReplyOutcomeSettlesItsEntry) {
  std::vector<int64_t> ids;
  // Seven suppliers with one entry each, so ids[i] and sid[i] describe the same record. The reply
  // below gives each index a different outcome; index 6 is named nowhere in it.
  for (int i = 0; i < 7; ++i) ids.push_back(supplier("F" + std::to_string(i)));
  const auto sid = sync_ids();
  market.on_call("POST", kPush, [&](const RecordedRequest&) {
    Json accepted = Json::array({
        {{"sync_id", sid[0]}, {"status", "processed"}},  // also listed as a conflict
        {{"sync_id", sid[1]}, {"status", "conflict"}},   // conflict by status only
        {{"sync_id", sid[2]}, {"status", "rejected"}},   // back to pending
        {{"sync_id", sid[4]}},                           // first one without status...
        {{"sync_id", sid[4]}, {"status", "sent"}},       // ...so this one is not read
        {{"sync_id", sid[5]}, {"status", "acknowledged"}},
        {{"sync_id", 12}, {"status", "sent"}},  // not a text: matches nothing
    });
    // sid[0] appears here and in the accepted list, while sid[3] appears only here. The first must
    // end as sent and leave no conflict row, the second must become a conflict.
    Json conflicts =
        Json::array({{{"sync_id", sid[0]}, {"why", "x"}}, {{"sync_id", sid[3]}, {"server", {{"b", 2}, {"a", 1}}}}});
    return Reply::json(200, {{"result", true}, {"accepted", accepted}, {"conflicts", conflicts}});
  });
  app.ok("sync_now");
  const std::string missing = "Opération absente de la réponse accepted/conflicts";
  // The columns are type, local id, operation, status, last error and attempts. Entries 2, 4 and 6
  // return to pending with the same text although their causes differ: an unknown status, no
  // status at all, and absence from the reply. Every entry has used one attempt, whatever its
  // outcome.
  EXPECT_EQ(queue(), (std::vector<std::string>{
                         "supplier|" + std::to_string(ids[0]) + "|upsert|sent|NULL|1",
                         "supplier|" + std::to_string(ids[1]) + "|upsert|conflict|Conflit renvoyé par Miravex|1",
                         "supplier|" + std::to_string(ids[2]) + "|upsert|pending|" + missing + "|1",
                         "supplier|" + std::to_string(ids[3]) + "|upsert|conflict|Conflit renvoyé par Miravex|1",
                         "supplier|" + std::to_string(ids[4]) + "|upsert|pending|" + missing + "|1",
                         "supplier|" + std::to_string(ids[5]) + "|upsert|sent|NULL|1",
                         "supplier|" + std::to_string(ids[6]) + "|upsert|pending|" + missing + "|1",
                     }));
  auto rows = conflicts();
  ASSERT_EQ(rows.size(), 2u);
  // Built before the supplier is renamed further down. Taken later, it would hold the new name and
  // could not prove that the first local side is kept.
  const std::string local3 = sorted_payload(ids[3]);
  // A conflict known by its status alone has no server entry to record, so its server side is an
  // empty object. The one below keeps its whole conflicts entry with the keys sorted at every
  // level: {"b":2,"a":1} becomes {"a":1,"b":2}.
  EXPECT_EQ(rows[0], "supplier|" + std::to_string(ids[1]) + "|" + sorted_payload(ids[1]) + "|{}|open");
  EXPECT_EQ(rows[1], "supplier|" + std::to_string(ids[3]) + "|" + local3 + "|" +
                         R"({"server":{"a":1,"b":2},"sync_id":")" + sid[3] + R"("}|open)");

  // The pending ones go again with their own sync_id; a second conflict keeps the first local side.
  app.ok("update_supplier", {{"id", ids[3]}, {"input", {{"companyName", "changé"}}}});
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    Json conflicts = Json::array();
    for (const Json& op : operations_of(r)) conflicts.push_back({{"sync_id", op["sync_id"]}, {"n", 2}});
    return Reply::json(200, {{"result", true}, {"accepted", Json::array()}, {"conflicts", conflicts}});
  });
  app.ok("sync_now");
  const Json second = pushes().back()["operations"];
  // Three entries that went back to pending (2, 4 and 6) plus the one queued by the rename of
  // supplier 3. Supplier 1, still in conflict and not edited, is not sent again.
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[0]["sync_id"], sid[2]);
  EXPECT_EQ(second[1]["sync_id"], sid[4]);
  EXPECT_EQ(second[2]["sync_id"], sid[6]);
  EXPECT_EQ(second[3]["entity_id"], std::to_string(ids[3]));
  rows = conflicts();
  // The two open conflicts plus new ones for suppliers 2, 4 and 6 make five. Supplier 3 is in
  // conflict again but reuses its row, where the server side is replaced and the local side is
  // not.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[1].starts_with("supplier|" + std::to_string(ids[3]) + "|" + local3)) << rows[1];
  EXPECT_NE(rows[1].find("\"n\":2"), std::string::npos);
  EXPECT_EQ(rows[1].find("changé"), std::string::npos);  // the local side of the first recording stays
}

TEST_F(SyncPush, PayloadFailuresAreLeftOutWithTheirDelayAndAnEarlierFailureIsSettled) {
  test::exec_sql(app,
                 "INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id) "
                 "VALUES('supplier', 999999, 'upsert', '2026-01-01', 'gone-1')");
  Json report = app.ok("sync_now");
  // The one entry has no supplier behind it, so its payload cannot be built. An empty batch is not
  // posted, and the report is the same as for an empty queue.
  EXPECT_EQ(pushes().size(), 0u);
  EXPECT_EQ(report["push"]["message"], "Aucune modification locale en attente.");
  EXPECT_EQ(market.request_count(), 1u);  // the pull still ran
  // Measures the delay as the difference of the two stored times, so the check does not depend on
  // the clock at the moment of reading. The first failure gives attempts 1 and 30 seconds.
  const std::string delay =
      "SELECT status, last_error, attempts, CAST(strftime('%s', next_attempt_at) - strftime('%s', last_attempt_at) "
      "AS INTEGER) FROM sync_queue WHERE sync_id='gone-1'";
  EXPECT_EQ(queue_sql_rows(app, delay), (std::vector<std::string>{"failed|Query returned no rows|1|30"}));

  // Not due before its delay; then each failed pick waits longer, up to one hour.
  app.ok("sync_now");
  // Still 1: an entry whose next attempt lies ahead is not picked, so the second run costs it
  // nothing.
  EXPECT_EQ(queue_sql_rows(app, "SELECT attempts FROM sync_queue"), (std::vector<std::string>{"1"}));
  // Pairs of attempts already made and the delay expected after one more failure. The delay
  // doubles up to 960, then goes to 1800 rather than 1920, and stays at 3600 from there: 7 and 9
  // earlier attempts both give 3600.
  const std::pair<int, int> table[] = {{1, 60},  {2, 120},  {3, 240},  {4, 480},
                                       {5, 960}, {6, 1800}, {7, 3600}, {9, 3600}};
  for (const auto& [before, seconds] : table) {
    // Clearing next_attempt_at makes the entry due at once, so no test has to wait. The queue
    // holds this single row, hence no WHERE.
    test::exec_sql(app, "UPDATE sync_queue SET next_attempt_at=NULL, attempts=" + std::to_string(before));
    app.ok("sync_now");
    EXPECT_EQ(queue_sql_rows(app, delay),
              (std::vector<std::string>{"failed|Query returned no rows|" + std::to_string(before + 1) + "|" +
                                        std::to_string(seconds)}));
  }

  // Alongside a sound entry: only the sound one is pushed; an entry that failed in an earlier run
  // and is sound now is settled from the reply like any other.
  test::exec_sql(app, "UPDATE sync_queue SET next_attempt_at=NULL");
  const int64_t s = supplier("Revenu");
  // Imitates a failure of an earlier run. Attempts remain at 0 and no later date is set, so the
  // entry is due now and ends with 1 attempt; settling it as sent must also clear the old error
  // text.
  test::exec_sql(app, "UPDATE sync_queue SET status='failed', last_error='ancien' WHERE local_id=" + std::to_string(s));
  market.on_call("POST", kPush, [](const RecordedRequest& r) {
    Json accepted = Json::array();
    accepted.push_back({{"sync_id", "gone-1"}, {"status", "sent"}});  // named, yet its payload failed now
    for (const Json& op : operations_of(r)) accepted.push_back({{"sync_id", op["sync_id"]}, {"status", "sent"}});
    return Reply::json(200, {{"result", true}, {"accepted", accepted}});
  });
  app.ok("sync_now");
  ASSERT_EQ(pushes().size(), 1u);
  ASSERT_EQ(pushes()[0]["operations"].size(), 1u);
  EXPECT_EQ(pushes()[0]["operations"][0]["entity_id"], std::to_string(s));
  // The last round of the table left 10 attempts on the missing supplier, and this run adds one.
  // The reply's "sent" for it has no effect, since it was not part of the pushed batch.
  EXPECT_EQ(queue(), (std::vector<std::string>{"supplier|999999|upsert|failed|Query returned no rows|11",
                                               "supplier|" + std::to_string(s) + "|upsert|sent|NULL|1"}));
}

TEST_F(SyncPush, ClientAcknowledgementWritesTheIdentityOnceAndTheClientIsNotPushedAgain) {
  const int64_t c = client("Nadia Hamidi");
  const int64_t plain = client("Sans identifiant");
  market.on_call("POST", kPush, [&](const RecordedRequest& r) {
    Json accepted = Json::array();
    for (const Json& op : operations_of(r)) {
      Json ack{{"sync_id", op["sync_id"]}, {"status", "accepted"}};
      // The identifier comes as a number for one client and as null for the other. The first must
      // be stored as the text 981, the second must leave remote_id null.
      ack["remote_id"] = op["entity_id"] == std::to_string(c) ? Json(981) : Json(nullptr);
      accepted.push_back(ack);
    }
    return Reply::json(200, {{"result", true}, {"accepted", accepted}});
  });
  app.ok("sync_now");
  const std::string cs = std::to_string(c);
  EXPECT_EQ(queue_sql_rows(app, "SELECT id, remote_id, remote_source FROM clients WHERE id IN (" + cs + "," +
                              std::to_string(plain) + ") ORDER BY id"),
            (std::vector<std::string>{cs + "|981|desktop", std::to_string(plain) + "|NULL|desktop"}));
  // Only the client with an identifier gets a mapping, written with its source in front, and one
  // identity row. A null identifier creates neither.
  EXPECT_EQ(queue_sql_rows(app, "SELECT entity_type, local_id, remote_id FROM remote_mappings"),
            (std::vector<std::string>{"client|" + cs + "|desktop:981"}));
  EXPECT_EQ(queue_sql_rows(app, "SELECT source, remote_id, client_id FROM client_remote_identities"),
            (std::vector<std::string>{"desktop|981|" + cs}));
  EXPECT_EQ(queue_sql_rows(app, "SELECT DISTINCT status FROM sync_queue"), (std::vector<std::string>{"sent"}));
  // The flag must read 0 when the run ends; the edit further down still has to reach the queue.
  EXPECT_EQ(queue_sql_rows(app, "SELECT value FROM sync_runtime WHERE key='suppress_outbox'"),
            (std::vector<std::string>{"0"}));

  app.ok("sync_now");
  EXPECT_EQ(pushes().size(), 1u);  // nothing re-armed by the acknowledgement

  // A later edit is queued as usual and carries the acknowledged identifier.
  app.ok("update_client", {{"id", c}, {"input", {{"contactName", "Nadia H."}}}});
  app.ok("sync_now");
  ASSERT_EQ(pushes().size(), 2u);
  // The mapping holds "desktop:981", and the push sends the part after the colon.
  EXPECT_EQ(pushes()[1]["operations"][0]["remote_id"], "981");
  // The second push is acknowledged with 981 again, which must not add another identity row.
  EXPECT_EQ(queue_sql_rows(app, "SELECT COUNT(*) FROM client_remote_identities"), (std::vector<std::string>{"1"}));
}

TEST_F(SyncPush, ItemAcknowledgementSetsTheBaseVersionAndAConflictWithoutAServerProductStaysOpen) {
  // The row starts with a barcode, a foreign key "z" and an old variant, so that the
  // acknowledgement can show what it keeps and what it replaces.
  test::exec_sql(app,
                 "INSERT INTO items(designation, reference, barcode, marketplace_json) "
                 "VALUES('Filtre', 'FLT-1', '111', '{\"z\":1,\"variants\":[{\"sku\":\"old\"}]}')");
  const std::string item = queue_sql_rows(app, "SELECT MAX(id) FROM items")[0];
  market.on_call("POST", kPush, [](const RecordedRequest& r) {
    Json accepted = Json::array();
    for (const Json& op : operations_of(r))
      accepted.push_back({{"sync_id", op["sync_id"]},
                          {"status", "success"},
                          {"remote_id", 55},
                          {"remote_version", 3},
                          {"remote_updated_at", "2026-12-01T10:00:00Z"},
                          {"barcode", ""},
                          {"variants", Json::array({{{"sku", "V-1"}, {"name", "Rouge"}}})}});
    return Reply::json(200, {{"result", true}, {"accepted", accepted}});
  });
  app.ok("sync_now");
  // The empty barcode of the reply does not overwrite 111. The variants list is replaced as a
  // whole, "old" being gone, while "z" survives, and the merged text has sorted keys.
  EXPECT_EQ(
      queue_sql_rows(app,
               "SELECT barcode, remote_version, remote_updated_at, marketplace_json, "
               "last_synced_at IS NOT NULL FROM items WHERE id=" +
                   item),
      (std::vector<std::string>{R"(111|3|2026-12-01T10:00:00Z|{"variants":[{"name":"Rouge","sku":"V-1"}],"z":1}|1)"}));
  // An item mapping holds the bare identifier, without the source that a client mapping has in
  // front.
  EXPECT_EQ(queue_sql_rows(app, "SELECT remote_id FROM remote_mappings WHERE entity_type='item'"),
            (std::vector<std::string>{"55"}));
  // Still one row: writing the acknowledged values into the item did not queue a new push of it.
  EXPECT_EQ(queue_sql_rows(app, "SELECT status FROM sync_queue"), (std::vector<std::string>{"sent"}));

  // The next push of the product carries the acknowledged base; the server answers a conflict.
  test::exec_sql(app, "UPDATE items SET designation='Filtre à huile' WHERE id=" + item);
  market.on_call("POST", kPush, [](const RecordedRequest& r) {
    Json conflicts = Json::array();
    for (const Json& op : operations_of(r)) conflicts.push_back({{"sync_id", op["sync_id"]}});
    return Reply::json(200, {{"result", true}, {"conflicts", conflicts}});
  });
  app.ok("sync_now");
  const Json op = pushes().back()["operations"][0];
  EXPECT_EQ(op["remote_id"], "55");
  EXPECT_EQ(op["base_remote_version"], 3);
  EXPECT_EQ(op["base_remote_updated_at"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(queue_sql_rows(app, "SELECT status FROM sync_conflicts"), (std::vector<std::string>{"open"}));

  // The server side names no product: the conflict stays for the user, the entry with it.
  app.ok("sync_now");
  EXPECT_EQ(queue_sql_rows(app, "SELECT status, resolved_at IS NOT NULL FROM sync_conflicts"),
            (std::vector<std::string>{"open|0"}));
  // Two rows for one item: the entry of the insert stays sent, and the entry of the new
  // designation carries the conflict.
  EXPECT_EQ(queue_sql_rows(app, "SELECT status, last_error FROM sync_queue ORDER BY id"),
            (std::vector<std::string>{"sent|NULL", "conflict|Conflit renvoyé par Miravex"}));
}

TEST_F(SyncPush, RefusedRepliesEndTheRunAndTheEntriesGoAgainWithTheirOwnSyncId) {
  const int64_t s = supplier("Refusé");
  const std::string sid = sync_ids()[0];
  // The stored_raw field is a fragment to find in the stored reply. Its quotes are escaped because
  // the raw reply is itself a string inside a JSON object.
  struct Case {
    Reply reply;
    std::string error;
    std::string stored_raw;
  };
  // Four ways to be refused: an explicit false result with its message, a body that is not JSON
  // and becomes the message itself, a success status without "result", and an error status despite
  // a true result. In the last one the message is a number, so the default text is used.
  const Case cases[] = {
      {Reply::json(200, {{"result", false}, {"message", "Compte suspendu"}}),
       "Synchronisation push HTTP 200 : Compte suspendu", R"({\"message\":\"Compte suspendu\",\"result\":false})"},
      {Reply::raw(200, "<html>oops</html>", "text/html"), "Synchronisation push HTTP 200 : <html>oops</html>",
       R"({\"message\":\"<html>oops</html>\",\"result\":false})"},
      {Reply::json(201, {{"accepted", Json::array()}}), "Synchronisation push HTTP 201 : Réponse Miravex invalide.",
       R"({\"accepted\":[]})"},
      {Reply::json(503, {{"result", true}, {"message", 5}}),
       "Synchronisation push HTTP 503 : Réponse Miravex invalide.", R"({\"message\":5,\"result\":true})"},
  };
  int attempts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    market.on("POST", kPush, c.reply);
    EXPECT_EQ(app.error("sync_now"), c.error);
    ++attempts;
    // A refused push counts as an attempt but stores no error and sets no delay: the entry is
    // pending and goes out again in the very next round of this loop, unlike a payload failure.
    EXPECT_EQ(queue(), (std::vector<std::string>{"supplier|" + std::to_string(s) + "|upsert|pending|NULL|" +
                                                 std::to_string(attempts)}));
    EXPECT_EQ(pushes().back()["operations"][0]["sync_id"], sid);
    EXPECT_NE(test::link_key(app, "last_sync_push_response").find(c.stored_raw), std::string::npos)
        << test::link_key(app, "last_sync_push_response");
  }
  for (const auto& r : market.requests()) EXPECT_EQ(r.path, kPush);  // no pull after a refused push
}

TEST_F(SyncPush, NetworkFailuresUseTheirTextsAndATimeOutIsTriedOnceMore) {
  supplier("Réseau");
  {
    // Lives in its own block so that the runs after it reach the test double again.
    ScopedEnv env("ORVANTA_MARKETPLACE_URL", closed_port_origin());
    EXPECT_EQ(app.error("sync_now"),
              "Synchronisation push impossible : connexion au serveur échouée. Vérifiez le réseau, DNS et pare-feu.");
  }
  set_sync_request_timeout_for_tests(400ms);
  Reply slow = Reply::json(200, {{"result", true}});
  // The head comes after 1500 ms against a limit of 400 ms, so this reply times out before
  // anything of it is read.
  slow.head_delay = 1500ms;
  Reply ok = Reply::json(200, {{"result", true}, {"accepted", Json::array()}});
  market.on_sequence("POST", kPush, {slow, ok});
  app.ok("sync_now");
  auto bodies = pushes();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);  // the same body again

  market.on("POST", kPush, slow);
  EXPECT_EQ(app.error("sync_now"),
            "Synchronisation push impossible : délai dépassé. Vérifiez la connexion Internet puis réessayez.");
  // Two more than before: both tries of this run time out, and only then does the run fail.
  EXPECT_EQ(pushes().size(), 4u);
  set_sync_request_timeout_for_tests(0ms);
}

TEST_F(SyncPush, ATimeOutWhileTheReplyBodyArrivesGivesTheLabelledTimeOutText) {
  supplier("Lent");
  set_sync_request_timeout_for_tests(400ms);
  // A guard object, so the shortened time-out is reset even if the test stops early; the setting
  // is not tied to this fixture.
  struct Restore {
    ~Restore() { set_sync_request_timeout_for_tests(0ms); }
  } restore;
  // Carries both "accepted" and "operations" because the same reply serves for the push and,
  // further down, for the pull.
  Reply stalled = Reply::json(200, {{"result", true}, {"accepted", Json::array()}, {"operations", Json::array()}});
  stalled.body_stall = 1500ms;  // the head and half the body, then nothing until well after the time-out
  market.on("POST", kPush, stalled);
  EXPECT_EQ(app.error("sync_now"),
            "Synchronisation push impossible : délai dépassé. Vérifiez la connexion Internet puis réessayez.");

  // The push has to succeed here, since a failed one ends the run before the pull is requested.
  market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
  market.on("GET", kPull, stalled);
  EXPECT_EQ(app.error("sync_now"),
            "Synchronisation pull impossible : délai dépassé. Vérifiez la connexion Internet puis réessayez.");

  // A body cut off without a time-out: the reply could not be read.
  Reply cut = Reply::json(200, {{"result", true}, {"operations", Json::array()}});
  // 20 ms is far below the 400 ms limit, so the incomplete body ends the read and not the
  // time-out.
  cut.body_stall = 20ms;
  market.on("GET", kPull, cut);
  EXPECT_EQ(app.error("sync_now"), "Synchronisation pull impossible : la réponse du serveur n'a pas pu être lue.");
}

TEST_F(SyncPush, StoredRepliesAreCutOnACharacterBoundary) {
  supplier("Long");
  // "é" is two bytes: the 100,000-byte limit falls inside one of them.
  const std::string message = std::string(99987, 'a') + "\xC3\xA9" + std::string(30000, 'x');
  // Sorted keys put the message first, after the 12 bytes of {"message":". With 99,987 letters
  // before it, the "é" takes the bytes at offsets 99,999 and 100,000, and a plain cut at 100,000
  // bytes would keep its first half.
  market.on("POST", kPush, Reply::json(200, {{"result", false}, {"message", message}}));
  app.error("sync_now");
  auto stored = parse_json(test::link_key(app, "last_sync_push_response"));
  ASSERT_TRUE(stored);
  const std::string full = R"({"message":")" + message + R"(","result":false})";
  EXPECT_EQ((*stored)["http_status"], 200);
  EXPECT_EQ((*stored)["truncated"], true);
  // The size before the cut: 12 + 99,987 + 2 + 30,000 + 17 = 130,018 bytes.
  EXPECT_EQ((*stored)["original_bytes"], full.size());
  const std::string raw = (*stored)["raw"];
  EXPECT_EQ(raw.size(), 99999u);  // the 'é' starting at byte 99,999 is left out whole
  EXPECT_EQ(raw, full.substr(0, 99999));
}

}  // namespace
}  // namespace orv
