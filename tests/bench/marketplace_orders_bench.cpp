// The marketplace's share of a synchronisation run and of the sync panel:
//   - one pull page of 100 orders of 5 lines each, imported into a shop of 50,000 documents and
//     20,000 clients (new orders, then the same page pulled again);
//   - the panel's two reads, polled every 30 and 60 s, on an outbox of 100,000 entries of which
//     20,000 wait: `list_sync_queue` and the local figures of `get_sync_status`.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "marketplace/sync/marketplace_orders.h"
#include "marketplace/sync/remote_identities.h"
#include "marketplace/sync/sync_status.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

void exec_or_throw(test::TestApp& app, const std::string& sql) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  if (auto r = (*conn)->exec(sql); !r) throw std::runtime_error(r.error());
}

// 20,000 clients, 50,000 invoices and quotes of 3 lines, 2,000 mapped products; written with the
// outbox off so the queue stays empty, and checkpointed so that the first page does not pay for
// moving the whole shop out of the write-ahead log.
void fill_shop(test::TestApp& app) {
  exec_or_throw(
      app,
      "UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox';"
      "BEGIN;"
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 20000) "
      "INSERT INTO clients(contact_name, phone, identity_key, remote_source) "
      "SELECT 'Client ' || x, '0555 ' || x, 'desktop:' || x, 'desktop' FROM seq;"
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 2000) "
      "INSERT INTO items(reference, designation, unit_price_ht) SELECT 'REF-' || x, 'Pièce ' || x, x FROM seq;"
      "INSERT INTO remote_mappings(entity_type, local_id, remote_id) SELECT 'item', id, 'p' || id FROM items;"
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 50000) "
      "INSERT INTO documents(doc_type, number, client_id, issue_date, status, subtotal_ht, total_ttc) "
      "SELECT CASE WHEN x % 4 = 0 THEN 'quote' ELSE 'invoice' END, 'FAC-' || printf('%06d', x), "
      "1 + x % 20000, '2024-01-01', 'sent', x, x FROM seq;"
      "INSERT INTO document_lines(document_id, item_id, position, designation, quantity, unit_price_ht, "
      "line_total_ht, line_total_ttc) SELECT d.id, 1 + (d.id * 7 + p.n) % 2000, p.n, 'Ligne', 1, 10, 10, 10 "
      "FROM documents d, (SELECT 0 AS n UNION ALL SELECT 1 UNION ALL SELECT 2) p;"
      "COMMIT;"
      "UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox';"
      "PRAGMA wal_checkpoint(TRUNCATE);");
}

// 100 orders from `first_id`, half of them from known customers, half guests, 5 lines each.
Json order_page(int64_t first_id) {
  Json page = Json::array();
  for (int64_t i = 0; i < 100; ++i) {
    const int64_t id = first_id + i;
    Json details = Json::array();
    for (int64_t l = 0; l < 5; ++l) {
      details.push_back({{"id", l + 1},
                         {"product_id", "p" + std::to_string(1 + (id * 5 + l) % 2000)},
                         {"name", "Pièce commandée"},
                         {"quantity", 1 + l},
                         {"unit_price", 250.5},
                         {"variant", {{"size", "M"}}}});
    }
    Json order = {{"id", id},
                  {"code", "WEB-" + std::to_string(id)},
                  {"payment_status", i % 3 == 0 ? "paid" : "pending"},
                  {"shipping", 400},
                  {"discount", 0},
                  {"created_at", "2024-06-01T09:00:00Z"},
                  {"shipping_address", {{"city", "Alger"}, {"line", "12 rue B"}}},
                  {"details", details}};
    if (i % 2 == 0) order["customer"] = {{"id", 100000 + i}, {"name", "Acheteur " + std::to_string(i)}};
    page.push_back(std::move(order));
  }
  return page;
}

void import_page(test::TestApp& app, const Json& page, benchmark::State& state) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  (void)set_suppress_outbox(**conn, true);
  auto r = import_marketplace_order(**conn, page);
  (void)set_suppress_outbox(**conn, false);
  if (!r) state.SkipWithError(r.error().c_str());
}

void BM_ImportOrderPageNewOrders(benchmark::State& state) {
  test::TestApp app;
  fill_shop(app);
  int64_t next = 1;
  for (auto _ : state) {
    state.PauseTiming();
    const Json page = order_page(next);
    next += 100;
    state.ResumeTiming();
    import_page(app, page, state);
  }
}
BENCHMARK(BM_ImportOrderPageNewOrders)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ImportOrderPagePulledAgain(benchmark::State& state) {
  test::TestApp app;
  fill_shop(app);
  const Json page = order_page(1);
  import_page(app, page, state);
  for (auto _ : state) import_page(app, page, state);
}
BENCHMARK(BM_ImportOrderPagePulledAgain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// 100,000 entries: 80,000 sent, 15,000 pending, 4,000 failed (half with a text), 1,000 in
// conflict, in mixed order; 300 conflicts.
void fill_queue(test::TestApp& app) {
  exec_or_throw(app,
                "BEGIN;"
                "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 100000) "
                "INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, last_error, sync_id, "
                "attempts) SELECT CASE x % 3 WHEN 0 THEN 'client' WHEN 1 THEN 'item' ELSE 'invoice' END, x, 'upsert', "
                "'2024-01-01 00:00:00', CASE WHEN x % 5 <> 0 THEN 'sent' WHEN x % 100 = 5 THEN 'conflict' "
                "WHEN x % 25 = 10 THEN 'failed' ELSE 'pending' END, CASE WHEN x % 50 = 10 THEN 'Délai dépassé' END, "
                "lower(hex(randomblob(16))), x % 4 FROM seq;"
                "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 300) "
                "INSERT INTO sync_conflicts(entity_type, local_id, local_json, server_json, status) "
                "SELECT 'client', x, '{}', '{}', CASE WHEN x % 2 = 0 THEN 'open' ELSE 'local' END FROM seq;"
                "COMMIT;"
                "PRAGMA wal_checkpoint(TRUNCATE);");
}

void BM_ListSyncQueue100k(benchmark::State& state) {
  test::TestApp app;
  fill_queue(app);
  const Json args = Json::object();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "list_sync_queue", &args);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListSyncQueue100k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LocalSyncStatus100k(benchmark::State& state) {
  test::TestApp app;
  fill_queue(app);
  for (auto _ : state) {
    auto s = local_sync_status(*app.state().db);
    if (!s) state.SkipWithError(s.error().c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LocalSyncStatus100k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orv
