// list_clients on a file of 20,000 clients. The client screen asks for the whole list, unpaged,
// at every visit, so the figure that matters is the whole road: through the command table to the
// JSON text a front door sends. The parts (the body, building the JSON value, writing its text)
// are measured alone to show where the time goes.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "parties/clients.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

constexpr int kClients = 20000;

// Realistic rows: a third with a company, a fifth with notes, names in no stored order.
void fill_clients(test::TestApp& app) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  auto r = (*conn)->exec(fmt::format(
      "UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox';"
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0}) "
      "INSERT INTO clients (company_name, contact_name, address, phone, email, nif, notes, external_key, "
      "remote_source) "
      "SELECT CASE WHEN x % 3 = 0 THEN 'SARL Pièces Auto ' || x END, "
      "       'Client ' || printf('%05d', (x * 7919) % {0}), 'Cité ' || x || ', rue des Frères, Alger', "
      "       '0555 ' || printf('%06d', x), 'client' || x || '@exemple.dz', 'NIF' || (100000 + x), "
      "       CASE WHEN x % 5 = 0 THEN 'Paie à 30 jours' END, 'desktop-client-' || lower(hex(randomblob(16))), "
      "       'desktop' FROM seq;"
      "UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox';",
      kClients));
  if (!r) throw std::runtime_error(r.error());
}

void BM_ListClients20k(benchmark::State& state) {
  test::TestApp app;
  fill_clients(app);
  const Json args = Json::object();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "list_clients", &args);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListClients20k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ListClients20kBody(benchmark::State& state) {
  test::TestApp app;
  fill_clients(app);
  for (auto _ : state) {
    auto rows = list_clients(*app.state().db);
    if (!rows || rows->size() != kClients) state.SkipWithError("list_clients failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListClients20kBody)->Unit(benchmark::kMillisecond);

void BM_ListClients20kJsonValue(benchmark::State& state) {
  test::TestApp app;
  fill_clients(app);
  const auto rows = list_clients(*app.state().db);
  for (auto _ : state) {
    Json value = encode(*rows);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ListClients20kJsonValue)->Unit(benchmark::kMillisecond);

void BM_ListClients20kJsonText(benchmark::State& state) {
  test::TestApp app;
  fill_clients(app);
  const Json value = encode(*list_clients(*app.state().db));
  for (auto _ : state) {
    std::string text = dump_json(value);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ListClients20kJsonText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
