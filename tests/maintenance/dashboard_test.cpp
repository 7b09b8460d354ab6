// The dashboard figures through the command table, on invoices written with SQL.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/money.h"
#include "maintenance/dashboard.h"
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

// The year is read by ranges on the stored dates: on invoices and counter sales dated at the
// year's and the months' edges (local time, one hour ahead of the stored UTC stamps), in other
// text forms and with impossible dates, the figures are those of the statements that read every
// date as text and turned every sale's stamp into local time.
TEST(Dashboard, TheYearsRangesGiveTheFiguresOfTheTextReads) {
  ClockAt clock(2026, 6, 15);
  TestApp app;
  run_sql(app, "INSERT INTO clients (id, contact_name) VALUES (1, 'A');");
  const int64_t cashier = app.ok("get_pos_cashier_user").get<int64_t>();
  const int64_t session =
      app.ok("open_cashier_session",
             {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
          .get<int64_t>();
  int n = 0;
  auto invoice = [&](const std::string& date, const std::string& status, double ht, const char* rate = "NULL") {
    run_sql(app, fmt::format("INSERT INTO documents (doc_type, number, client_id, issue_date, status, subtotal_ht, "
                             "tax_total, total_ttc, exchange_rate) VALUES ('invoice', 'F{}', 1, {}, '{}', {}, {}, {}, {})",
                             ++n, date, status, ht, ht * 0.19, ht * 1.19, rate));
  };
  auto sale = [&](const std::string& stamp, const std::string& status, double ht) {
    run_sql(app, fmt::format("INSERT INTO pos_sales (sale_number, session_id, cashier_user_id, warehouse_id, client_id, "
                             "status, subtotal_ht, tax_total, total_ttc, created_at) VALUES ('T{}', {}, {}, 1, 1, '{}', "
                             "{}, {}, {}, {})",
                             ++n, session, cashier, status, ht, ht * 0.09, ht * 1.09, stamp));
  };
  for (const char* date : {"'2026-01-01'", "'2026-12-31'", "'2025-12-31'", "'2027-01-01'", "'2026-02-30'",
                           "'2026-5-1'", "'2026-1-5'", "'2026-13-01'", "'2026-00-10'", "'2026-'", "'2026'",
                           "'2026-06-15T10:00'", "'2026-06'", "'2026-07-04'"}) {
    invoice(date, "sent", 100.1 + n);
    invoice(date, "draft", 1000);
  }
  invoice("'2026-03-10'", "paid", 33.33, "146.25");
  invoice("'2026-03-11'", "overdue", 0.1);
  invoice("'2026-03-11'", "cancelled", 7);
  for (const char* stamp :
       {"'2025-12-31 22:59:59'", "'2025-12-31 23:00:00'", "'2026-01-31 22:59:59'", "'2026-01-31 23:30:00'",
        "'2026-12-31 22:59:59'", "'2026-12-31 23:00:00'", "'2026-06-15T10:00:00Z'", "'2026-03-31T23:30:00'",
        "'2026-07-01 00:00:00+02:00'", "'2026-04-30'", "'2026-04-30 23:00:00.250'", "'garbage'", "'2026-13-45 10:00:00'",
        "'2461300.5'", "'2026-08-10 12:00:00'"}) {
    sale(stamp, "completed", 10.05 + n);
    sale(stamp, "cancelled", 500);
  }

  const Json stats = app.ok("get_dashboard_stats");
  auto text_reads = [&] {
    auto conn = app.state().db->lock();
    EXPECT_TRUE(conn);
    auto sums = (*conn)->query_one(
        kDashboardYearSumsSql,
        [](const db::Row& r) -> Result<std::pair<double, double>> {
          return std::pair{TRY(r.get<double>(0)), TRY(r.get<double>(1))};
        },
        std::string("2026"));
    EXPECT_TRUE(sums) << sums.error();
    auto months = (*conn)->query_all(
        kDashboardMonthlySql,
        [](const db::Row& r) -> Result<std::pair<std::string, double>> {
          return std::pair{TRY(r.get<std::string>(0)), TRY(r.get<double>(1))};
        },
        std::string("2026"));
    EXPECT_TRUE(months) << months.error();
    return std::pair{*sums, *months};
  };
  const auto [sums, months] = text_reads();
  EXPECT_EQ(stats["totalRevenue"].get<double>(), round2(sums.first));
  EXPECT_EQ(stats["totalRevenueTtc"].get<double>(), round2(sums.second));
  ASSERT_EQ(stats["monthlyRevenue"].size(), months.size()) << stats["monthlyRevenue"].dump();
  for (size_t i = 0; i < months.size(); ++i) {
    EXPECT_EQ(stats["monthlyRevenue"][i]["month"], months[i].first);
    EXPECT_DOUBLE_EQ(stats["monthlyRevenue"][i]["revenue"].get<double>(), months[i].second) << months[i].first;
  }
  // The edges fell where local time puts them: the first stamp of 2026 in January, the hour after
  // January's end in February, the last hour of December in 2027.
  EXPECT_GT(months.size(), 8u);

  // A date that is not a text at all (bytes, a number) counts as today's, where the text reads
  // failed on the month of bytes.
  invoice("CAST('2026-02-01' AS BLOB)", "paid", 40);
  sale("x'00'", "completed", 2);
  const Json after = app.ok("get_dashboard_stats");
  EXPECT_EQ(after["totalRevenue"].get<double>(), round2(sums.first + 40 + 2));
  double june = 0;
  double june_before = 0;
  for (const Json& m : after["monthlyRevenue"])
    if (m["month"] == "2026-06") june = m["revenue"].get<double>();
  for (const auto& [month, ht] : months)
    if (month == "2026-06") june_before = ht;
  EXPECT_DOUBLE_EQ(june, june_before + 42);
}

}  // namespace
}  // namespace orv::test
