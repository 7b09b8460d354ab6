// close_cashier_session with 100,000 cash movements in the table: the expected cash is worked out
// from the movements at every closing, and the table has no index on the session.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

Json call_ok(test::TestApp& app, std::string_view name, const Json& args) {
  Json answer = run_call(app.state(), name, &args);
  if (!answer.contains("ok")) throw std::runtime_error(dump_json(answer));
  return answer["ok"];
}

void BM_CloseCashierSession100kMovements(benchmark::State& state) {
  test::TestApp app;
  const int64_t cashier = call_ok(app, "get_pos_cashier_user", Json::object()).get<int64_t>();
  auto open = [&] {
    return call_ok(app, "open_cashier_session",
                   {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 500}}}})["id"]
        .get<int64_t>();
  };
  // An earlier session holds most of the rows, the measured ones a day's worth each.
  const int64_t earlier = open();
  {
    auto conn = app.state().db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    auto r = (*conn)->exec(fmt::format(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
        "INSERT INTO cash_movements (session_id, cashier_user_id, movement_type, amount, reason) "
        "SELECT {}, {}, CASE i % 4 WHEN 0 THEN 'sale' WHEN 1 THEN 'cash_in' WHEN 2 THEN 'cash_out' ELSE 'refund' END, "
        "(i % 997) * 1.5, 'Mouvement' FROM n",
        earlier, cashier));
    if (!r) throw std::runtime_error(r.error());
  }
  call_ok(app, "close_cashier_session",
          {{"input", {{"sessionId", earlier}, {"cashierUserId", cashier}, {"countedCash", 0}, {"closingNote", "x"}}}});
  for (auto _ : state) {
    state.PauseTiming();
    const Json args = {{"input", {{"sessionId", open()}, {"cashierUserId", cashier}, {"countedCash", 500}}}};
    state.ResumeTiming();
    std::string text = run_call_text(app.state(), "close_cashier_session", &args);
    if (!text.starts_with("{\"ok\":")) state.SkipWithError(text.c_str());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CloseCashierSession100kMovements)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orv
