// A run's long work in short holds of the database lock: a first sync with a long sent history to
// purge and a page of many customers and operations, watched hold by hold. No hold changes more
// than one step's rows, and a writer call made between two holds (as a sale waiting for the lock
// would be) gets in while the page and the purge are under way, its change queued for the server.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>

#include "marketplace/sync/sync_push.h"
#include "marketplace/sync/sync_run.h"
#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using namespace test;

constexpr int kOldSent = 12000;  // sent entries older than the retention
constexpr int kCustomers = 300;  // customers of the page
constexpr int kOperations = 300;  // client operations of the page

struct Watch {
  TestApp* app = nullptr;
  bool inside = false;
  int64_t holds = 0;
  int64_t most_rows = 0;
  // Holds after which the page's customers or the sent history had moved on, and the calls made
  // between two holds, with what was there when they went in.
  int64_t customer_steps = 0;
  int64_t purge_steps = 0;
  int64_t last_customers = -1;
  int64_t last_sent = -1;
  std::vector<std::string> made_during_page;
  bool made_during_purge = false;
  // The writer's sync level seen between two holds (a sale commits at it).
  std::set<std::string> sync_levels;
};

int64_t count_of(TestApp& app, std::string_view sql) {
  const auto rows = queue_sql_rows(app, sql);
  return rows.empty() ? -1 : std::stoll(rows.front());
}

void on_hold(void* context, std::chrono::nanoseconds, int64_t rows) {
  auto& w = *static_cast<Watch*>(context);
  if (w.inside) return;
  w.inside = true;
  ++w.holds;
  w.most_rows = std::max(w.most_rows, rows);
  const int64_t customers =
      count_of(*w.app, "SELECT COUNT(*) FROM client_remote_identities WHERE identity_key LIKE 'marketplace:%'");
  const int64_t sent = count_of(*w.app, "SELECT COUNT(*) FROM sync_queue WHERE status='sent'");
  for (const std::string& level : queue_sql_rows(*w.app, "PRAGMA synchronous")) w.sync_levels.insert(level);
  if (w.last_customers >= 0 && customers > w.last_customers) {
    ++w.customer_steps;
    if (customers < kCustomers && w.made_during_page.empty()) {
      const std::string name = "Vente au comptoir " + std::to_string(customers);
      w.app->ok("create_client", {{"input", {{"contactName", name}}}});
      w.made_during_page.push_back(name);
    }
  }
  if (w.last_sent >= 0 && sent < w.last_sent) {
    ++w.purge_steps;
    if (!w.made_during_purge && sent > 1000) {
      w.app->ok("create_client", {{"input", {{"contactName", "Pendant la purge"}}}});
      w.made_during_purge = true;
    }
  }
  w.last_customers = customers;
  w.last_sent = sent;
  w.inside = false;
}

TEST_F(SyncFixture, AFirstSyncAppliesItsPageAndPurgesInShortHoldsThatLetAWriterIn) {
  exec_sql(app, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < " + std::to_string(kOldSent) +
                    ") INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id, status, created_at) "
                    "SELECT 'client', i, 'upsert', '2026-01-01', 'hist-' || i, 'sent', datetime('now', '-90 days') FROM n");
  Json customers = Json::array();
  for (int i = 1; i <= kCustomers; ++i) customers.push_back({{"id", 7000 + i}, {"name", "Acheteur " + std::to_string(i)}});
  Json operations = Json::array();
  for (int i = 1; i <= kOperations; ++i)
    operations.push_back({{"server_id", i},
                          {"sync_id", "srv-" + std::to_string(i)},
                          {"entity_type", "client"},
                          {"remote_id", std::to_string(9000 + i)},
                          {"payload", {{"contactName", "Client serveur " + std::to_string(i)}}}});
  market.on("GET", kPull, Reply::json(200, {{"result", true},
                                            {"next_id", kOperations},
                                            {"operations", operations},
                                            {"customers", customers}}));
  market.on("POST", kAck, Reply::json(200, {{"result", true}}));

  Watch watch;
  watch.app = &app;
  const std::vector<std::string> sync_level = queue_sql_rows(app, "PRAGMA synchronous");
  app.state().db->watch_holds(&on_hold, &watch);
  auto report = sync_now(*app.state().db);
  app.state().db->watch_holds(nullptr, nullptr);
  ASSERT_TRUE(report) << report.error();

  EXPECT_EQ(report->purged_sent_operations, static_cast<uint64_t>(kOldSent - 100));
  EXPECT_EQ(report->operations_report.received, static_cast<uint64_t>(kOperations));
  EXPECT_EQ(report->operations_report.server_ids.size(), static_cast<size_t>(kOperations));
  EXPECT_EQ(link_key(app, "last_server_id"), std::to_string(kOperations));
  EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM clients WHERE CAST(remote_id AS INTEGER) BETWEEN 9001 AND 9300"), kOperations);
  EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM client_remote_identities WHERE identity_key LIKE 'marketplace:7%'"),
            kCustomers);

  // No hold wrote more than a step's rows (a slice of the page, one step of the purge): the purge in
  // one statement writes 11,900.
  EXPECT_LE(watch.most_rows, 1000) << watch.holds << " holds";
  EXPECT_GE(watch.customer_steps, kCustomers / 50);
  EXPECT_GE(watch.purge_steps, kOldSent / 500);
  // The purge's holds leave the log's sync to after them; between holds, and after the run, the
  // writer's commits sync as they did before it.
  EXPECT_EQ(watch.sync_levels, std::set<std::string>(sync_level.begin(), sync_level.end()));
  EXPECT_EQ(queue_sql_rows(app, "PRAGMA synchronous"), sync_level);
  // The calls made between two holds went in there, and their changes wait for the next push.
  ASSERT_EQ(watch.made_during_page.size(), 1u);
  EXPECT_TRUE(watch.made_during_purge);
  for (const std::string& name : {watch.made_during_page.front(), std::string("Pendant la purge")}) {
    EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM sync_queue q JOIN clients c ON c.id=q.local_id "
                            "WHERE q.entity_type='client' AND q.status='pending' AND c.contact_name='" +
                                name + "'"),
              1)
        << name;
  }
}

// A push's preparation and its batch on a long queue: a history of sent entries, clients each with a
// superseded entry and its newer one waiting, failed entries not yet due, item entries left in
// 'conflict' at both ends. Watched hold by hold with the SQLite instructions each ran.
constexpr int kHistory = 30000;
constexpr int kRecords = 1500;
constexpr int kLate = 20;

struct QueueWatch {
  SyncFixture* fixture = nullptr;
  TestApp* app = nullptr;
  MarketplaceDouble* market = nullptr;
  bool inside = false;
  int64_t thousands = 0;  // instructions of the hold under way, in thousands
  int64_t most_thousands = 0;
  int64_t holds_before_push = 0;
  bool made_before_push = false;
};

int count_instructions(void* context) {
  ++static_cast<QueueWatch*>(context)->thousands;
  return 0;
}

void on_queue_hold(void* context, std::chrono::nanoseconds, int64_t) {
  auto& w = *static_cast<QueueWatch*>(context);
  if (w.inside) return;
  w.inside = true;
  w.most_thousands = std::max(w.most_thousands, w.thousands);
  const bool pushed = std::any_of(w.market->requests().begin(), w.market->requests().end(),
                                  [](const RecordedRequest& r) { return r.path == kPush; });
  if (!pushed && ++w.holds_before_push == 3) {
    w.app->ok("create_client", {{"input", {{"contactName", "Pendant la préparation"}}}});
    w.made_before_push = true;
  }
  w.thousands = 0;
  w.inside = false;
}

TEST_F(SyncFixture, ALongQueueIsTidiedAndReadInShortHoldsAndItsBatchIsTheOneOfASingleHold) {
  const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < {}) ";
  exec_sql(app, "UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox'");
  exec_sql(app, fmt::format(fmt::runtime(numbers), kRecords + kLate) +
                    "INSERT INTO clients(id, contact_name) SELECT 10000+i, 'Client ' || i FROM n");
  exec_sql(app, "UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox'");
  const std::string insert =
      "INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id, status, next_attempt_at) ";
  exec_sql(app, fmt::format(fmt::runtime(numbers), kLate) + insert +
                    "SELECT 'client', 10000+" + std::to_string(kRecords) +
                    "+i, 'upsert', '2026-01-01', 'late-' || i, 'failed', datetime('now', '+1 hour') FROM n");
  exec_sql(app, insert + "VALUES('item', 900001, 'upsert', '2026-01-01', 'conf-a', 'conflict', NULL)");
  exec_sql(app, fmt::format(fmt::runtime(numbers), kHistory) + insert +
                    "SELECT 'client', 50000+i, 'upsert', '2026-01-01', 'hist-' || i, 'sent', NULL FROM n");
  for (const char* kind : {"dup", "new"})
    exec_sql(app, fmt::format(fmt::runtime(numbers), kRecords) + insert +
                      "SELECT 'client', 10000+i, 'upsert', '2026-01-01', '" + kind + "-' || i, 'pending', NULL FROM n");
  exec_sql(app, insert + "VALUES('item', 900002, 'upsert', '2026-01-01', 'conf-b', 'conflict', NULL)");
  market.on_call("POST", kPush, [](const RecordedRequest& r) {
    Json accepted = Json::array();
    const Json operations = r.json().at("operations");  // a copy: the loop outlives the parsed body
    for (const Json& op : operations) accepted.push_back({{"sync_id", op["sync_id"]}, {"status", "sent"}});
    return Reply::json(200, {{"result", true}, {"accepted", accepted}, {"conflicts", Json::array()}});
  });
  market.on("GET", kPull, Reply::json(200, {{"result", true}, {"next_id", 0}, {"operations", Json::array()}}));

  QueueWatch watch{this, &app, &market};
  sqlite3* writer = nullptr;
  {
    auto conn = app.state().db->lock();
    ASSERT_TRUE(conn) << conn.error();
    writer = (*conn)->handle();
  }
  sqlite3_progress_handler(writer, 1000, &count_instructions, &watch);
  app.state().db->watch_holds(&on_queue_hold, &watch);
  auto report = sync_now(*app.state().db);
  app.state().db->watch_holds(nullptr, nullptr);
  sqlite3_progress_handler(writer, 0, nullptr, nullptr);
  ASSERT_TRUE(report) << report.error();

  // What is pushed, and in what order, is what the tidy-ups and the read of the whole queue in one
  // hold gave: the newer entry of each of the first clients, oldest first, none of the superseded
  // ones and none of those not yet due.
  const std::vector<Json> sent = pushes();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<std::string> ids;
  for (const Json& op : sent.front()["operations"]) ids.push_back(op["sync_id"].get<std::string>());
  std::vector<std::string> expected;
  for (size_t i = 1; i <= kSyncBatchSize; ++i) expected.push_back("new-" + std::to_string(i));
  EXPECT_EQ(ids, expected);
  // The whole queue was tidied, its newest end included.
  EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM sync_queue WHERE sync_id LIKE 'dup-%'"), 0);
  EXPECT_EQ(queue_sql_rows(app, "SELECT status, COUNT(*) FROM sync_queue WHERE sync_id LIKE 'new-%' GROUP BY status"),
            (std::vector<std::string>{"pending|" + std::to_string(kRecords - kSyncBatchSize),
                                      "sent|" + std::to_string(kSyncBatchSize)}));
  EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM sync_queue WHERE sync_id LIKE 'late-%' AND status='failed'"), kLate);
  EXPECT_EQ(queue_sql_rows(app, "SELECT sync_id, status FROM sync_queue WHERE entity_type='item' ORDER BY id"),
            (std::vector<std::string>{"conf-a|sent", "conf-b|sent"}));
  // A call made between two holds of the preparation went in, its entry waiting for the next push.
  ASSERT_TRUE(watch.made_before_push);
  EXPECT_EQ(count_of(app, "SELECT COUNT(*) FROM sync_queue q JOIN clients c ON c.id=q.local_id WHERE "
                          "q.entity_type='client' AND q.status='pending' AND c.contact_name='Pendant la préparation'"),
            1);
  // No hold walked the queue whole: over its 33,000 entries, dropping the superseded ones in one
  // statement runs some 350,000 instructions and reading the batch in one some 120,000; a window of
  // the walk runs at most about 60,000.
  EXPECT_LE(watch.most_thousands, 100) << watch.holds_before_push << " holds before the push";
}

}  // namespace
}  // namespace orv
