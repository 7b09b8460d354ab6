#include "maintenance/search_repair.h"

#include <atomic>
#include <optional>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "core/json.h"
#include "db/db_state.h"
#include "db/read_connection.h"
#include "schema/search_indexes.h"
#include "maintenance/health.h"
#include "maintenance/work_progress.h"

namespace orv {
namespace {

// Rows made per hold of the writer: a few tens of milliseconds on a large shop's products.
constexpr int64_t kRowsPerStep = 2000;

constexpr std::string_view kStep = "Réparation des index de recherche";

// The indexes out of step, read on a connection of its own in one read transaction; on the
// writer's, under its lock, when none can be opened.
Result<std::vector<std::string>> out_of_step(DbState& db) {
  if (auto own = db::open_read_connection(db.path); own && own->exec("BEGIN").has_value()) {
    return TRY_PREFIX("Contrôle des index de recherche", db::search_indexes_out_of_step(*own));
  }
  auto conn = TRY(db.lock());
  return TRY_PREFIX("Contrôle des index de recherche", db::search_indexes_out_of_step(*conn));
}

Result<int64_t> rebuild(DbState& db, const std::string& name, WorkProgress& progress) {
  progress.step(fmt::format("Reconstruction de l’index {}", name));
  std::optional<db::SearchRefill> refill;
  {
    auto conn = TRY(db.lock());
    auto begun = TRY(db::SearchRefill::begin(*conn, name));
    if (!begun) return int64_t{0};
    refill.emplace(std::move(*begun));
  }
  int64_t done = 0;
  progress.advance(0, refill->total());
  while (!refill->finished()) {
    db.let_waiting_callers_in();
    {
      auto conn = TRY(db.lock());
      done += TRY(refill->step(*conn, kRowsPerStep));
    }
    progress.advance(std::min(done, refill->total()), refill->total());
  }
  return done;
}

}  // namespace

Result<SearchIndexRepairReport> repair_search_indexes(DbState& db) {
  {
    auto conn = TRY(db.lock());
    TRY(require_permission(*conn, "data_health.repair"));
  }
  // Two refills of one index would each move its point: the second waits for the first's end.
  static std::atomic<bool> under_way{false};
  if (under_way.exchange(true)) return fail("Une réparation des index de recherche est déjà en cours.");
  struct Done {
    ~Done() { under_way.store(false); }
  } done;
  WorkProgress progress("search_repair");
  progress.step("Contrôle des index de recherche");
  SearchIndexRepairReport report;
  const std::vector<std::string> names = TRY(out_of_step(db));
  if (names.empty()) return report;
  int64_t run_id = 0;
  {
    auto conn = TRY(db.lock());
    run_id = TRY_PREFIX(kStep, conn->insert("INSERT INTO data_repair_runs(repair_code,status) VALUES(?1,'running')",
                                            kSearchRepairCode));
  }
  for (const std::string& name : names) {
    auto rows = rebuild(db, name, progress);
    if (!rows) {
      const std::string error = fmt::format("{} : {}", kStep, rows.error());
      if (auto conn = db.lock()) {
        (void)(*conn)->run(
            "UPDATE data_repair_runs SET status='failed',completed_at=datetime('now'),error_message=?1 WHERE id=?2",
            error, run_id);
      }
      return fail(error);
    }
    report.rebuilt.push_back(name);
    report.rows += *rows;
  }
  progress.step("Enregistrement de la réparation");
  auto conn = TRY(db.lock());
  TRY(complete_run(*conn, run_id, report.rows, encode(report).dump(), "Clôture du journal de réparation"));
  return report;
}

}  // namespace orv
