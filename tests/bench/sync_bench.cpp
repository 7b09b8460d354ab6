// Draining a backlog of 10,000 outbox entries (clients, products and suppliers of a shop with
// 20,000 clients and 100,000 products, 20,000 sent entries already in the history) through
// successive synchronisation runs against the test double, which accepts everything. Each run
// pushes 100 entries, settles them, pulls an empty page and purges. The double's own time (its
// handlers building and answering) is measured on its side and reported apart, so
// `run_beyond_double_ms` is what the run itself costs. The argument 0 drops the outbox's record
// index first, which gives the figure of databases without it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"
#include "support/marketplace_double.h"

namespace orv {
namespace {

using Clock = std::chrono::steady_clock;

void exec(test::TestApp& app, const std::string& sql) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = (*conn)->exec(sql); !r) throw std::runtime_error(r.error());
}

int64_t count(test::TestApp& app, const char* sql) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  auto n = (*conn)->query_value<int64_t>(sql);
  if (!n) throw std::runtime_error(n.error());
  return *n;
}

void fill_shop(test::TestApp& app) {
  exec(app, R"(
    UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox';
    WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000)
      INSERT INTO clients(contact_name, company_name, phone, email, remote_source)
      SELECT 'Client ' || x, CASE WHEN x % 3 = 0 THEN 'SARL Auto ' || x END, '0555' || x, 'c' || x || '@exemple.dz',
             'desktop' FROM n;
    WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000)
      INSERT INTO items(designation, reference, unit_price_ht, tax_rate, marketplace_json)
      SELECT 'Pièce ' || x, 'REF-' || x, 100 + x % 900, 19, '{"brand":"B' || (x % 50) || '","variants":[]}' FROM n;
    WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000)
      INSERT INTO suppliers(company_name, phone) SELECT 'Fournisseur ' || x, '021' || x FROM n;
    UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox';
    DELETE FROM sync_queue;
    WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000)
      INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id, status, created_at)
      SELECT CASE x % 3 WHEN 0 THEN 'client' WHEN 1 THEN 'item' ELSE 'supplier' END, x, 'upsert',
             '2026-01-01 00:00:00', 'hist-' || x, 'sent',
             CASE WHEN x % 2 = 0 THEN datetime('now', '-90 days') ELSE datetime('now', '-1 day') END FROM n;
    WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10000)
      INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id)
      SELECT CASE WHEN x % 10 < 4 THEN 'client' WHEN x % 10 < 9 THEN 'item' ELSE 'supplier' END,
             CASE WHEN x % 10 < 4 THEN 1 + (x * 7) % 20000 WHEN x % 10 < 9 THEN 1 + (x * 13) % 100000
                  ELSE 1 + (x / 10) % 1000 END,
             'upsert', '2026-12-01 10:00:00', lower(hex(randomblob(16))) FROM n;
    INSERT INTO sync_state(key, value) VALUES('miravex_access_token', 'tok-bench');
  )");
}

void BM_SyncDrain10kEntries(benchmark::State& state) {
  test::MarketplaceDouble market;
  std::atomic<int64_t> double_ns{0};
  market.on_call("POST", "/api/v2/seller/desktop/sync/push", [&](const test::RecordedRequest& r) {
    const auto start = Clock::now();
    const Json body = r.json();
    Json accepted = Json::array();
    for (const Json& op : body["operations"]) accepted.push_back({{"sync_id", op["sync_id"]}, {"status", "sent"}});
    test::Reply reply = test::Reply::json(200, {{"result", true}, {"accepted", accepted}});
    double_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    return reply;
  });
  market.on("GET", "/api/v2/seller/desktop/sync/pull", test::Reply::json(200, {{"result", true}, {"next_id", 1}}));

  for (auto _ : state) {
    state.PauseTiming();
    test::TestApp app;
    fill_shop(app);
    if (state.range(0) == 0) exec(app, "DROP INDEX idx_sync_queue_entity");
    const int64_t due = count(app, "SELECT COUNT(*) FROM sync_queue WHERE status='pending'");
    double_ns = 0;
    state.ResumeTiming();

    const Json args = Json::object();
    int runs = 0;
    double slowest_ms = 0;
    const auto drain_start = Clock::now();
    while (true) {
      const auto run_start = Clock::now();
      std::string answer = run_call_text(app.state(), "sync_now", &args);
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - run_start).count();
      if (!answer.starts_with(R"({"ok":)")) {
        state.SkipWithError(answer.c_str());
        return;
      }
      ++runs;
      slowest_ms = std::max(slowest_ms, ms);
      if (answer.find("Aucune modification locale en attente.") != std::string::npos) break;
    }
    const double drain_ms = std::chrono::duration<double, std::milli>(Clock::now() - drain_start).count();

    state.PauseTiming();
    const int64_t left = count(app, "SELECT COUNT(*) FROM sync_queue WHERE status<>'sent'");
    if (left != 0) state.SkipWithError("entries left unsent");
    state.counters["due_entries"] = static_cast<double>(due);
    state.counters["runs"] = runs;
    state.counters["drain_ms"] = drain_ms;
    state.counters["run_ms_avg"] = drain_ms / runs;
    state.counters["run_ms_slowest"] = slowest_ms;
    state.counters["double_ms_per_run"] = static_cast<double>(double_ns.load()) / 1e6 / runs;
    state.counters["run_beyond_double_ms"] = (drain_ms - static_cast<double>(double_ns.load()) / 1e6) / runs;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SyncDrain10kEntries)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);

// Clients written offline one by one while the outbox holds 20,000 rows (sent rows are kept 30
// days): each insert's trigger looks up the client's waiting entry, then an update of each looks
// it up again. Reported per write; the second argument 0 drops the outbox's record index first,
// which gives the figure of databases without it.
void BM_ClientWritesAt20kQueueRows(benchmark::State& state) {
  const int writes = static_cast<int>(state.range(0));
  const bool indexed = state.range(1) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    test::TestApp app;
    exec(app, R"(
      DELETE FROM sync_queue;
      WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 20000)
        INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, sync_id, status)
        SELECT CASE x % 3 WHEN 0 THEN 'client' WHEN 1 THEN 'item' ELSE 'supplier' END, x, 'upsert',
               '2026-01-01 00:00:00', 'hist-' || x, 'sent' FROM n;
    )");
    if (!indexed) exec(app, "DROP INDEX idx_sync_queue_entity");
    auto conn = app.state().db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    state.ResumeTiming();
    const auto start = Clock::now();
    for (int i = 0; i < writes; ++i) {
      if (auto r = (*conn)->run("INSERT INTO clients(contact_name, phone) VALUES(?1, '0555')", "Client hors ligne");
          !r)
        throw std::runtime_error(r.error());
      if (auto r = (*conn)->run("UPDATE clients SET phone='0556' WHERE id=?1", (*conn)->last_insert_rowid()); !r)
        throw std::runtime_error(r.error());
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    state.PauseTiming();
    state.counters["insert_and_update_ms_each"] = ms / writes;
    state.counters["writes"] = writes;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ClientWritesAt20kQueueRows)
    ->Args({2000, 1})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace orv
