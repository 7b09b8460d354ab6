// The pull half of a run against the test double: the cursors and what moves them, the part
// catalogue version, the reference lists, the records count, the refusals, the acknowledgement,
// the success time, the purge of the sent history, and the run lock shared by concurrent calls.
#include <gtest/gtest.h>

#include <httplib.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>

#include "app/command_table.h"
#include "marketplace/sync/sync_progress.h"
#include "marketplace/sync/sync_run.h"
#include "marketplace/sync/sync_test_util.h"
#include "app/command_table.h"
#include "marketplace/sync_run_lock.h"
#include "shell/serve.h"

namespace orv {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Feeds sync_now one scripted pull page after another and checks the query it sent, the report it
// returned and the link keys it left behind. Those keys carry over from one run to the next within
// a test, so many expectations depend on the pages served before. The acknowledgement and the text
// conversions are called directly, without a run. The fixture's helpers read the device id from
// the database and the latest pull from the request log. The run lock is tested last, in a child
// process, because a broken lock cannot be mended.
class SyncPull : public SyncFixture {
 protected:
  // The id is absent until a run has created it, so this is of use only after the first sync_now.
  std::string device() { return test::link_key(app, "device_id"); }
  std::string last_query() {
    // Works on a copy of the log and drops entries from its end, so requests made after the pull
    // do not hide it.
    for (auto log = market.requests(); !log.empty(); log.pop_back())
      if (log.back().path == kPull) return log.back().raw_query;
    return "<none>";
  }
};

// The cursor follows next_id exactly, backwards as well, and moves only once the whole page has
// been accepted.
TEST_F(SyncPull, CursorsMoveOnlyFromAnIntegerNextIdAfterTheWholePage) {
  // A stored cursor that is no number counts as 0, as the query below shows.
  test::set_link_key(app, "last_server_id", "abc");
  market.on("GET", kPull, Reply::json(200, {{"result", true}, {"next_id", 120}}));
  app.ok("sync_now");
  EXPECT_EQ(last_query(), "device_id=" + device() + "&after_id=0&limit=100&catalog_version=");
  EXPECT_EQ(test::link_key(app, "last_server_id"), "120");

  // A null leaves the cursor; a position of a form that is no whole number refuses the page.
  market.on("GET", kPull, Reply::json(200, {{"result", true}, {"next_id", nullptr}}));
  app.ok("sync_now");
  EXPECT_EQ(test::link_key(app, "last_server_id"), "120");
  // 1e3 is refused although its value is whole, because it is a floating-point number. The
  // unsigned value is one above the largest int64, and the last text, with twenty digits, does not
  // fit either.
  const Json refused[] = {120.5, "12a", 1e3, Json::array({5}), Json(uint64_t{9223372036854775808ULL}),
                          "99999999999999999999"};
  for (const Json& next : refused) {
    market.on("GET", kPull, Reply::json(200, {{"result", true}, {"next_id", next}}));
    EXPECT_EQ(app.error("sync_now"), "Synchronisation pull impossible : la réponse du serveur n'a pas pu être lue.") << next;
    // The request still asks from 120, so the refusals before it left no trace in the cursor.
    EXPECT_EQ(last_query(), "device_id=" + device() + "&after_id=120&limit=100&catalog_version=") << next;
    EXPECT_EQ(test::link_key(app, "last_server_id"), "120");
  }
  // A whole number written as text is accepted like a number.
  market.on("GET", kPull, Reply::json(200, {{"result", true}, {"next_id", "121"}}));
  app.ok("sync_now");
  EXPECT_EQ(test::link_key(app, "last_server_id"), "121");
  // A lower and even negative position is taken as it comes: the desktop does not insist that the
  // cursor grows.
  market.on("GET", kPull, Reply::json(200, {{"result", true}, {"next_id", -7}}));
  app.ok("sync_now");
  EXPECT_EQ(test::link_key(app, "last_server_id"), "-7");

  // A page that fails part-way keeps the cursor, so the next run asks for the same page.
  market.on("GET", kPull,
            Reply::json(200, {{"next_id", 300}, {"meta", {{"catalog_count", 3}}}, {"catalog", Json::array()}}));
  // The count promises three products and the list is empty, so the page is refused and its
  // next_id of 300 is not stored.
  EXPECT_EQ(app.error("sync_now"), "Réponse pull incohérente : meta.catalog_count=3 mais catalog est vide.");
  EXPECT_EQ(test::link_key(app, "last_server_id"), "-7");
  // A missing catalog is treated like an empty one.
  market.on("GET", kPull, Reply::json(200, {{"next_id", 300}, {"meta", {{"catalog_count", 2}}}}));
  EXPECT_EQ(app.error("sync_now"), "Réponse pull incohérente : meta.catalog_count=2 mais catalog est vide.");
  market.on("GET", kPull, Reply::json(200, {{"result", true}}));
  app.ok("sync_now");
  EXPECT_EQ(last_query(), "device_id=" + device() + "&after_id=-7&limit=100&catalog_version=");
}

// Reference lists are stored as JSON text in whatever form they arrive, while lists the page does
// not name are left alone.
TEST_F(SyncPull, PartCatalogueVersionReferenceListsAndRecordsCount) {
  Json page = {{"result", true},
               {"part_catalog_v2", {{"version", "2026.12"}, {"items", Json::array()}}},
               {"meta", {{"catalog_count", 0}}},
               {"catalog", Json::array()},
               {"categories", Json::array({{{"slug", "f"}, {"id", 1}, {"name", "Freinage"}}})},
               {"warranties", nullptr},
               {"fuel_types", "diesel"},
               {"records", Json::array({{{"entity_type", "supplier"}}, {{"entity_type", "purchase_order"}}})},
               {"unknown_key", 1}};
  market.on("GET", kPull, Reply::json(200, page));
  Json report = app.ok("sync_now");
  EXPECT_EQ(dump_json(report["partCatalogReport"]), R"({"version":"2026.12","items":0})");
  EXPECT_EQ(dump_json(report["importReport"]),
            R"({"received":0,"inserted":0,"updated":0,"skipped":0,"conflicts":0,"errors":[]})");
  EXPECT_EQ(dump_json(report["recordsReport"]), R"({"received":2,"processed":2,"errors":[]})");
  EXPECT_EQ(test::link_key(app, "part_catalog_version"), "2026.12");
  // The keys are stored in alphabetical order, although the page gave slug first.
  EXPECT_EQ(test::link_key(app, "catalog_categories"), R"([{"id":1,"name":"Freinage","slug":"f"}])");
  // A null sent by the server is stored as the text null, which differs from a key that was never
  // written, like the brands below.
  EXPECT_EQ(test::link_key(app, "catalog_warranties"), "null");
  // The quotes belong to the stored value, since it is JSON and not bare text.
  EXPECT_EQ(test::link_key(app, "catalog_fuel_types"), R"("diesel")");
  EXPECT_EQ(test::link_key(app, "catalog_brands"), "<absent>");

  // The version goes back with the next pull; a version that is not a text is reported as sent
  // and not stored; `records` that is not a list counts 0.
  market.on("GET", kPull, Reply::json(200, {{"part_catalog_v2", {{"version", 7}}}, {"records", {{"a", 1}}}}));
  report = app.ok("sync_now");
  // Shows the version stored by the first run, sent before the reply with the number 7 is read.
  EXPECT_EQ(last_query(), "device_id=" + device() + "&after_id=0&limit=100&catalog_version=2026.12");
  EXPECT_EQ(dump_json(report["partCatalogReport"]), R"({"version":7,"items":0})");
  EXPECT_EQ(dump_json(report["recordsReport"]), R"({"received":0,"processed":0,"errors":[]})");
  // The number was reported but did not replace the stored text.
  EXPECT_EQ(test::link_key(app, "part_catalog_version"), "2026.12");
  EXPECT_EQ(queue_sql_rows(app, "SELECT value FROM sync_runtime WHERE key='suppress_outbox'"),
            (std::vector<std::string>{"0"}));
}

// Whatever form the refusal takes, the error names the HTTP status and the best text at hand: the
// message field, else the raw body, else a fixed sentence when the JSON has no message.
TEST_F(SyncPull, RefusedPullsEndTheRunWithTheServerText) {
  supplier("Poussé");
  // An empty accepted list settles nothing, so the supplier goes back to pending and is pushed
  // again by the next run.
  market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
  const std::pair<Reply, std::string> cases[] = {
      {Reply::json(200, {{"result", false}, {"message", "Limite atteinte"}}),
       "Synchronisation pull HTTP 200 : Limite atteinte"},
      {Reply::json(404, {{"message", "absent"}}), "Synchronisation pull HTTP 404 : absent"},
      {Reply::raw(502, "Bad gateway", "text/plain"), "Synchronisation pull HTTP 502 : Bad gateway"},
      {Reply::raw(200, "pas du json", "text/plain"), "Synchronisation pull HTTP 200 : pas du json"},
      {Reply::json(200, {{"result", false}}), "Synchronisation pull HTTP 200 : Réponse Miravex invalide."},
  };
  // Each of the five runs pushes before its pull is refused, which is where the five attempts
  // checked below come from.
  for (const auto& [reply, text] : cases) {
    market.on("GET", kPull, reply);
    EXPECT_EQ(app.error("sync_now"), text);
    // The reply is kept even when the run fails on it.
    EXPECT_NE(test::link_key(app, "last_sync_pull_response"), "<absent>");
  }
  // Neither the success time nor the cursor is written by a run whose pull was refused.
  EXPECT_EQ(test::link_key(app, "last_sync_success_at"), "<absent>");
  EXPECT_EQ(test::link_key(app, "last_server_id"), "<absent>");
  // The push results of those runs stay: the entry went back to pending after the first reply.
  EXPECT_EQ(queue_sql_rows(app, "SELECT status, attempts FROM sync_queue"), (std::vector<std::string>{"pending|5"}));

  ScopedEnv env("ORVANTA_MARKETPLACE_URL", closed_port_origin());
  // With an entry waiting, the run would fail at the push; an empty queue lets it reach the pull,
  // whose message is wanted here.
  test::exec_sql(app, "DELETE FROM sync_queue");
  EXPECT_EQ(app.error("sync_now"),
            "Synchronisation pull impossible : connexion au serveur échouée. Vérifiez le réseau, DNS et pare-feu.");
}

TEST_F(SyncPull, AcknowledgementSendsTheIntegersOnceAndNamesItsStatus) {
  market.on("POST", kAck, Reply::json(200, {{"result", true}}));
  // An empty list succeeds without any request.
  ASSERT_TRUE(acknowledge_server_ids("tok-sync", "dev-1", {}));
  EXPECT_EQ(market.request_count(), 0u);
  // The ids keep their order, and a negative one passes unchanged.
  ASSERT_TRUE(acknowledge_server_ids("tok-sync", "dev-1", {7, -2, 9}));
  auto log = market.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].body, R"({"device_id":"dev-1","server_ids":[7,-2,9]})");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-sync");
  EXPECT_EQ(log[0].header("X-Device-ID"), "dev-1");
  // The body is no JSON, yet the error needs only the status, so it stays the same whatever the
  // server writes.
  market.on("POST", kAck, Reply::raw(404, "not json"));
  auto refused = acknowledge_server_ids("tok-sync", "dev-1", {7});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Acquittement des opérations serveur impossible (HTTP 404).");
  EXPECT_EQ(market.request_count(), 2u);  // one try only
}

// These are plain functions, so the test needs neither the app nor the double.
TEST(SyncValues, SuccessTimeAndCursorTexts) {
  using namespace std::chrono;
  const system_clock::time_point base = sys_days{2026y / 12 / 16} + 4h + 5min + 6s;
  // The fraction takes 0, 3, 6 or 9 digits, the shortest of these that loses nothing: 120 ms gives
  // .120, 5 µs needs six digits and 1 ns all nine.
  const std::pair<nanoseconds, std::string> times[] = {
      {0ns, "2026-12-16T04:05:06+00:00"},
      {120ms, "2026-12-16T04:05:06.120+00:00"},
      {123456us, "2026-12-16T04:05:06.123456+00:00"},
      {5us, "2026-12-16T04:05:06.000005+00:00"},
      {123456789ns, "2026-12-16T04:05:06.123456789+00:00"},
      {1ns, "2026-12-16T04:05:06.000000001+00:00"},
  };
  // The cast brings the extra time to the clock's own tick, so that the sum remains a system_clock
  // time point.
  for (const auto& [extra, text] : times)
    EXPECT_EQ(rfc3339_utc(base + duration_cast<system_clock::duration>(extra)), text);

  // The whole text has to be a number in the int64 range. One plus sign is allowed, while a
  // leading space, a second sign or trailing letters make it 0, and so does one more than the
  // largest int64. Reading from 0 means pulling from the start.
  const std::pair<std::optional<std::string>, int64_t> cursors[] = {{std::nullopt, 0},
                                                                    {"", 0},
                                                                    {"abc", 0},
                                                                    {"120", 120},
                                                                    {"-5", -5},
                                                                    {"+5", 5},
                                                                    {"12a", 0},
                                                                    {" 12", 0},
                                                                    {"1.5", 0},
                                                                    {"++5", 0},
                                                                    {"9223372036854775807", INT64_MAX},
                                                                    {"9223372036854775808", 0}};
  for (const auto& [stored, after] : cursors) EXPECT_EQ(pull_after_id(stored), after) << stored.value_or("<none>");
}

// A sent entry is deleted only if it is older than the retention and also outside the newest 100
// of its type.
TEST_F(SyncPull, PurgeKeepsTheRetentionAndTheNewestHundredOfEachType) {
  market.on("GET", kPull, Reply::json(200, {{"result", true}}));
  auto fill = [&] {
    // Ids grow in the order of insertion, so the young suppliers are the newest. The failed entry
    // is the oldest by far, but it is not sent, and its next attempt lies a day ahead so that the
    // run does not push it.
    test::exec_sql(app, R"(DELETE FROM sync_queue;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 250)
      INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id, status, created_at)
        SELECT 'supplier', i, 'upsert', '2026-01-01', 'old-' || i, 'sent', datetime('now', '-10 days') FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 20)
      INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id, status, created_at)
        SELECT 'client', i, 'upsert', '2026-01-01', 'cold-' || i, 'sent', datetime('now', '-10 days') FROM n;
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 5)
      INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id, status, created_at)
        SELECT 'supplier', 1000 + i, 'upsert', '2026-01-01', 'young-' || i, 'sent', datetime('now', '-2 days') FROM n;
      INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id, status, created_at, next_attempt_at)
        VALUES('supplier', 5000, 'upsert', '2026-01-01', 'old-pending', 'failed', datetime('now', '-99 days'),
               datetime('now', '+1 day'));)");
  };
  // retention setting → entries deleted (old suppliers beyond the newest 100 of their type).
  const std::pair<std::optional<std::string>, uint64_t> table[] = {
      {"7", 155}, {"11", 0}, {"0", 155}, {"abc", 155}, {"99999", 0}, {std::nullopt, 0}, {"1", 155}};
  for (const auto& [setting, purged] : table) {
    SCOPED_TRACE(setting.value_or("<no row>"));
    fill();
    // The row is removed in each round so that the case without a setting really has none.
    test::exec_sql(app, "DELETE FROM app_settings WHERE key='sync_sent_retention_days'");
    if (setting)
      test::exec_sql(app,
                     "INSERT INTO app_settings(key, value) VALUES('sync_sent_retention_days', '" + *setting + "')");
    Json report = app.ok("sync_now");
    EXPECT_EQ(report["purgedSentOperations"], purged);
    // The 20 clients are as old as the deleted suppliers and all stay, because the 100 are counted
    // for each type separately.
    EXPECT_EQ(queue_sql_rows(app, "SELECT COUNT(*) FROM sync_queue WHERE entity_type='client'"),
              (std::vector<std::string>{"20"}));
    EXPECT_EQ(queue_sql_rows(app, "SELECT COUNT(*) FROM sync_queue WHERE sync_id='old-pending'"),
              (std::vector<std::string>{"1"}));
  }
  // The newest 100 kept are the largest ids of the type, whatever their age.
  fill();
  // An UPDATE is enough because the last round of the table left a row behind; the case without
  // one must therefore not be moved to the end.
  test::exec_sql(app, "UPDATE app_settings SET value='1' WHERE key='sync_sent_retention_days'");
  app.ok("sync_now");
  EXPECT_EQ(queue_sql_rows(app,
                           "SELECT MIN(local_id), COUNT(*) FROM sync_queue WHERE entity_type='supplier' AND "
                           "status='sent'"),
            (std::vector<std::string>{"156|100"}));
}

// Each event is flattened to one short text, such as "apply:brands(1/2)", so that the whole order
// can be compared at once.
TEST_F(SyncPull, ProgressNamesEachStepInRunOrder) {
  std::mutex mu;
  std::vector<std::string> steps;
  set_sync_progress_sink([&](const Json& e) {
    // The lock keeps the list whole should events come from different threads.
    std::lock_guard<std::mutex> hold(mu);
    std::string s = e["step"];
    if (e.contains("key"))
      s += ":" + e["key"].get<std::string>() + "(" + std::to_string(e["applied"].get<int>()) + "/" +
           std::to_string(e["total"].get<int>()) + ")";
    if (e.contains("settled"))
      s += "(" + std::to_string(e["settled"].get<int>()) + "/" + std::to_string(e["total"].get<int>()) + ")";
    steps.push_back(s);
  });
  supplier("A");
  supplier("B");
  market.on_call("POST", kPush, [](const RecordedRequest& r) {
    Json accepted = Json::array();
    // The body is held in a variable because the loop refers into it; operations taken straight
    // from a temporary would be gone before the first pass.
    const Json body = r.json();
    for (const Json& op : body["operations"]) accepted.push_back({{"sync_id", op["sync_id"]}, {"status", "sent"}});
    return Reply::json(200, {{"result", true}, {"accepted", accepted}});
  });
  // The page names records before brands, yet brands are applied first: the order is the run's
  // own, not the page's.
  market.on("GET", kPull, Reply::json(200, {{"result", true}, {"records", Json::array()}, {"brands", Json::array()}}));
  app.ok("sync_now");
  // The sink refers to the local mutex and list, so it has to be removed before they go out of
  // scope.
  set_sync_progress_sink({});
  EXPECT_EQ(steps, (std::vector<std::string>{"push", "replies", "replies(1/2)", "replies(2/2)", "pull", "apply",
                                             "apply:brands(1/2)", "apply:records(2/2)", "purge", "done"}));
}

// Two runs are started together while a third call writes to the database. The runs must follow
// one another, and the write must not wait for them.
TEST_F(SyncPull, ConcurrentRunsNeverInterleaveAndOtherCommandsAnswerMeanwhile) {
  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  market.on_call("GET", kPull, [&](const RecordedRequest&) {
    // If two pulls were open at once, the second would count 2 here.
    const int now = ++in_flight;
    most = std::max(most.load(), now);
    // The pause gives an overlap time to show and keeps the first run busy while the other command
    // is timed.
    std::this_thread::sleep_for(400ms);
    --in_flight;
    return Reply::json(200, {{"result", true}});
  });

  // The supplier created during the first run is queued, so the second run may have something to
  // push.
  market.on("POST", kPush, Reply::json(200, {{"result", true}, {"accepted", Json::array()}}));
  // Serve mode, as the window's page reaches it: a run waits on the double while other calls,
  // the database ones included, are answered.
  ServeFront front(app);
  auto run = [&] { return front.post("sync_now", "{}"); };
  // The async policy starts a thread for each call; without it the call could be put off until
  // get() and nothing would run side by side.
  auto first = std::async(std::launch::async, run);
  auto second = std::async(std::launch::async, run);
  while (market.request_count() == 0) std::this_thread::sleep_for(5ms);
  // The clock starts once a request has reached the double, so a run is known to be under way.
  const auto start = std::chrono::steady_clock::now();
  const std::string quick = front.post("create_supplier", R"({"input":{"companyName":"Pendant la synchro"}})");
  EXPECT_TRUE(quick.starts_with(R"({"ok":)")) << quick;
  // The bound lies below the 400 ms the pull takes, so a command that waited for the run to end
  // would normally exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 350ms);
  const std::string answers[] = {first.get(), second.get()};
  for (const std::string& a : answers) EXPECT_TRUE(a.starts_with(R"({"ok":{"push")")) << a;
  EXPECT_EQ(most.load(), 1);
  size_t pulls = 0;
  // Only pulls are counted, since the second run may add a push of its own.
  for (const auto& r : market.requests()) pulls += r.path == kPull;
  // Two pulls mean that the waiting call made its own run and was neither dropped nor answered
  // with the result of the first.
  EXPECT_EQ(pulls, 2u);
}

// The broken mark stays for the life of the process: the fault is made in a child, so the tests
// after this one still get the lock.
TEST_F(SyncPull, ZAfterAFaultInsideTheLockEveryRunFailsAndTouchesNothing) {
  // In this style the child starts the test program afresh and runs this test up to the exit
  // statement, instead of going on from a fork of a process that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  market.on("GET", kPull, Reply::json(200, {{"result", true}}));
  supplier("Intact");
  // The child exits with 0 only if both runs report the lock, no request was made, the queue is
  // unchanged and no device id was created. It leaves through _Exit, which skips the destructors
  // and exit handlers.
  EXPECT_EXIT(
      {
        test::break_run_lock();
        const auto before = queue();
        bool ok = true;
        for (int i = 0; i < 2; ++i)
          ok = ok && app.error("sync_now") == "Le verrou de synchronisation est indisponible.";
        ok = ok && market.request_count() == 0u && queue() == before && test::link_key(app, "device_id") == "<absent>";
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // The parent has its own copy of the lock, which the fault in the child did not reach.
  EXPECT_FALSE(sync_run_lock().broken());
}

}  // namespace
}  // namespace orv
