// A synchronisation run against the test double: what it sends, the exact report, the cursors,
// the stored replies and the failure texts with what each failure leaves behind.
#include <gtest/gtest.h>

#include "marketplace/sync/sync_run.h"
#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using test::Reply;
using test::SyncFixture;
using namespace test;

class SyncRun : public SyncFixture {};

// Removing the stored token makes the run fail before any request; the queue is compared whole, so
// a failed run may not drop, merge or re-mark an entry.
TEST_F(SyncRun, WithoutASessionNothingIsSentAndTheQueueStaysAsItWas) {
  test::exec_sql(app, "DELETE FROM sync_state WHERE key='miravex_access_token'");
  const int64_t id = supplier("Sans session");
  app.ok("update_supplier", {{"id", id}, {"input", {{"companyName", "Renommé"}}}});  // superseded entry
  const auto before = queue();
  // The creation and the rename each leave an entry; without both, the final comparison could pass
  // on an empty queue.
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(app.error("sync_now"), "Session Miravex absente ou expirée. Reconnectez le compte vendeur.");
  EXPECT_EQ(market.request_count(), 0u);
  EXPECT_EQ(queue(), before);
}

TEST_F(SyncRun, EmptyOutboxSendsNoPushAndAnswersTheEmptyReport) {
  // The page holds nothing but `result`, so the import counts must come out as zeros and the
  // catalogue report as null.
  market.on("GET", kPull, Reply::json(200, {{"result", true}}));
  Json report = app.ok("sync_now");
  // Compared as text, so key order and null against a left-out key count too.
  EXPECT_EQ(
      dump_json(report),
      R"({"push":{"result":true,"accepted":[],"conflicts":[],"message":"Aucune modification locale en attente."},)"
      R"("pull":{"result":true},)"
      R"("importReport":{"received":0,"inserted":0,"updated":0,"skipped":0,"conflicts":0,"errors":[]},)"
      R"("partCatalogReport":null,"recordsReport":{"received":0,"processed":0,"errors":[]},)"
      R"("operationsReport":{"received":0,"processed":0,"skipped":0,"server_ids":[],"errors":[]},)"
      R"("purgedSentOperations":0})");
  auto log = market.requests();
  // One request in all proves no push went out, and must hold before log[0] is read.
  ASSERT_EQ(log.size(), 1u);
  const std::string device = test::link_key(app, "device_id");
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].raw_query, "device_id=" + device + "&after_id=0&limit=100&catalog_version=");
  EXPECT_EQ(log[0].header("Authorization"), "Bearer tok-sync");
  EXPECT_EQ(log[0].header("X-Orvanta-Device"), device);
  EXPECT_EQ(log[0].header("X-Device-ID"), device);
  EXPECT_EQ(log[0].header("Accept"), "application/json");
  // The body is kept as an escaped string; original_bytes counts it unescaped: {"result":true} is
  // 15 bytes.
  EXPECT_EQ(test::link_key(app, "last_sync_pull_response"),
            R"({"http_status":200,"original_bytes":15,"raw":"{\"result\":true}","truncated":false})");
  EXPECT_NE(test::link_key(app, "last_sync_success_at"), "<absent>");
  // The report's push part is made locally, so no server reply is stored for it.
  EXPECT_EQ(test::link_key(app, "last_sync_push_response"), "<absent>");
}

}  // namespace
}  // namespace orv
