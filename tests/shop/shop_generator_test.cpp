// The generated shop at 1/100: written once for the whole suite, then opened by the program as a
// shop owner would open it and checked through the commands: the health report, the balance of
// the books, the stock, the sizes, what the benchmarks look for, and that one seed always writes
// the same shop.
#include <sqlite3.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bench/shop/shop_generator.h"
#include "db/connection.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

using test::TempDir;
using test::TestApp;

constexpr shop::ShopOptions kSmallShop{.scale = 0.01, .seed = 20261216};

// Every row of the tables the generator fills (their time stamps included), in id order, folded
// into one 64-bit FNV-1a hash. Read with SQLite's own text of each value, so a REAL that differs
// in its last digit changes the hash.
std::uint64_t content_hash(const std::filesystem::path& data_dir) {
  static constexpr const char* kTables[] = {"company",
                                            "tax_rates",
                                            "warehouses",
                                            "users",
                                            "items",
                                            "item_prices",
                                            "item_variants",
                                            "clients",
                                            "suppliers",
                                            "stock_items",
                                            "variant_stock_items",
                                            "stock_lots",
                                            "stock_serial_numbers",
                                            "documents",
                                            "document_lines",
                                            "payments",
                                            "document_cancellations",
                                            "journal_entries",
                                            "journal_lines",
                                            "cashier_sessions",
                                            "cash_movements",
                                            "pos_sales",
                                            "pos_sale_lines",
                                            "pos_payments",
                                            "stock_movements",
                                            "stock_movement_lines",
                                            "sync_queue",
                                            "document_counters",
                                            "remote_mappings"};
  sqlite3* db = nullptr;
  const std::string file = (data_dir / "orvanta.db").string();
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    sqlite3_close(db);
    return 0;
  }
  std::uint64_t hash = 1469598103934665603ULL;
  auto fold = [&](const unsigned char* text, int size) {
    for (int i = 0; i < size; ++i) hash = (hash ^ text[i]) * 1099511628211ULL;
    hash = (hash ^ 0xFF) * 1099511628211ULL;
  };
  for (const char* table : kTables) {
    const std::string sql = fmt::format("SELECT * FROM {} ORDER BY rowid", table);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
      continue;
    }
    std::int64_t rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* text = sqlite3_column_text(st, c);
        fold(text, text ? sqlite3_column_bytes(st, c) : 0);
      }
    }
    sqlite3_finalize(st);
    EXPECT_GT(rows, 0) << table << " is empty";
  }
  sqlite3_close(db);
  return hash;
}

// Each test runs in a process of its own: the shop is generated once into the build's cache, and
// every test opens its own copy of it.
class ShopGeneratorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::filesystem::path cached = shop::cached_shop(kSmallShop);
    written_hash_ = content_hash(cached);
    dir_ = new TempDir();
    for (const auto& entry : std::filesystem::directory_iterator(cached)) {
      std::filesystem::copy(entry.path(), dir_->path() / entry.path().filename());
    }
    app_ = new TestApp(dir_->path());
  }
  static void TearDownTestSuite() {
    delete app_;
    delete dir_;
  }

  static std::int64_t count(std::string_view sql) {
    auto conn = app_->state().db->lock();
    EXPECT_TRUE(conn) << conn.error();
    if (!conn) return -1;
    auto n = (*conn)->query_value<std::int64_t>(sql);
    EXPECT_TRUE(n) << n.error() << " in " << sql;
    return n ? *n : -1;
  }

  static std::int64_t foreign_key_violations() {
    auto conn = app_->state().db->lock();
    EXPECT_TRUE(conn) << conn.error();
    if (!conn) return -1;
    auto st = (*conn)->prepare("PRAGMA foreign_key_check");
    EXPECT_TRUE(st) << st.error();
    if (!st) return -1;
    auto n = db::count_result_rows(*st);
    EXPECT_TRUE(n) << n.error();
    return n ? *n : -1;
  }

  static inline TempDir* dir_ = nullptr;
  static inline TestApp* app_ = nullptr;
  static inline std::uint64_t written_hash_ = 0;
};

TEST_F(ShopGeneratorTest, TheHealthReportFindsNothingWrong) {
  const Json report = app_->ok("run_data_health_check");
  EXPECT_EQ(report["quickCheck"], "ok");
  EXPECT_EQ(report["foreignKeyViolations"], 0);
  EXPECT_EQ(report["inconsistentDocuments"], 0);
  EXPECT_EQ(report["documentsWithArchivedClient"], 0);
  EXPECT_EQ(report["clientsTotal"], 200);
  EXPECT_EQ(report["repairRecommended"], false);
  // Many sent entries, a few waiting, and the failed one of the last weeks.
  EXPECT_GT(report["syncSent"].get<std::int64_t>(), 10 * report["syncPending"].get<std::int64_t>());
  EXPECT_GT(report["syncPending"].get<std::int64_t>(), 0);
  EXPECT_EQ(report["syncFailed"], 1);
  EXPECT_EQ(foreign_key_violations(), 0);
}

TEST_F(ShopGeneratorTest, TheBooksBalanceEntryByEntryAndInTheTrialBalance) {
  const Json rows = app_->ok("get_trial_balance");
  double debit = 0;
  double credit = 0;
  for (const Json& row : rows) {
    debit += row["totalDebit"].get<double>();
    credit += row["totalCredit"].get<double>();
  }
  EXPECT_GT(debit, 1e6);
  EXPECT_NEAR(debit, credit, 0.01);
  // No entry is out of balance, nor does it disagree with its lines.
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_entries e WHERE abs(e.total_debit - e.total_credit) > 0.005 "
                  "OR abs(e.total_debit - (SELECT SUM(debit) FROM journal_lines l WHERE l.entry_id = e.id)) > 0.005 "
                  "OR abs(e.total_credit - (SELECT SUM(credit) FROM journal_lines l WHERE l.entry_id = e.id)) > 0.005"),
            0);
  // Every issued invoice of the accounting year has its one entry, at its total.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM documents d WHERE d.doc_type = 'invoice' AND d.status <> 'draft' "
            "AND d.issue_date >= '2026-01-01' AND NOT EXISTS (SELECT 1 FROM journal_entries e "
            "WHERE e.source_type = 'invoice' AND e.source_id = d.id AND abs(e.total_debit - d.total_ttc) < 0.005)"),
      0);
}

TEST_F(ShopGeneratorTest, NoStockLevelIsNegativeAndEveryProductIsInTheMainWarehouse) {
  const Json levels = app_->ok("get_stock", {{"warehouseId", nullptr}, {"search", nullptr}});
  ASSERT_EQ(levels.size(), static_cast<size_t>(count("SELECT COUNT(*) FROM stock_items")));
  for (const Json& level : levels) EXPECT_GE(level["quantity"].get<double>(), 0) << level.dump();
  EXPECT_EQ(count("SELECT COUNT(*) FROM variant_stock_items WHERE quantity < 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM warehouses WHERE status = 'active'"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM items i WHERE NOT EXISTS (SELECT 1 FROM stock_items s JOIN warehouses w "
                  "ON w.id = s.warehouse_id WHERE s.item_id = i.id AND w.is_default = 1 AND s.quantity > 0)"),
            0);
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM stock_items s JOIN items i ON i.id = s.item_id JOIN warehouses w "
                              "ON w.id = s.warehouse_id AND w.is_default = 1 WHERE i.id <= 10 AND "
                              "i.tracking_mode = 'none' AND s.quantity < {}",
                              shop::kBestSellerStock)),
            0);
  EXPECT_GT(count("SELECT COUNT(*) FROM stock_items WHERE quantity = 0"), 0) << "the other warehouses lack some";
  // A product with variants holds the sum of its variants; a lot product the sum of its lots; a
  // serial product its serials in stock.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM stock_items s WHERE EXISTS (SELECT 1 FROM item_variants v WHERE v.item_id = "
            "s.item_id) AND s.quantity <> (SELECT SUM(vs.quantity) FROM variant_stock_items vs JOIN item_variants v "
            "ON v.id = vs.variant_id WHERE v.item_id = s.item_id AND vs.warehouse_id = s.warehouse_id)"),
      0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_items s JOIN items i ON i.id = s.item_id WHERE i.tracking_mode = 'lot' "
                  "AND s.quantity <> COALESCE((SELECT SUM(l.quantity) FROM stock_lots l WHERE l.item_id = s.item_id "
                  "AND l.warehouse_id = s.warehouse_id), 0)"),
            0);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM stock_items s JOIN items i ON i.id = s.item_id WHERE i.tracking_mode = 'serial' "
            "AND s.quantity <> (SELECT COUNT(*) FROM stock_serial_numbers n WHERE n.item_id = s.item_id "
            "AND n.warehouse_id = s.warehouse_id AND n.status = 'available')"),
      0);
  EXPECT_GT(count("SELECT COUNT(*) FROM stock_lots"), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM stock_serial_numbers"), 0);
}

TEST_F(ShopGeneratorTest, DocumentsAndSalesAreInEveryStatusOverTwoYears) {
  for (std::string_view status : {"draft", "sent", "paid", "overdue", "cancelled"}) {
    EXPECT_GT(count(fmt::format("SELECT COUNT(*) FROM documents WHERE doc_type = 'invoice' AND status = '{}'", status)),
              0)
        << status;
  }
  for (std::string_view status : {"sent", "accepted", "refused", "converted"}) {
    EXPECT_GT(count(fmt::format("SELECT COUNT(*) FROM documents WHERE doc_type = 'quote' AND status = '{}'", status)),
              0)
        << status;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE status = 'converted' AND (converted_to IS NULL OR "
                  "(SELECT doc_type FROM documents i WHERE i.id = documents.converted_to) <> 'invoice')"),
            0);
  EXPECT_EQ(count("SELECT julianday(MAX(issue_date)) - julianday(MIN(issue_date)) > 700 FROM documents"), 1);
  // Every paid invoice has its payment, at its total; every cancelled one says why.
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM documents d WHERE d.status = 'paid' AND abs(d.total_ttc - "
            "COALESCE((SELECT SUM(amount) FROM payments p WHERE p.document_id = d.id AND p.status = 'posted'), 0)) "
            "> 0.005"),
      0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents d WHERE d.status = 'cancelled' AND NOT EXISTS "
                  "(SELECT 1 FROM document_cancellations c WHERE c.document_id = d.id)"),
            0);
  // The counter's sales: all in closed sessions, paid in full, their totals from their lines.
  EXPECT_EQ(count("SELECT COUNT(*) FROM cashier_sessions WHERE status <> 'closed'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_sales s WHERE abs(s.total_ttc - (SELECT SUM(line_total_ttc) FROM "
                  "pos_sale_lines l WHERE l.sale_id = s.id)) > 0.02 OR abs(s.total_ttc - (SELECT SUM(amount) FROM "
                  "pos_payments p WHERE p.sale_id = s.id)) > 0.005"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cashier_sessions s WHERE abs(s.expected_cash - (s.opening_cash + COALESCE("
                  "(SELECT SUM(amount) FROM cash_movements m WHERE m.session_id = s.id AND m.movement_type = 'sale'), "
                  "0))) > 0.005"),
            0);
}

TEST_F(ShopGeneratorTest, WhatTheBenchmarksLookForIsThere) {
  // The products screen's first page, in its default scope (the marketplace's products): all but
  // one product in 20.
  const Json first = app_->ok("list_items_paginated", {{"query", {{"page", 1}, {"pageSize", 50}}}});
  EXPECT_EQ(first["total"], 950);
  EXPECT_EQ(first["items"].size(), 50u);
  // The search term hits one product in a hundred, in that scope as in all, and nothing else.
  for (const Json& query : {Json{{"page", 1}, {"pageSize", 50}, {"search", std::string(shop::kSearchTerm)}},
                            Json{{"page", 1}, {"pageSize", 50}, {"search", "zph"}, {"scope", "all"}}}) {
    const Json page = app_->ok("list_items_paginated", {{"query", query}});
    EXPECT_EQ(page["total"], 10) << query.dump();
    for (const Json& item : page["items"]) EXPECT_TRUE(item["reference"].get<std::string>().starts_with("ZPH-"));
  }

  // The invoice of exactly ten lines.
  const std::int64_t id =
      count(fmt::format("SELECT id FROM documents WHERE number = '{}'", shop::kTenLineInvoiceNumber));
  const Json invoice = app_->ok("get_document", {{"id", id}});
  EXPECT_EQ(invoice["docType"], "invoice");
  EXPECT_EQ(invoice["lines"].size(), 10u);

  // The walk-in client the counter sells to.
  EXPECT_EQ(
      count(fmt::format("SELECT COUNT(*) FROM clients WHERE id = 1 AND contact_name = '{}'", shop::kWalkInClientName)),
      1);

  // The outbox is back on after the filling.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_runtime WHERE key = 'suppress_outbox' AND value = '0'"), 1);
}

TEST_F(ShopGeneratorTest, TheInvoiceFormAndTheCounterWorkOnTheShop) {
  // Products of the main warehouse with at least 2 in stock, sold without a variant.
  auto products = [] {
    auto conn = app_->state().db->lock();
    if (!conn) return Result<std::vector<Json>>(std::unexpected(conn.error()));
    return (*conn)->query_all(
        "SELECT i.id, i.designation, i.unit_price_ht, i.tax_rate FROM items i JOIN stock_items s ON s.item_id = i.id "
        "JOIN warehouses w ON w.id = s.warehouse_id AND w.is_default = 1 WHERE s.quantity >= 2 AND "
        "i.tracking_mode = 'none' AND NOT EXISTS (SELECT 1 FROM item_variants v WHERE v.item_id = i.id) "
        "ORDER BY i.id LIMIT 10",
        [](const db::Row& r) -> Result<Json> {
          return Json{{"itemId", TRY(r.get<std::int64_t>(0))},
                      {"designation", TRY(r.get<std::string>(1))},
                      {"unitPriceHt", TRY(r.get<double>(2))},
                      {"taxRate", TRY(r.get<double>(3))}};
        });
  }();
  ASSERT_TRUE(products) << products.error();
  ASSERT_EQ(products->size(), 10u);

  // A draft invoice of 10 lines takes the number after the last one written.
  const std::int64_t invoices = count("SELECT COUNT(*) FROM documents WHERE doc_type = 'invoice'");
  Json lines = Json::array();
  for (const Json& p : *products) {
    lines.push_back({{"itemId", p["itemId"]},
                     {"position", lines.size()},
                     {"designation", p["designation"]},
                     {"quantity", 1},
                     {"unitPriceHt", p["unitPriceHt"]},
                     {"taxRate", p["taxRate"]},
                     {"lineTotalHt", 0},
                     {"lineTotalTtc", 0}});
  }
  const std::int64_t client = count("SELECT MAX(id) FROM clients");
  const Json id = app_->ok("create_document", {{"input",
                                                {{"docType", "invoice"},
                                                 {"clientId", client},
                                                 {"currencyCode", "DZD"},
                                                 {"issueDate", "2026-12-16"},
                                                 {"dueDate", nullptr},
                                                 {"status", "draft"},
                                                 {"notes", nullptr},
                                                 {"lines", lines}}}});
  // The draft carries a provisional reference; issued, it takes the shop's next invoice number.
  EXPECT_EQ(app_->ok("get_document", {{"id", id}})["number"], "BROU-000001");
  app_->ok("set_document_status", {{"id", id}, {"status", "sent"}});
  EXPECT_EQ(app_->ok("get_document", {{"id", id}})["number"], fmt::format("FAC{:06}", invoices + 1));

  // The cashier opens a session at the main warehouse and sells three products for cash.
  const Json cashier = app_->ok("get_pos_cashier_user");
  EXPECT_EQ(cashier, count(fmt::format("SELECT id FROM users WHERE username = '{}'", shop::kCashierUsername)));
  const std::int64_t main_warehouse = count("SELECT id FROM warehouses WHERE is_default = 1");
  const Json session =
      app_->ok("open_cashier_session",
               {{"input", {{"cashierUserId", cashier}, {"warehouseId", main_warehouse}, {"openingCash", 5000}}}});
  Json cart = Json::array();
  for (size_t i = 0; i < 3; ++i) {
    const Json& p = (*products)[i];
    cart.push_back({{"itemId", p["itemId"]},
                    {"variantId", nullptr},
                    {"sku", nullptr},
                    {"quantity", 1},
                    {"unitPriceHt", p["unitPriceHt"]},
                    {"taxRate", p["taxRate"]}});
  }
  const Json sale = app_->ok(
      "complete_pos_sale",
      {{"input",
        {{"sessionId", session["id"]},
         {"cashierUserId", cashier},
         {"clientId", 1},
         {"lines", cart},
         {"payment",
          {{"paymentMethod", "cash"}, {"amountReceived", nullptr}, {"reference", nullptr}, {"notes", nullptr}}}}}});
  EXPECT_EQ(sale["status"], "completed");
  EXPECT_EQ(sale["id"], count("SELECT MAX(id) FROM pos_sales"));
}

TEST_F(ShopGeneratorTest, TheProgramsStartUpChangesNothingInTheShop) {
  // The suite's program has opened the shop, with every start-up step: had one of them found
  // something to add or mend (a missing default price, a column, an outbox row), the content
  // would differ from what the generator wrote.
  EXPECT_EQ(content_hash(dir_->path()), written_hash_);
}

TEST_F(ShopGeneratorTest, OneSeedWritesOneShopOfAHundredthTheSizeAndAnotherSeedAnother) {
  TempDir same;
  TempDir other;
  const shop::ShopCounts c = shop::generate_shop(same.path(), kSmallShop);
  shop::generate_shop(other.path(), {.scale = kSmallShop.scale, .seed = kSmallShop.seed + 1});
  EXPECT_EQ(content_hash(same.path()), written_hash_);
  EXPECT_NE(content_hash(other.path()), written_hash_);

  EXPECT_EQ(c.items, 1000);
  EXPECT_EQ(c.clients, 200);
  EXPECT_EQ(c.suppliers, 5);
  EXPECT_EQ(c.warehouses, 3);
  EXPECT_EQ(c.stock_rows, 1000 + 2 * 200);
  EXPECT_EQ(c.documents, 500);
  EXPECT_GE(c.document_lines, 2000);
  EXPECT_GE(c.journal_lines, 1000);
  EXPECT_EQ(c.pos_sales, 200);
  EXPECT_GT(c.generate_ms, 0);
  // The counts answered are the rows in the file.
  EXPECT_EQ(count("SELECT COUNT(*) FROM items"), c.items);
  EXPECT_EQ(count("SELECT COUNT(*) FROM item_variants"), c.variants);
  EXPECT_EQ(count("SELECT COUNT(*) FROM clients"), c.clients);
  EXPECT_EQ(count("SELECT COUNT(*) FROM suppliers"), c.suppliers);
  EXPECT_EQ(count("SELECT COUNT(*) FROM warehouses"), c.warehouses);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stock_items"), c.stock_rows);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), c.documents);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_lines"), c.document_lines);
  EXPECT_EQ(count("SELECT COUNT(*) FROM journal_lines"), c.journal_lines);
  EXPECT_EQ(count("SELECT COUNT(*) FROM pos_sales"), c.pos_sales);
  // About a tenth of the products come in 2 to 4 variants.
  EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT item_id FROM item_variants GROUP BY item_id "
                  "HAVING COUNT(*) NOT BETWEEN 2 AND 4)"),
            0);
  const std::int64_t with_variants = count("SELECT COUNT(DISTINCT item_id) FROM item_variants");
  EXPECT_GT(with_variants, 60);
  EXPECT_LT(with_variants, 150);
}

TEST_F(ShopGeneratorTest, TheCacheKeepsOneShopPerVersionAndReusesIt) {
  TempDir root;
  ASSERT_EQ(::setenv("ORVANTA_SHOP_CACHE", root.path().c_str(), 1), 0);
  const std::filesystem::path older = root.path() / "0-0.01-20261216";
  const std::filesystem::path other_scale = root.path() / fmt::format("{}-0.02-20261216", shop::kGeneratorVersion);
  std::filesystem::create_directories(older);
  std::filesystem::create_directories(other_scale);

  const std::filesystem::path first = shop::cached_shop(kSmallShop);
  EXPECT_EQ(first, root.path() / fmt::format("{}-0.01-20261216", shop::kGeneratorVersion));
  EXPECT_EQ(content_hash(first), written_hash_);
  EXPECT_FALSE(std::filesystem::exists(older)) << "a shop of an earlier version stays behind";
  EXPECT_TRUE(std::filesystem::exists(other_scale)) << "another scale's shop is not this one's to remove";
  // Reused as it stands: a file left in it is still there, and nothing else was written beside it.
  { std::ofstream(first / "kept") << "1"; }
  EXPECT_EQ(shop::cached_shop(kSmallShop), first);
  EXPECT_TRUE(std::filesystem::exists(first / "kept"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(root.path())) ++entries;
  EXPECT_EQ(entries, 2u);
  ::unsetenv("ORVANTA_SHOP_CACHE");
}

TEST_F(ShopGeneratorTest, AFolderThatHoldsADatabaseIsRefused) {
  try {
    shop::generate_shop(dir_->path(), kSmallShop);  // the suite's copy, open by the program
    ADD_FAILURE() << "a second shop was written over the first";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("contient déjà une base"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace orv
