// Marketplace orders and invoices through a whole synchronisation run against the test double:
// both order keys and the invoice key applied, nothing queued back, the page pulled again
// rewriting the same rows, a text order id stopping the page before the cursor moves, and an
// invoice deleted on the desktop made again by the next pull.
#include <gtest/gtest.h>

#include "marketplace/sync/sync_test_util.h"

namespace orv {
namespace {

using test::kPull;
using test::Reply;

class OrdersThroughSync : public test::SyncFixture {
 protected:
  int64_t invoice_of(std::string_view order) {
    auto rows = test::queue_sql_rows(app, fmt::format("SELECT local_id FROM remote_mappings WHERE entity_type='order' AND "
                                                "remote_id='{}'",
                                                order));
    return rows.size() == 1 ? std::stoll(rows[0]) : 0;
  }
  std::string after_id_of_last_pull() {
    std::string after;
    for (const auto& r : market.requests()) {
      if (r.path != kPull) continue;
      for (const auto& [k, v] : r.query)
        if (k == "after_id") after = v;
    }
    return after;
  }
};

const Json kOrder = Json::parse(R"({"id": 1234, "payment_status": "paid", "shipping": 500, "discount": 100,
  "created_at": "2024-05-03T10:22:11Z", "customer": {"id": 417, "name": "Karim"},
  "details": [{"id": 1, "name": "Filtre", "quantity": 2, "unit_price": 1000}]})");

TEST_F(OrdersThroughSync, OrdersAndInvoicesOfAPageAreAppliedAndNothingIsQueuedBack) {
  Json desktop_order = kOrder;
  desktop_order["id"] = 1235;
  desktop_order["code"] = "D-1235";
  desktop_order["payment_status"] = "pending";
  const Json page = {{"result", true},
                     {"orders", Json::array({kOrder})},
                     {"desktop_orders", Json::array({desktop_order})},
                     {"desktop_invoices", Json::array({{{"id", 88}, {"number", "MKT-88"}, {"total", 2400}}})},
                     {"next_id", 50}};
  market.on("GET", kPull, Reply::json(200, page));
  app.ok("sync_now");

  const int64_t first = invoice_of("1234");
  const int64_t second = invoice_of("1235");
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  const Json doc = app.ok("get_document", {{"id", first}});
  EXPECT_EQ(doc["number"], "MX-FAC-1234");
  EXPECT_EQ(doc["isRemote"], true);
  EXPECT_EQ(doc["status"], "paid");
  EXPECT_EQ(doc["totalTtc"], 2400.0);
  EXPECT_EQ(doc["notes"], "Commande Miravex 1234 — livraison 500.00 DZD — remise 100.00 DZD");
  EXPECT_EQ(app.ok("get_document", {{"id", second}})["number"], "MX-FAC-D-1235");
  EXPECT_EQ(test::queue_sql_rows(app, "SELECT remote_id, invoice_number FROM marketplace_invoices"),
            (std::vector<std::string>{"88|MKT-88"}));
  EXPECT_EQ(test::link_key(app, "last_server_id"), "50");
  EXPECT_EQ(queue(), std::vector<std::string>{});
  EXPECT_EQ(test::queue_sql_rows(app, "SELECT value FROM sync_runtime WHERE key='suppress_outbox'"),
            (std::vector<std::string>{"0"}));

  // The same page again: the same invoices and mirror rows, still nothing to push.
  app.ok("sync_now");
  EXPECT_EQ(invoice_of("1234"), first);
  EXPECT_EQ(invoice_of("1235"), second);
  EXPECT_EQ(test::queue_sql_rows(app, "SELECT COUNT(*) FROM marketplace_orders"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(test::queue_sql_rows(app, "SELECT COUNT(*) FROM documents WHERE number LIKE 'MX-FAC-%'"),
            (std::vector<std::string>{"2"}));
  EXPECT_EQ(queue(), std::vector<std::string>{});
  EXPECT_TRUE(pushes().empty());

  // Deleted on the desktop (an unpaid one can go back to draft first), the invoice comes back at
  // the next pull.
  app.ok("set_document_status", {{"id", second}, {"status", "draft"}});
  app.ok("delete_document", {{"id", second}});
  app.ok("sync_now");
  const int64_t again = invoice_of("1235");
  EXPECT_GT(again, second);
  EXPECT_EQ(app.ok("get_document", {{"id", again}})["number"], "MX-FAC-D-1235");
  EXPECT_EQ(app.ok("get_document", {{"id", again}})["status"], "sent");
  EXPECT_EQ(test::link_key(app, "last_server_id"), "50");
}

TEST_F(OrdersThroughSync, ATextOrderIdEndsTheRunAfterTheOrdersBeforeItAndThePageIsAskedAgain) {
  test::set_link_key(app, "last_server_id", "40");
  const Json page = Json::parse(R"({"result": true, "orders": [{"id": 1300}, {"id": "1301"}, {"id": 1302}],
                                    "desktop_invoices": [{"id": 90}], "next_id": 60})");
  market.on("GET", kPull, Reply::json(200, page));
  EXPECT_EQ(app.error("sync_now"), "Commande distante sans identifiant");
  EXPECT_GT(invoice_of("1300"), 0);
  EXPECT_EQ(invoice_of("1302"), 0);
  EXPECT_EQ(test::queue_sql_rows(app, "SELECT COUNT(*) FROM marketplace_invoices"), (std::vector<std::string>{"0"}));
  EXPECT_EQ(test::link_key(app, "last_server_id"), "40");
  EXPECT_EQ(test::queue_sql_rows(app, "SELECT value FROM sync_runtime WHERE key='suppress_outbox'"),
            (std::vector<std::string>{"0"}));

  EXPECT_EQ(app.error("sync_now"), "Commande distante sans identifiant");
  EXPECT_EQ(after_id_of_last_pull(), "40");
  EXPECT_EQ(test::queue_sql_rows(app, "SELECT COUNT(*) FROM marketplace_orders"), (std::vector<std::string>{"1"}));
}

}  // namespace
}  // namespace orv
