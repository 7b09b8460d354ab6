// get_dashboard_stats on a file of 50,000 documents spread over three years, through the command
// table: the dashboard asks for it at every visit, so the whole road is what the user waits for.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

constexpr int kDocuments = 50000;

void fill_documents(test::TestApp& app) {
  auto conn = app.state().db->lock();
  if (!conn) throw std::runtime_error(conn.error());
  auto r = (*conn)->exec(fmt::format(
      "UPDATE sync_runtime SET value='1' WHERE key='suppress_outbox';"
      "INSERT INTO clients (id, contact_name) VALUES (1, 'Client');"
      "WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < {0}) "
      "INSERT INTO documents (doc_type, number, client_id, issue_date, status, total_ttc) "
      "SELECT CASE WHEN x % 5 = 0 THEN 'quote' ELSE 'invoice' END, 'DOC-' || x, 1, "
      "date('now', '-' || (x % 1100) || ' days'), "
      "CASE x % 4 WHEN 0 THEN 'paid' WHEN 1 THEN 'sent' WHEN 2 THEN 'overdue' ELSE 'draft' END, "
      "(x % 977) * 1.19 FROM seq;"
      "UPDATE sync_runtime SET value='0' WHERE key='suppress_outbox';",
      kDocuments));
  if (!r) throw std::runtime_error(r.error());
}

void BM_DashboardStats50k(benchmark::State& state) {
  test::TestApp app;
  fill_documents(app);
  const Json args = Json::object();
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "get_dashboard_stats", &args);
    if (text.find("\"ok\"") == std::string::npos) state.SkipWithError(text.c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_DashboardStats50k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orv
