// The dashboard figures through the command table, on invoices written with SQL.
#include <gtest/gtest.h>

#include "maintenance_test_util.h"

namespace orv::test {
namespace {

std::string sql_value(TestApp& app, const std::string& expression) { return first_text(app, "SELECT " + expression); }

TEST(Dashboard, ANewDatabaseGivesZerosInKeyOrder) {
  ClockAt clock(2026, 3, 15);
  TestApp app;
  EXPECT_EQ(app.ok("get_dashboard_stats").dump(),
            R"({"totalRevenue":0.0,"totalRevenueTtc":0.0,"revenueYear":2026,"totalInvoices":0,"pendingInvoices":0,)"
            R"("totalClients":0,"monthlyRevenue":[]})");
}

// The revenue is this calendar year's HT of the invoices that stand, an overdue one included;
// drafts, cancelled invoices, quotes and the invoices of other years never count.
TEST(Dashboard, RevenueIsTheYearsHtOfTheIssuedInvoices) {
  ClockAt clock(2026, 3, 15);
  TestApp app;
  run_sql(app, R"(
    INSERT INTO clients (id, contact_name) VALUES (1, 'A'), (2, 'B');
    INSERT INTO clients (id, contact_name, archived_at) VALUES (3, 'Archivé', '2026-01-01');
    INSERT INTO clients (id, contact_name, merged_into_id, client_scope) VALUES (4, 'Fusionné', 1, 'web');
    INSERT INTO clients (id, contact_name, is_system) VALUES (5, 'Comptoir', 1);
    INSERT INTO documents (doc_type, number, client_id, issue_date, status, subtotal_ht, total_ttc) VALUES
      ('invoice', 'F1', 1, '2026-01-05', 'paid', 100, 119),
      ('invoice', 'F2', 1, '2026-01-20', 'overdue', 200, 238),
      ('invoice', 'F3', 1, '2026-03-01', 'sent', 1000.1, 1190.12),
      ('invoice', 'F4', 1, '2026-03-01', 'draft', 70, 70),
      ('invoice', 'F5', 1, '2026-03-01', 'cancelled', 80, 80),
      ('invoice', 'F6', 1, '2025-12-31', 'paid', 5000, 5950),
      ('invoice', 'F7', 1, '2027-01-01', 'sent', 7, 7),
      ('invoice', 'F8', 1, '2026-12-31', 'sent', 0.1, 0.2),
      ('quote', 'D1', 1, '2026-03-01', 'sent', 9999, 9999),
      ('quote', 'D2', 1, '2026-03-01', 'paid', 9999, 9999);
  )");
  const Json stats = app.ok("get_dashboard_stats");
  EXPECT_EQ(stats["revenueYear"], 2026);
  // 100 + 200 + 1000.1 + 0.1 HT; 119 + 238 + 1190.12 + 0.2 TTC, brought to cents.
  EXPECT_EQ(stats["totalRevenue"].dump(), "1300.2");
  EXPECT_EQ(stats["totalRevenueTtc"].dump(), "1547.32");
  EXPECT_EQ(stats["totalInvoices"], 8);
  EXPECT_EQ(stats["pendingInvoices"], 4);
  // Archived, merged and web clients count; the system client does not.
  EXPECT_EQ(stats["totalClients"], 4);
  // The year's months with revenue, HT, in order; February, without invoices, is left out.
  Json months = Json::array();
  months.push_back({{"month", "2026-01"}, {"revenue", 300.0}});
  months.push_back({{"month", "2026-03"}, {"revenue", 1000.1}});
  months.push_back({{"month", "2026-12"}, {"revenue", 0.1}});
  EXPECT_EQ(stats["monthlyRevenue"].dump(), months.dump());

  // On the first day of the next year, the figures start again from that year's invoices.
  clock.move_to(2027, 1, 1);
  const Json next = app.ok("get_dashboard_stats");
  EXPECT_EQ(next["revenueYear"], 2027);
  EXPECT_EQ(next["totalRevenue"].dump(), "7.0");
  EXPECT_EQ(next["monthlyRevenue"].dump(), R"([{"month":"2027-01","revenue":7.0}])");
}

// Counter sales are revenue too: completed ones count, by the month of their local date.
TEST(Dashboard, CompletedCounterSalesCountAsRevenue) {
  TestApp app;
  run_sql(app,
          "UPDATE company SET fiscal_regime = 'real' WHERE id = 1;"
          "INSERT INTO clients (id, contact_name) VALUES (1, 'A');"
          "INSERT INTO items (id, designation, unit) VALUES (1, 'Filtre', 'u');"
          "INSERT INTO stock_items (warehouse_id, item_id, quantity) VALUES (1, 1, 100);");
  const std::string this_month = sql_value(app, "strftime('%Y-%m','now','localtime')");
  run_sql(app,
          "INSERT INTO documents (doc_type, number, client_id, issue_date, status, subtotal_ht, total_ttc) VALUES "
          "('invoice', 'F1', 1, '" +
              this_month + "-01', 'sent', 1000, 1190)");
  const int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();
  const int64_t session =
      app.ok("open_cashier_session",
             {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
          .get<int64_t>();
  auto sell = [&](double quantity, double price, double rate) {
    return app
        .ok("complete_pos_sale",
            {{"input",
              {{"sessionId", session},
               {"cashierUserId", cashier},
               {"clientId", 1},
               {"lines",
                Json::array({{{"itemId", 1}, {"quantity", quantity}, {"unitPriceHt", price}, {"taxRate", rate}}})},
               {"payment", {{"paymentMethod", "card"}}}}}})["id"]
        .get<int64_t>();
  };
  sell(10, 100, 19);
  sell(3, 1.335, 9);
  const int64_t undone = sell(1, 50, 0);
  run_sql(app, "UPDATE pos_sales SET status = 'cancelled' WHERE id = " + std::to_string(undone));

  const Json stats = app.ok("get_dashboard_stats");
  // HT: 1000 + 1000 + 4.01; TTC: 1190 + 1190 + 4.37 (4.01 + 0.36); the cancelled sale is left out.
  EXPECT_EQ(stats["totalRevenue"].dump(), "2004.01");
  EXPECT_EQ(stats["totalRevenueTtc"].dump(), "2384.37");
  ASSERT_EQ(stats["monthlyRevenue"].size(), 1u);
  EXPECT_EQ(stats["monthlyRevenue"][0]["month"], this_month);
  EXPECT_NEAR(stats["monthlyRevenue"][0]["revenue"].get<double>(), 2004.01, 1e-9);
}

TEST(Dashboard, AnyOneOfTheThreeViewCodesOpensIt) {
  TestApp app;
  auto sign_in = [&](const std::string& permissions) {
    run_sql(app,
            "INSERT OR REPLACE INTO sync_state(key,value) VALUES ('subaccount_id','42'),('subaccount_role','sales'),"
            "('subaccount_permissions','" +
                permissions + "')");
  };
  sign_in(R"(["stock.view","invoices.edit"])");
  EXPECT_EQ(app.error("get_dashboard_stats"), "Accès refusé pour cette session serveur.");
  for (const char* list : {R"(["invoices.view"])", R"(["clients.view"])", R"(["products.view"])", R"(["*"])"}) {
    sign_in(list);
    EXPECT_EQ(app.call("get_dashboard_stats").contains("ok"), true) << list;
  }
}

TEST(Dashboard, AMonthlyRowThatCannotBeReadNamesTheStep) {
  TestApp app;
  // A damaged date stored as bytes: its month is bytes too, and bytes sort after every text.
  run_sql(app,
          "INSERT INTO clients (id, contact_name) VALUES (1, 'A');"
          "INSERT INTO documents (doc_type, number, client_id, issue_date, status, total_ttc) "
          "VALUES ('invoice', 'F1', 1, date('now'), 'paid', 5);"
          "CREATE TEMP VIEW documents AS SELECT doc_type, status, subtotal_ht, tax_total, total_ttc, exchange_rate,"
          " CAST(issue_date AS BLOB) AS issue_date FROM main.documents");
  EXPECT_EQ(app.error("get_dashboard_stats"), "Lecture mensuel : Invalid column type Blob at index: 0, name: month");
}

}  // namespace
}  // namespace orv::test
