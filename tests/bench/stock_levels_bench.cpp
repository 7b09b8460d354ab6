// get_stock on a file of 100,000 products in 3 warehouses (300,000 stock rows), on the whole road
// from the command table to the JSON text: everything, one warehouse, and a search that matches a
// few hundred rows. Each is shown beside the bare SQL statement stepped through its rows.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "stock/stock_levels.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

// The shop is built on the first call and shared by the six benchmarks, which call it before their
// loops, so filling it is never timed. It is never deleted. A throw while filling leaves the
// static unset, and the next call tries again.
test::TestApp& shop() {
  static test::TestApp* app = [] {
    auto* a = new test::TestApp();
    auto conn = a->state().db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    // 7919 shares no factor with 100000, so each product gets a different number in scattered
    // order: x = 20 gives "Filtre à huile 58380", reference REF-000020, tracked by lot. The cross
    // join then gives each product one stock row per warehouse.
    auto r = (*conn)->exec(
        "INSERT INTO warehouses (code, name) VALUES ('ORAN', 'Dépôt Oran'), ('SETIF', 'Dépôt Sétif');"
        "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 100000) "
        "INSERT INTO items (designation, reference, tracking_mode) "
        "SELECT CASE x % 5 WHEN 0 THEN 'Filtre à huile ' WHEN 1 THEN 'Plaquette de frein ' WHEN 2 THEN "
        "'Bougie d''allumage ' WHEN 3 THEN 'Courroie ' ELSE 'Amortisseur ' END || ((x * 7919) % 100000), "
        "'REF-' || printf('%06d', x), CASE WHEN x % 20 = 0 THEN 'lot' ELSE 'none' END FROM seq;"
        "INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) "
        "SELECT w.id, i.id, (i.id * w.id) % 50, 100 + i.id % 900 FROM items i CROSS JOIN warehouses w;");
    if (!r) throw std::runtime_error(r.error());
    return a;
  }();
  return *app;
}

void run(benchmark::State& state, const Json& args) {
  auto& app = shop();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "get_stock", &args);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// Locking and preparing happen once, before the loop, so a pass times only binding and stepping.
// An empty optional stands for a filter not given.
void bare(benchmark::State& state, std::optional<int64_t> warehouse, std::optional<std::string> search) {
  auto& app = shop();
  auto conn = app.state().db->lock();
  auto st = (*conn)->prepare(kStockLevelsSql);
  if (!st) throw std::runtime_error(st.error());
  size_t rows = 0;
  for (auto _ : state) {
    // SQLite refuses new bindings on a statement that was stepped and not reset, so the reset
    // comes first.
    st->reset();
    if (!st->bind(warehouse, search)) throw std::runtime_error("bind");
    // Counting restarts on each pass, so the counter shows one pass's rows and not their sum.
    rows = 0;
    while (*st->step()) ++rows;
  }
  st->reset();
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_GetStockAll(benchmark::State& s) { run(s, Json::object()); }
void BM_GetStockAllBareSql(benchmark::State& s) { bare(s, std::nullopt, std::nullopt); }
void BM_GetStockOneWarehouse(benchmark::State& s) { run(s, {{"warehouseId", 2}}); }
void BM_GetStockOneWarehouseBareSql(benchmark::State& s) { bare(s, 2, std::nullopt); }
// "REF-0012" matches 100 references in each warehouse: 300 rows.
void BM_GetStockSearch(benchmark::State& s) { run(s, {{"search", "ref-0012"}}); }
// References are padded to six digits, so the prefix covers 001200 to 001299. The text must stay
// the same as in the command's benchmark for the two to compare.
void BM_GetStockSearchBareSql(benchmark::State& s) { bare(s, std::nullopt, std::string("ref-0012")); }

// Each command is registered just before its bare statement, which puts their results on
// neighbouring lines.
BENCHMARK(BM_GetStockAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetStockAllBareSql)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetStockOneWarehouse)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetStockOneWarehouseBareSql)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetStockSearch)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GetStockSearchBareSql)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orv
