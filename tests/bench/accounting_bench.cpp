// The books on a file of about 200,000 journal lines: 66,000 entries of three lines over two
// years on 40 accounts, 2 % of them drafts and 1 % reversed with their counter-entries. One bank
// account takes a line of every entry (about 66,000 lines). Each figure is the whole road, from
// the command table to the JSON text a front door sends.
#include <benchmark/benchmark.h>

#include <stdexcept>

#include "app/command_table.h"
#include "db/db_state.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

// The recursion yields x = 1 to 66,000. Multiples of 50 give 1,320 drafts and x % 100 = 1 gives
// 660 reversed entries, so with the counter-entries there are 66,660 entries and 199,980 lines.
constexpr int kEntries = 66000;

// Statement order matters: the three-line insert reads every entry present, so counter-entries are
// created after it and get their lines only from the last statement, which swaps debit and credit.
// Account ids 13 to 40 hold only if the database starts with twelve accounts, the 28 added here
// following them. Entry 1, for example, is dated 2023-01-08 for 1.37: a debit on account 1, then
// credits of 1.0275 on account 15 and 0.3425 on account 16.
constexpr std::string_view kFillBooks = R"sql(
WITH RECURSIVE seq(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM seq WHERE n < 28)
INSERT INTO accounts (code, name, account_type)
  SELECT '6' || printf('%05d', n * 10), 'Charge ' || n, 'expense' FROM seq;

WITH RECURSIVE seq(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM seq WHERE x < ?1)
INSERT INTO journal_entries (id, journal_id, entry_date, reference, description, status, total_debit,
                             total_credit, posted_at)
  SELECT x, 1 + x % 6, date('2023-01-01', '+' || ((x * 7) % 730) || ' days'), 'REF-' || x,
         'Écriture de la pièce ' || x,
         CASE WHEN x % 50 = 0 THEN 'draft' WHEN x % 100 = 1 THEN 'reversed' ELSE 'posted' END,
         1 + (x * 37 % 10000) / 100.0, 1 + (x * 37 % 10000) / 100.0,
         CASE WHEN x % 50 <> 0 THEN datetime('now') END
  FROM seq;

INSERT INTO journal_lines (entry_id, account_id, label, debit, credit)
  SELECT e.id, CASE k.k WHEN 1 THEN 1 ELSE 13 + (e.id * k.k) % 28 END, 'Ligne ' || k.k,
         CASE k.k WHEN 1 THEN e.total_debit ELSE 0 END,
         CASE k.k WHEN 1 THEN 0 WHEN 2 THEN e.total_debit * 0.75 ELSE e.total_debit * 0.25 END
  FROM journal_entries e, (SELECT 1 AS k UNION ALL SELECT 2 UNION ALL SELECT 3) k
  ORDER BY e.id, k.k;

INSERT INTO journal_entries (journal_id, entry_date, reference, description, status, total_debit, total_credit,
                             posted_at, reverses_entry_id)
  SELECT journal_id, '2025-01-15', 'Contrepassation #' || id, 'Contrepassation : ' || description, 'posted',
         total_credit, total_debit, datetime('now'), id
  FROM journal_entries WHERE status = 'reversed' ORDER BY id;

INSERT INTO journal_lines (entry_id, account_id, label, debit, credit)
  SELECT c.id, l.account_id, l.label, l.credit, l.debit
  FROM journal_entries c JOIN journal_lines l ON l.entry_id = c.reverses_entry_id ORDER BY c.id, l.id;
)sql";

test::TestApp& books() {
  // Filled on the first call and then shared by the benchmarks below. The object is never deleted,
  // and if the filling throws, the static stays unset and the next call starts again.
  static test::TestApp* app = [] {
    auto* a = new test::TestApp();
    auto conn = a->state().db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    // The script's one parameter is spliced here as a fixed number of this file.
    std::string script(kFillBooks);
    // Replaces the first ?1 only; a second one in the script would stay an unbound parameter.
    script.replace(script.find("?1"), 2, std::to_string(kEntries));
    if (auto r = (*conn)->exec(script); !r) throw std::runtime_error(r.error());
    return a;
  }();
  return *app;
}

void run(benchmark::State& state, std::string_view command, const Json& args) {
  // Fetched before the loop because the timer starts with the loop: the filling is not measured.
  test::TestApp& app = books();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = run_call_text(app.state(), command, &args);
    bytes = text.size();
    // An error also comes back as text, so without this prefix test a quick refusal would be timed
    // as a result.
    if (text.rfind("{\"ok\":", 0) != 0) {
      state.SkipWithError(text.substr(0, 200).c_str());
      return;
    }
    benchmark::DoNotOptimize(text);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_TrialBalance(benchmark::State& state) { run(state, "get_trial_balance", Json::object()); }
BENCHMARK(BM_TrialBalance)->Unit(benchmark::kMillisecond);

void BM_LedgerOneAccount(benchmark::State& state) { run(state, "list_ledger", {{"accountId", 1}}); }
BENCHMARK(BM_LedgerOneAccount)->Unit(benchmark::kMillisecond);

// Both bounds are inclusive. Each day has about 90 generated entries, so 31 days less the drafts
// leave about 2,750 lines; the counter-entries, all dated 2025-01-15, fall outside.
void BM_LedgerOneAccountOneMonth(benchmark::State& state) {
  run(state, "list_ledger", {{"accountId", 1}, {"fromDate", "2024-03-01"}, {"toDate", "2024-03-31"}});
}
BENCHMARK(BM_LedgerOneAccountOneMonth)->Unit(benchmark::kMillisecond);

void BM_LedgerEverything(benchmark::State& state) { run(state, "list_ledger", Json::object()); }
BENCHMARK(BM_LedgerEverything)->Unit(benchmark::kMillisecond);

void BM_ListJournalEntries(benchmark::State& state) { run(state, "list_journal_entries", Json::object()); }
BENCHMARK(BM_ListJournalEntries)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
