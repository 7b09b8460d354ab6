// A run's long work in short holds of the database lock: a first sync with a long sent history to
// purge and a page of many customers and operations, watched hold by hold. No hold changes more
// than one step's rows, and a writer call made between two holds (as a sale waiting for the lock
// would be) gets in while the page and the purge are under way, its change queued for the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

}  // namespace
}  // namespace orv
