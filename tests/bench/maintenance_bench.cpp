// Maintenance on a shop-sized file. A backup holds the database lock for its whole copy, so its
// time is how long the counter waits; it is measured through the command table beside a bare
// "VACUUM INTO" on the same connection, which is the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

struct ShopSize {
  int items, clients, documents, lines;
};

void exec_or_throw(test::TestApp& app, const std::string& sql) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = (*conn)->exec(sql); !r) throw std::runtime_error(r.error());
}

// Written with the outbox off, as an import would, so the queue does not double the file.
void fill_shop(test::TestApp& app, const ShopSize& size) {
  exec_or_throw(app, fmt::format(R"sql(
UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox';
WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0})
INSERT INTO items (designation, unit_price_ht, tax_rate, purchase_cost)
SELECT 'Filtre à huile réf. ' || printf('%06d', x), 500 + x % 9000, 19, 300 + x % 5000 FROM seq;
WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {1})
INSERT INTO clients (contact_name, phone, email)
SELECT 'Client ' || printf('%05d', x), '0555 ' || printf('%06d', x), 'client' || x || '@exemple.dz' FROM seq;
WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {2})
INSERT INTO documents (doc_type, number, client_id, issue_date, status, subtotal_ht, tax_total, total_ttc)
SELECT 'invoice', 'FAC-' || printf('%06d', x), 1 + x % {1}, date('2025-01-01', '+' || (x % 365) || ' days'),
       'validated', 4000, 760, 4760 FROM seq;
WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {3})
INSERT INTO document_lines (document_id, position, item_id, designation, quantity, unit_price_ht, tax_rate,
                            line_total_ht, line_total_ttc)
SELECT 1 + (x - 1) / ({3} / {2}), x % 4, 1 + x % {0}, 'Filtre à huile', 2, 500, 19, 1000, 1190 FROM seq;
UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox';
)sql",
                                 size.items, size.clients, size.documents, size.lines));
}

test::TestApp& backup_shop() {
  static test::TestApp* app = [] {
    auto* a = new test::TestApp();
    fill_shop(*a, {100000, 2000, 50000, 200000});
    return a;
  }();
  return *app;
}

void BM_BackupDatabase(benchmark::State& state) {
  test::TestApp& app = backup_shop();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test::TempDir out;  // a folder per backup: names are to the second
    const Json args = {{"directory", out.path().string()}};
    state.ResumeTiming();
    std::string answer = run_call_text(app.state(), "backup_database", &args);
    if (!answer.starts_with("{\"ok\":")) state.SkipWithError(answer.c_str());
    ++n;
  }
}
BENCHMARK(BM_BackupDatabase)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareVacuumInto(benchmark::State& state) {
  test::TestApp& app = backup_shop();
  for (auto _ : state) {
    state.PauseTiming();
    test::TempDir out;
    const std::string path = (out.path() / "copie.db").string();
    state.ResumeTiming();
    auto conn = app.state().db->lock();
    if (auto r = (*conn)->run("VACUUM INTO ?1", path); !r) state.SkipWithError(r.error().c_str());
  }
}
BENCHMARK(BM_BareVacuumInto)->Unit(benchmark::kMillisecond)->Iterations(5);

// The settings screen asks for the report at every opening.
test::TestApp& client_shop() {
  static test::TestApp* app = [] {
    auto* a = new test::TestApp();
    fill_shop(*a, {2000, 20000, 50000, 200000});
    return a;
  }();
  return *app;
}

void BM_DataHealthCheck(benchmark::State& state) {
  test::TestApp& app = client_shop();
  const Json args = Json::object();
  for (auto _ : state) {
    std::string answer = run_call_text(app.state(), "run_data_health_check", &args);
    if (!answer.starts_with("{\"ok\":")) state.SkipWithError(answer.c_str());
  }
}
BENCHMARK(BM_DataHealthCheck)->Unit(benchmark::kMillisecond)->Iterations(5);

// Each purge runs on its own copy of the shop's folder (copying and starting are not timed).
void BM_PurgeAllClients(benchmark::State& state) {
  test::TestApp& shop = client_shop();
  {
    auto conn = shop.state().db->lock();
    (void)(*conn)->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const Json args = Json::object();
  for (auto _ : state) {
    state.PauseTiming();
    auto dir = std::make_unique<test::TempDir>();
    std::filesystem::copy_file(shop.data_dir() / "orvanta.db", dir->path() / "orvanta.db");
    auto app = std::make_unique<test::TestApp>(dir->path());
    state.ResumeTiming();
    std::string answer = run_call_text(app->state(), "purge_all_clients", &args);
    if (!answer.starts_with("{\"ok\":")) state.SkipWithError(answer.c_str());
    state.PauseTiming();
    app.reset();
    dir.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PurgeAllClients)->Unit(benchmark::kMillisecond)->Iterations(3);

// The search indexes' repair on 100,000 products: how long each of its holds of the writer lasts
// (the counter waits at most one of them), beside the whole repair. Each run first puts the
// products' index out of step, as a hand edit with its trigger away does.
void BM_SearchRepairHolds(benchmark::State& state) {
  test::TestApp& app = backup_shop();
  struct Holds {
    std::vector<double> ms;
    static void watch(void* context, std::chrono::nanoseconds held, int64_t) {
      static_cast<Holds*>(context)->ms.push_back(static_cast<double>(held.count()) / 1e6);
    }
  } holds;
  const Json args = Json::object();
  static int runs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto conn = app.state().db->lock();
    const auto trigger =
        (*conn)->query_value<std::string>("SELECT sql FROM sqlite_master WHERE name='item_search_update'");
    if (!trigger) {
      state.SkipWithError(trigger.error().c_str());
      break;
    }
    // A name of another length each run: the check compares the index's trigram counts.
    ++runs;
    if (auto edited = (*conn)->exec(fmt::format("DROP TRIGGER item_search_update; UPDATE items SET designation="
                                                "'Disque ventilé {}' WHERE id=5000; {}",
                                                std::string(static_cast<size_t>(runs), 'X'), *trigger));
        !edited) {
      state.SkipWithError(edited.error().c_str());
      break;
    }
    { auto released = std::move(conn); }
    holds.ms.clear();
    app.state().db->watch_holds(&Holds::watch, &holds);
    state.ResumeTiming();
    std::string answer = run_call_text(app.state(), "repair_search_indexes", &args);
    state.PauseTiming();
    app.state().db->watch_holds(nullptr, nullptr);
    if (!answer.starts_with("{\"ok\":{\"rebuilt\":[\"item_search\"")) {
      state.SkipWithError(answer.c_str());
      break;
    }
    std::sort(holds.ms.begin(), holds.ms.end());
    if (!holds.ms.empty()) {
      state.counters["holds"] = static_cast<double>(holds.ms.size());
      state.counters["hold_p50_ms"] = holds.ms[holds.ms.size() / 2];
      state.counters["hold_p99_ms"] = holds.ms[std::min(holds.ms.size() - 1, holds.ms.size() * 99 / 100)];
      state.counters["hold_max_ms"] = holds.ms.back();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SearchRepairHolds)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace orv
