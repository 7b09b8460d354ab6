// list_expenses on a file of 10,000 expenses: the expense screen reloads both lists after every
// save, so the figure is the whole road from the command table to the JSON text.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

// Remainders of x vary which optional columns are filled, so the rows differ in shape and length.
// Expense 20 has reference FA-20, category 'other', a cash payment, a note, a deletion date and
// amounts of 1020, 193.80 and 1213.80. Every twentieth row carries a deletion date, 500 in all,
// and expense dates run from 2023-01-01 to 2024-12-30.
constexpr std::string_view kFillExpenses = R"sql(
WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < 10000)
INSERT INTO expenses (designation, reference, supplier, supplier_id, category, expense_date, due_date, payment_date,
                      payment_method, status, amount_ht, tax_rate, tax_amount, amount_ttc, notes, deleted_at)
  SELECT 'Achat de pièces n° ' || x, CASE WHEN x % 2 = 0 THEN 'FA-' || x END, 'Fournisseur ' || (x % 40),
         CASE WHEN x % 3 = 0 THEN x % 40 END,
         CASE x % 7 WHEN 0 THEN 'purchase' WHEN 1 THEN 'salary' WHEN 2 THEN 'consultant' WHEN 3 THEN 'charges'
                    WHEN 4 THEN 'transport' WHEN 5 THEN 'taxes' ELSE 'other' END,
         date('2023-01-01', '+' || (x % 730) || ' days'), NULL, CASE WHEN x % 4 = 0 THEN '2024-01-01' END,
         CASE WHEN x % 4 = 0 THEN 'cash' END, CASE WHEN x % 4 = 0 THEN 'paid' ELSE 'unpaid' END,
         1000 + x, 19, round((1000 + x) * 0.19, 2), round((1000 + x) * 1.19, 2),
         CASE WHEN x % 5 = 0 THEN 'Réglé en deux fois' END,
         CASE WHEN x % 20 = 0 THEN datetime('now') END
  FROM seq;
)sql";

void BM_ListExpenses10k(benchmark::State& state) {
  test::TestApp app;
  {
    // The inner block gives the connection back before the loop, where the command needs the same
    // database.
    auto conn = app.state().db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    if (auto r = (*conn)->exec(kFillExpenses); !r) throw std::runtime_error(r.error());
  }
  // With deleted rows left out, 9,500 of the 10,000 expenses remain to be listed.
  const Json args = {{"includeDeleted", false}};
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), "list_expenses", &args);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Size of the last answer, reported beside the time so that a change in speed can be told from a
  // change in the amount of text.
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListExpenses10k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace orv
