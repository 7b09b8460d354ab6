// list_clients on a file of 20,000 clients. The client screen asks for the whole list, unpaged,
// at every visit, so the figure that matters is the whole road: through the command table to the
// JSON text a front door sends. The body (reading, writing each row's text, sorting, joining) is
// measured alone to show what the rest of the road costs.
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
  if (auto once = list_clients(*app.state().db); !once || Json::parse(once->text).size() != kClients) {
    state.SkipWithError("list_clients failed");
    return;
  }
  for (auto _ : state) {
    auto rows = list_clients(*app.state().db);
    if (!rows) state.SkipWithError("list_clients failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListClients20kBody)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
