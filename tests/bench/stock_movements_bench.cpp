// Stock movements on a file of 100,000 products, measured on the whole road from the command table
// to the JSON text a front door sends: validating and recording a 200-line movement (variants, lots
// and serial numbers among the lines), and the movement list over a year of counter sales (50,000
// movements, 150,000 lines) whole and a page of it, and the inventory counts' list.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

constexpr int kItems = 100000;
constexpr int kLines = 200;

void exec(test::TestApp& app, const std::string& sql) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = (*conn)->exec(sql); !r) throw std::runtime_error(r.error());
}

// 100,000 products, every tenth lot-tracked and every fiftieth serial-tracked, each with stock in
// the main warehouse; the first 1,000 products have one variant each, with stock.
void fill_catalogue(test::TestApp& app) {
  exec(app, fmt::format("WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0}) "
                        "INSERT INTO items (id, designation, reference, tracking_mode, purchase_cost) "
                        "SELECT x, 'Pièce ' || x, 'REF-' || x, CASE WHEN x % 50 = 0 THEN 'serial' WHEN x % 10 = 0 "
                        "THEN 'lot' ELSE 'none' END, x % 97 FROM seq;"
                        "INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) "
                        "SELECT 1, id, 1000000, 5 FROM items;"
                        "INSERT INTO item_variants (item_id, sku) SELECT id, 'SKU-' || id FROM items WHERE id <= 1000;"
                        "INSERT INTO variant_stock_items (warehouse_id, variant_id, quantity) "
                        "SELECT 1, id, 1000000 FROM item_variants;",
                        kItems));
}

// 200 lines over the catalogue: every fifth line a variant, every tenth-product line a lot, the
// serial-tracked products with a serial that is new for each run (`run`).
Json movement_lines(int run) {
  Json lines = Json::array();
  for (int i = 0; i < kLines; ++i) {
    const int item = 1 + (i * 487) % kItems;
    Json l = {{"itemId", item}, {"quantity", 1 + i % 3}, {"unitCost", 10 + i % 7}};
    if (i % 5 == 0 && item <= 1000) {
      l["variantId"] = item;
      l["sku"] = fmt::format("SKU-{}", item);
    }
    if (item % 10 == 0) l["lotNumber"] = fmt::format("LOT-{}", i % 4);
    if (item % 50 == 0 || i % 40 == 0) l["serialNumber"] = fmt::format("SN-{}-{}", run, i);
    lines.push_back(l);
  }
  return lines;
}

Json entry_args(int run, const char* type = "entry") {
  return {
      {"input",
       {{"movementType", type}, {"warehouseId", 1}, {"movementDate", "2026-03-01"}, {"lines", movement_lines(run)}}}};
}

int64_t answer_id(const std::string& text) {
  Json j = Json::parse(text);
  if (!j.contains("ok")) throw std::runtime_error(text);
  return j["ok"].get<int64_t>();
}

void BM_ValidateStockMovement200Lines(benchmark::State& state) {
  test::TestApp app;
  fill_catalogue(app);
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Json create = entry_args(run++);
    const Json args = {{"id", answer_id(run_call_text(app.state(), "create_stock_entry", &create))}};
    state.ResumeTiming();
    std::string text = run_call_text(app.state(), "validate_stock_movement", &args);
    if (text != R"({"ok":null})") state.SkipWithError(text.c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ValidateStockMovement200Lines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_CreateStockEntry200Lines(benchmark::State& state) {
  test::TestApp app;
  fill_catalogue(app);
  const Json args = entry_args(0);
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "create_stock_entry", &args);
    benchmark::DoNotOptimize(answer_id(text));
  }
}
BENCHMARK(BM_CreateStockEntry200Lines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A year of counter sales: 50,000 validated exits of three lines each, about 137 a day.
void fill_year_of_sales(test::TestApp& app) {
  exec(app,
       "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 50000) "
       "INSERT INTO stock_movements (reference, movement_type, warehouse_id, movement_date, status, source_type, "
       "source_id, notes, validated_at) "
       "SELECT 'POS-' || x, 'exit', 1, date('2025-01-01', '+' || (x / 137) || ' days'), 'validated', 'pos_sale', x, "
       "'Sortie de stock par vente POS', datetime('now') FROM seq;"
       "INSERT INTO stock_movement_lines (movement_id, item_id, quantity, unit_cost) "
       "SELECT m.id, 1 + (m.id * 7 + k.n * 13007) % 100000, 1 + k.n, 120.5 FROM stock_movements m "
       "CROSS JOIN (SELECT 0 AS n UNION ALL SELECT 1 UNION ALL SELECT 2) k;");
}

void BM_ListStockMovements50k(benchmark::State& state) {
  test::TestApp app;
  fill_catalogue(app);
  fill_year_of_sales(app);
  const Json args = Json::object();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "list_stock_movements", &args);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListStockMovements50k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The movements tab's page of 50 over the same year: the first page, and the last (argument 1).
void BM_StockMovementsPage50k(benchmark::State& state) {
  test::TestApp app;
  fill_catalogue(app);
  fill_year_of_sales(app);
  const Json args = {{"limit", 50}, {"offset", state.range(0) == 0 ? 0 : 49950}};
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "list_stock_movements_paginated", &args);
    if (text.find(R"("total":50000)") == std::string::npos) state.SkipWithError(text.substr(0, 200).c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StockMovementsPage50k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Two years of weekly counts of 20 products each (about 100 counts, 2,000 lines) and 40 counts of
// the whole shelf of 1,000 products: the inventory tab's whole list.
void BM_ListInventoryCounts(benchmark::State& state) {
  test::TestApp app;
  fill_catalogue(app);
  exec(app,
       "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 140) "
       "INSERT INTO inventory_counts (reference, warehouse_id, count_date, status) "
       "SELECT 'INV-' || x, 1, date('2025-01-01', '+' || (x * 5) || ' days'), 'validated' FROM seq;"
       "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 1000) "
       "INSERT INTO inventory_count_lines (count_id, item_id, theoretical_quantity, counted_quantity) "
       "SELECT c.id, 1 + (c.id * 31 + s.x) % 100000, 5, 4 FROM inventory_counts c JOIN seq s "
       "ON s.x <= CASE WHEN c.id % 7 = 0 THEN 1000 ELSE 20 END;");
  const Json args = Json::object();
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "list_inventory_counts", &args);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListInventoryCounts)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace orv
