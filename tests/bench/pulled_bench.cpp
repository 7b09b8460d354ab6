// One pulled page of 1,000 server operations applied under one database lock, as a run applies
// it: 800 item operations (half of them products the shop already has and maps, half new ones)
// and 200 client operations, on a shop of 100,000 mapped products with 10,000 outbox entries
// waiting. Every iteration pulls a page with new products and new customers, so each one inserts
// 400 items and 200 clients and updates 400 items, as a real page would.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "db/db_state.h"
#include "marketplace/sync/pulled_operations.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

constexpr int kProducts = 100000;
constexpr int kWaiting = 10000;
constexpr int kItemOps = 800;
constexpr int kClientOps = 200;
constexpr int64_t kRemoteBase = 5000000;  // server id of product i: kRemoteBase + i

void fill_shop(test::TestApp& app) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  auto r = (*conn)->exec(fmt::format(
      "BEGIN;"
      "UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox';"
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0}) "
      "INSERT INTO items(id, reference, designation, unit_price_ht, tax_rate, remote_version, remote_updated_at) "
      "SELECT x, 'REF-' || x, 'Pièce ' || x, 100 + x % 900, 19, 1, '2024-01-01' FROM seq;"
      "INSERT INTO item_prices(item_id, label, amount, currency_code, is_default) "
      "SELECT id, 'par défaut', unit_price_ht, 'DZD', 1 FROM items;"
      "INSERT INTO remote_mappings(entity_type, local_id, remote_id) SELECT 'item', id, {1} + id FROM items;"
      // Waiting entries: half products (outside the page), half clients that are not in it.
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {2}) "
      "INSERT INTO sync_queue(entity_type, local_id, operation, updated_at, status, sync_id) "
      "SELECT CASE WHEN x % 2 = 0 THEN 'item' ELSE 'client' END, x, 'upsert', datetime('now'), "
      "CASE WHEN x % 5 = 0 THEN 'failed' ELSE 'pending' END, lower(hex(randomblob(16))) FROM seq;"
      "UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox';"
      "COMMIT;",
      kProducts, kRemoteBase, kWaiting));
  if (!r) throw std::runtime_error(r.error());
}

// Page `n`: existing products taken above the waiting ones, new ones and new customers numbered
// by the page so that no two pages share them.
Json make_page(int n) {
  Json ops = Json::array();
  int64_t server_id = int64_t{n} * 10000;
  for (int i = 0; i < kItemOps; ++i) {
    const bool existing = i % 2 == 0;
    const int64_t remote = existing ? kRemoteBase + kWaiting + 1 + (int64_t{n} * 400 + i / 2) % (kProducts - kWaiting)
                                    : 9000000 + int64_t{n} * 1000 + i;
    ops.push_back({{"server_id", ++server_id},
                   {"sync_id", fmt::format("srv-{}-{}", n, i)},
                   {"entity_type", "item"},
                   {"operation", "upsert"},
                   {"remote_id", std::to_string(remote)},
                   {"updated_at", "2024-06-01 10:00:00"},
                   {"payload",
                    {{"reference", fmt::format("SRV-{}", remote)},
                     {"designation", fmt::format("Pièce serveur {}", remote)},
                     {"unitPriceHt", 250.5 + i},
                     {"purchaseCost", 180},
                     {"categoryId", 12},
                     {"brandId", 4},
                     {"currentStock", 7},
                     {"remoteVersion", 2}}}});
  }
  for (int i = 0; i < kClientOps; ++i) {
    const int64_t remote = int64_t{n} * 1000 + i + 1;
    ops.push_back({{"server_id", ++server_id},
                   {"sync_id", fmt::format("srv-c-{}-{}", n, i)},
                   {"entity_type", "client"},
                   {"remote_id", std::to_string(remote)},
                   {"payload",
                    {{"companyName", fmt::format("SARL Client {}", remote)},
                     {"contactName", fmt::format("Contact {}", remote)},
                     {"phone", "0555 000 000"},
                     {"email", fmt::format("c{}@exemple.dz", remote)}}}});
  }
  return ops;
}

void BM_PulledPage1000On100kProducts(benchmark::State& state) {
  test::TestApp app;
  fill_shop(app);
  int page = 0;
  int64_t processed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const Json ops = make_page(++page);
    state.ResumeTiming();
    auto conn = app.state().db->lock();
    if (!conn) {
      state.SkipWithError(conn.error().c_str());
      return;
    }
    auto report = apply_pulled_operations(**conn, ops);
    if (!report || !report->errors.empty()) {
      state.SkipWithError(report ? report->errors.front().c_str() : report.error().c_str());
      return;
    }
    processed = report->processed;
  }
  state.counters["processed"] = static_cast<double>(processed);
}
BENCHMARK(BM_PulledPage1000On100kProducts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace orv
