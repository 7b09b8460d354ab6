// The sync panel's reads: the server's status with the local figures written over it (and every
// way it fails), the outbox list's order and limit, and the open conflict list with its gate.
#include <gtest/gtest.h>

#include "marketplace/account/link_store.h"
#include "marketplace/marketplace_test_util.h"

namespace orv {
namespace {

using test::MarketplaceDouble;
using test::Reply;
using test::TestApp;

// Used only to register replies. The refused-connection test spells the path out again, because it
// checks the full URL in the error text.
constexpr const char* kStatus = "/api/v2/seller/desktop/sync/status";
const std::string kNoSession = "Session Miravex absente ou expirée. Reconnectez le compte vendeur.";

// One program for the whole suite; each test starts from an empty outbox, no conflict and no
// stored reply.
class SyncPanelReads : public ::testing::Test {
 protected:
  // Both objects outlive each test, so canned replies, the request log and stored keys carry over
  // unless a test resets them. The app is created after the double and deleted before it.
  static inline MarketplaceDouble* market = nullptr;
  static inline TestApp* app = nullptr;

  static void SetUpTestSuite() {
    market = new MarketplaceDouble();
    app = new TestApp();
  }
  static void TearDownTestSuite() {
    delete app;
    delete market;
  }
  void SetUp() override {
    // The device id is not in this list and survives from test to test. The subaccount keys are,
    // because the last test sets them and would otherwise leave its permission gate active for
    // whatever runs next.
    test::exec_sql(*app,
                   "DELETE FROM sync_queue; DELETE FROM sync_conflicts; DELETE FROM sync_state WHERE key IN "
                   "('last_sync_status_response','last_sync_push_response','last_sync_pull_response',"
                   "'last_sync_success_at','subaccount_id','subaccount_permissions');");
    ASSERT_TRUE(store_access_token(*app->state().db, "tok-s"));
  }

  // error_sql is pasted in as an SQL expression, so text must bring its own quotes while NULL
  // stays bare. local_id restarts at 1 on each call, and the random sync_id keeps the entries
  // distinct.
  static void queue(std::string_view status, std::string_view error_sql = "NULL", int count = 1) {
    for (int i = 0; i < count; ++i) {
      test::exec_sql(*app, fmt::format("INSERT INTO sync_queue(entity_type,local_id,operation,updated_at,status,"
                                       "last_error,sync_id) VALUES('client',{0},'upsert','2024-01-01 00:00:00','{1}',"
                                       "{2},lower(hex(randomblob(16))))",
                                       i + 1, status, error_sql));
    }
  }
  // The doubled braces are fmt escapes: the stored texts are {"a":1} and {"b":2}.
  static void conflict(std::string_view status, int local_id = 1) {
    test::exec_sql(*app, fmt::format("INSERT INTO sync_conflicts(entity_type,local_id,local_json,server_json,status) "
                                     "VALUES('client',{},'{{\"a\":1}}','{{\"b\":2}}','{}')",
                                     local_id, status));
  }
};

TEST_F(SyncPanelReads, StatusWritesTheLocalFiguresOverTheServerReply) {
  queue("pending", "NULL", 3);
  queue("failed", "'Délai'");
  queue("failed", "'Payload cassé'");
  queue("failed");  // the newest failure carries no text: the last error is the one before it
  // These sent entries are the newest rows and do carry a text, so the expected "Payload cassé"
  // also shows that errors of sent entries are passed over.
  queue("sent", "'ancienne'", 2);
  conflict("open");
  // A conflict with a status other than open must not count, hence local_conflicts of 1 below.
  conflict("local", 2);
  test::set_link_key(*app, "last_sync_success_at", "2024-05-01T10:00:00+00:00");
  test::set_link_key(*app, "last_sync_push_response", R"({"http_status":200,"raw":"{}"})");
  // The 99 must be replaced by the 3 pending entries queued above, while server_time has no local
  // counterpart and passes through.
  market->on("GET", kStatus, Reply::json(200, {{"result", true}, {"local_pending", 99}, {"server_time", "t"}}));

  const Json status = app->ok("get_sync_status");
  // The stored push reply comes back as a string holding JSON, not as a nested object, and a reply
  // that was never stored comes back as null.
  EXPECT_EQ(dump_json(status), R"({"last_error":"Payload cassé","last_pull_response":null,)"
                               R"("last_push_response":"{\"http_status\":200,\"raw\":\"{}\"}",)"
                               R"("last_success_at":"2024-05-01T10:00:00+00:00","local_conflicts":1,"local_failed":3,)"
                               R"("local_pending":3,"result":true,"server_time":"t"})");

  // The log accumulates over the suite, so only its last entry belongs to the call just made.
  auto log = market->requests();
  ASSERT_FALSE(log.empty());
  const auto& req = log.back();
  const std::string device = test::link_key(*app, "device_id");
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.raw_query, "device_id=" + device);
  EXPECT_EQ(req.header("Authorization"), "Bearer tok-s");
  EXPECT_EQ(req.header("X-Orvanta-Device"), device);
  EXPECT_EQ(req.header("X-Device-ID"), device);
  EXPECT_EQ(req.header("Accept"), "application/json");
  // What is stored is the server's body before the local figures go in: local_pending is still 99.
  // The 52 is the byte length of {"local_pending":99,"result":true,"server_time":"t"}.
  EXPECT_EQ(test::link_key(*app, "last_sync_status_response"),
            R"({"http_status":200,"original_bytes":52,"raw":"{\"local_pending\":99,\"result\":true,)"
            R"(\"server_time\":\"t\"}","truncated":false})");
}

TEST_F(SyncPanelReads, StatusRefusalsAreTheirTextsAndTheReplyIsStoredAnyway) {
  struct Case {
    int status;
    std::string body;
    std::string expected;  // error text, or "ok <json>"
  };
  // A reply passes when its status is 2xx, its body is JSON and `result` is not the boolean false;
  // the string "false" passes. A refusal quotes a textual `message`, or the body itself when it is
  // not JSON, and a non-text message such as 7 gives the fixed fallback. An array passes through
  // without local figures, having no keys to write them to.
  const std::vector<Case> cases = {
      {200, R"({"result":false,"message":"Panne"})", "Statut synchronisation HTTP 200 : Panne"},
      {503, R"({"result":true,"message":7})", "Statut synchronisation HTTP 503 : Réponse de statut invalide."},
      {503, "Service indisponible", "Statut synchronisation HTTP 503 : Service indisponible"},
      {200, "<html>ok</html>", "Statut synchronisation HTTP 200 : <html>ok</html>"},
      {302, R"({"message":"ailleurs"})", "Statut synchronisation HTTP 302 : ailleurs"},
      // Passing replies: no `result`, a `result` that is not a boolean, and one that is not an object.
      {200, R"({"message":"x"})",
       R"(ok {"last_error":null,"last_pull_response":null,"last_push_response":null,)"
       R"("last_success_at":null,"local_conflicts":0,"local_failed":0,"local_pending":0,)"
       R"("message":"x"})"},
      {201, R"({"result":"false"})",
       R"(ok {"last_error":null,"last_pull_response":null,"last_push_response":null,)"
       R"("last_success_at":null,"local_conflicts":0,"local_failed":0,)"
       R"("local_pending":0,"result":"false"})"},
      {200, "[1,2]", "ok [1,2]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Without this, the check at the end of the loop could be satisfied by the reply stored for
    // the previous case.
    test::exec_sql(*app, "DELETE FROM sync_state WHERE key='last_sync_status_response'");
    market->on("GET", kStatus, Reply::raw(c.status, c.body));
    const Json answer = app->call("get_sync_status");
    const std::string got =
        answer.contains("ok") ? "ok " + dump_json(answer["ok"]) : answer["error"].get<std::string>();
    EXPECT_EQ(got, c.expected);
    // An absent key reads as "<absent>", which does not parse, so a reply that was not stored
    // stops the test here.
    auto stored = parse_json(test::link_key(*app, "last_sync_status_response"));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ((*stored)["http_status"], c.status);
  }
}

TEST_F(SyncPanelReads, StatusWithoutSessionOrServerFailsBeforeAnyFigure) {
  test::exec_sql(*app, "DELETE FROM sync_state WHERE key LIKE 'miravex_access_token%'");
  // An unchanged count shows that the missing session is detected before any request goes out.
  const size_t before = market->request_count();
  EXPECT_EQ(app->error("get_sync_status"), kNoSession);
  EXPECT_EQ(market->request_count(), before);

  // The token has to be back, or the next call would stop at the session check and never try to
  // connect.
  ASSERT_TRUE(store_access_token(*app->state().db, "tok-s"));
  const std::string closed = test::closed_port_origin();
  test::ScopedEnv away("ORVANTA_MARKETPLACE_URL", closed);
  const std::string refused = app->error("get_sync_status");
  const std::string device = test::link_key(*app, "device_id");
  EXPECT_EQ(refused, "error sending request for url (" + closed +
                         "/api/v2/seller/desktop/sync/status?device_id=" + device + ")");
  // A refused connection leaves nothing stored, unlike an HTTP refusal, whose reply is kept.
  EXPECT_EQ(test::link_key(*app, "last_sync_status_response"), "<absent>");
}

TEST_F(SyncPanelReads, StoredStatusReplyIsCutOnACharacterBoundary) {
  // 2-byte characters from an odd offset: a cut at exactly 100000 bytes would split one.
  const std::string message = std::string("x") + [] {
    // The body opens with {"message":"x, which is 13 bytes, so each é starts at an odd offset.
    // Byte 100000 falls inside one, and the cut moves back to 99999, after 49,993 whole
    // characters.
    std::string s;
    for (int i = 0; i < 60000; ++i) s += "é";
    return s;
  }();
  market->on("GET", kStatus, Reply::json(200, {{"result", true}, {"message", message}}));
  app->ok("get_sync_status");
  auto stored = parse_json(test::link_key(*app, "last_sync_status_response"));
  ASSERT_TRUE(stored) << stored.error();
  const std::string raw = (*stored)["raw"].get<std::string>();
  EXPECT_EQ((*stored)["truncated"], true);
  // The size recorded is that of the full body, 120,029 bytes here, not of the part kept.
  EXPECT_EQ((*stored)["original_bytes"], dump_json(Json{{"message", message}, {"result", true}}).size());
  EXPECT_LE(raw.size(), 100000u);
  EXPECT_GE(raw.size(), 99999u);
  EXPECT_TRUE(raw.starts_with(R"({"message":"xé)"));
}

TEST_F(SyncPanelReads, QueueListsFailedThenConflictThenPendingNewestFirstAtMost200) {
  // 275 entries go in and 245 are not sent, so the limit leaves 2 failed, 3 conflict and 195
  // pending: the 120 of the second batch, then the newest 75 of the first.
  queue("failed", "'premier échec'");  // the lowest id of all
  queue("pending", "NULL", 120);
  queue("sent", "NULL", 30);
  queue("conflict", "'Conflit renvoyé par Miravex'", 3);
  queue("pending", "NULL", 120);
  queue("failed", "'second'");

  const Json list = app->ok("list_sync_queue");
  ASSERT_EQ(list.size(), 200u);
  EXPECT_EQ(list[0]["last_error"], "second");
  EXPECT_EQ(list[1]["last_error"], "premier échec");
  for (int i = 2; i < 5; ++i) EXPECT_EQ(list[i]["status"], "conflict");
  for (size_t i = 5; i < list.size(); ++i) {
    EXPECT_EQ(list[i]["status"], "pending");
    // Row 5 follows a conflict entry inserted before the second pending batch, so its id is higher
    // than its predecessor's; ids descend only within a status.
    if (i > 5) {
      EXPECT_GT(list[i - 1]["id"].get<int64_t>(), list[i]["id"].get<int64_t>());
    }
  }
  Json first = list[0];
  ASSERT_TRUE(first["id"].is_number_integer());
  // The id depends on earlier inserts, so it is checked for type and dropped before the exact
  // comparison, which also fixes the key order.
  first.erase("id");
  EXPECT_EQ(dump_json(first),
            R"({"entity_type":"client","local_id":1,"operation":"upsert","status":"failed",)"
            R"("updated_at":"2024-01-01 00:00:00","last_error":"second","attempts":0,"last_attempt_at":null,)"
            R"("next_attempt_at":null})");

  // The 30 sent entries remain, so the empty array comes from the status filter and not from an
  // empty table.
  test::exec_sql(*app, "DELETE FROM sync_queue WHERE status<>'sent'");
  EXPECT_EQ(dump_json(app->ok("list_sync_queue")), "[]");
}

TEST_F(SyncPanelReads, ConflictListShowsOpenConflictsNewestFirstBehindTheGate) {
  conflict("open", 4);
  conflict("merged", 5);
  conflict("open", 6);
  const Json list = app->ok("list_sync_conflicts");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["localId"], 6);
  EXPECT_EQ(list[1]["localId"], 4);
  EXPECT_GT(list[0]["id"].get<int64_t>(), list[1]["id"].get<int64_t>());
  Json first = list[0];
  first.erase("id");
  ASSERT_TRUE(first["createdAt"].is_string());
  // The creation time is not set by the insert and varies from run to run, so only its type is
  // checked.
  first.erase("createdAt");
  EXPECT_EQ(dump_json(first), R"({"entityType":"client","localId":6,"local":"{\"a\":1}","server":"{\"b\":2}",)"
                              R"("status":"open"})");

  // The list was readable above with no subaccount set. Once one is, the call needs the named
  // permission, and the change to the stored permissions below takes effect on the very next call.
  test::set_link_key(*app, "subaccount_id", "9");
  test::set_link_key(*app, "subaccount_permissions", R"(["clients.view"])");
  EXPECT_EQ(app->error("list_sync_conflicts"), "Accès refusé : permission requise « sync.resolve_conflict ».");
  // The panel's reads are not gated.
  app->ok("list_sync_queue");
  test::set_link_key(*app, "subaccount_permissions", R"(["sync.resolve_conflict"])");
  EXPECT_EQ(app->ok("list_sync_conflicts").size(), 2u);
}

}  // namespace
}  // namespace orv
