#include "maintenance/search_repair.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "access/permission_gate.h"
#include "core/json.h"
#include "db/db_state.h"
#include "db/read_connection.h"
#include "schema/outbox_triggers.h"
#include "schema/search_indexes.h"
#include "schema/startup_additions.h"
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
    return TRY_PREFIX("Contrôle des index de recherche", search_data_out_of_step(*own));
  }
  auto conn = TRY(db.lock());
  return TRY_PREFIX("Contrôle des index de recherche", search_data_out_of_step(*conn));
}

// The products page's kept copies made again a range of products at a time, under the writer for
// one range each; the copies' triggers keep right meanwhile every product written between two.
Result<int64_t> refill_item_page_columns(DbState& db, WorkProgress& progress) {
  int64_t total = 0;
  {
    auto conn = TRY(db.lock());
    total = TRY(conn->query_value<int64_t>("SELECT COUNT(*) FROM item_stock_totals"));
  }
  progress.advance(0, total);
  int64_t done = 0;
  std::optional<int64_t> from = std::numeric_limits<int64_t>::min();
  while (from) {
    db.let_waiting_callers_in();
    {
      auto conn = TRY(db.lock());
      const auto to = TRY(conn->query_value<std::optional<int64_t>>(
          "SELECT MAX(item_id) FROM (SELECT item_id FROM item_stock_totals WHERE item_id >= ?1 ORDER BY item_id "
          "LIMIT ?2)",
          *from, kRowsPerStep));
      if (!to) break;
      TRY(db::run_without_outbox(*conn, [&]() -> Result<void> {
        done += TRY(db::refill_item_page_columns(*conn, *from, *to));
        return {};
      }));
      from = *to < std::numeric_limits<int64_t>::max() ? std::optional<int64_t>(*to + 1) : std::nullopt;
    }
    progress.advance(std::min(done, total), total);
  }
  return done;
}

Result<int64_t> rebuild(DbState& db, const std::string& name, WorkProgress& progress) {
  progress.step(fmt::format("Reconstruction de l’index {}", name));
  if (name == "item_page_columns") return refill_item_page_columns(db, progress);
  if (name == "item_page_scope_counts") {
    // A few rows made from one walk of the scopes' index.
    auto conn = TRY(db.lock());
    TRY(db::run_without_outbox(*conn, [&] { return db::recount_item_page_scopes(*conn); }));
    return int64_t{0};
  }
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

Result<std::vector<std::string>> search_data_out_of_step(db::Connection& conn) {
  std::vector<std::string> out = TRY(db::search_indexes_out_of_step(conn));
  for (std::string& name : TRY(db::item_page_copies_out_of_step(conn))) out.push_back(std::move(name));
  return out;
}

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
