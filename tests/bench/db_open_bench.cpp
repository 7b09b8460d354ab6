// Start-up cost of a large shop database: 100,000 products and 200,000 document lines, opened with
// every start-up step (staged-restore look-up, pragmas, schema script, column steps, trigger
// re-creation, tax-rate clean-up).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "schema/open.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFill = R"sql(
UPDATE sync_runtime SET value = '1' WHERE key = 'suppress_outbox';
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
INSERT INTO clients (contact_name, company_name, phone) SELECT 'Client ' || i, 'Garage ' || i, '0555' || i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO items (reference, designation, unit_price_ht, tax_rate, purchase_cost, category_name, brand_name)
  SELECT 'REF-' || i, 'Pièce détachée ' || i, (i % 997) * 10.5, 19, (i % 613) * 7.25, 'Catégorie ' || (i % 40), 'Marque ' || (i % 90) FROM n;
INSERT INTO item_prices (item_id, label, amount, currency_code, is_default) SELECT id, 'par défaut', unit_price_ht, 'DZD', 1 FROM items;
INSERT INTO stock_items (warehouse_id, item_id, quantity, average_cost) SELECT 1, id, id % 50, purchase_cost FROM items;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)
INSERT INTO documents (doc_type, number, client_id, issue_date, status, subtotal_ht, tax_total, total_ttc, stock_applied)
  SELECT CASE WHEN i % 5 = 0 THEN 'quote' ELSE 'invoice' END, printf('DOC%07d', i), 1 + i % 5000,
         date('2025-01-01', '+' || (i % 365) || ' days'), CASE WHEN i % 7 = 0 THEN 'draft' ELSE 'sent' END, 100, 19, 119, 1
  FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)
INSERT INTO document_lines (document_id, item_id, position, designation, quantity, unit_price_ht, tax_rate, line_total_ht, line_total_ttc)
  SELECT 1 + i % 50000, 1 + i % 100000, i / 50000, 'Pièce détachée ' || (1 + i % 100000), 1 + i % 3, 25, 19, 25, 29.75 FROM n;
COMMIT;
UPDATE sync_runtime SET value = '0' WHERE key = 'suppress_outbox';
)sql";

// The generated database, made once per run and removed at exit.
struct LargeDatabase {
  fs::path dir;
  // Clears what an earlier process with the same id may have left, so the fill starts from an
  // empty folder. Both the lock and the database handle are locals and go away when the
  // constructor ends, before the first measured opening.
  LargeDatabase() {
    dir = fs::temp_directory_path() / fmt::format("orvanta-bench-{}", ::getpid());
    fs::remove_all(dir);
    auto db = orv::db::open_database(dir);
    if (!db) throw std::runtime_error(db.error());
    auto conn = (*db)->lock();
    if (auto filled = (*conn)->exec(kFill); !filled) throw std::runtime_error(filled.error());
  }
  ~LargeDatabase() {
    // The error_code form keeps a failed removal from throwing out of a destructor, which would
    // end the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Built at the first call, so a run that filters this benchmark out never pays for the fill.
const LargeDatabase& large_database() {
  static const LargeDatabase db;
  return db;
}

void BM_OpenLargeDatabase(benchmark::State& state) {
  // Fetched before the loop, which keeps the generation of the data out of the measured time.
  const fs::path& dir = large_database().dir;
  for (auto _ : state) {
    auto db = orv::db::open_database(dir);
    if (!db) {
      state.SkipWithError(db.error().c_str());
      // Leaves before the lines below use a handle that does not exist.
      break;
    }
    benchmark::DoNotOptimize(db);
    db->reset();  // the connection closes inside the measured time, as at the end of a run
  }
}
// A fixed count of ten openings replaces the library's search for a suitable number of iterations.
BENCHMARK(BM_OpenLargeDatabase)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
