// The product screens and the sales search on a generated shop of 100,000 products (prices,
// variants on one in twenty, stock in three warehouses, half of them on the marketplace),
// measured through the command table to the JSON text, each beside its single statement run bare.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>

#include "app/command_table.h"
#include "app/startup.h"
#include "catalog/item_page_sql.h"
#include "catalog/sales_search.h"
#include "core/app_state.h"
#include "db/db_state.h"
#include "support/catalog_shop.h"

namespace fs = std::filesystem;

namespace {

// kLastPage depends on this number: 1,000 pages of 100 make 100,000.
constexpr int kProducts = 100000;

struct Shop {
  fs::path dir;
  orv::AppState app;
  Shop() {
    // The process id keeps two runs at the same time out of each other's directory; the removal
    // below clears what an earlier process with the same id may have left.
    dir = fs::temp_directory_path() / fmt::format("orvanta-catalog-bench-{}", ::getpid());
    fs::remove_all(dir);
    orv::setup_app(app, dir);
    auto conn = app.db->lock();
    if (auto filled = orv::test::fill_catalog_shop(**conn, kProducts); !filled)
      throw std::runtime_error(filled.error());
    (void)(*conn)->exec("ANALYZE");
  }
  ~Shop() {
    // With an error code a failed deletion is not thrown, which from a destructor would end the
    // program. The body runs before app is destroyed, so the files are unlinked while app still
    // exists.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Shop& shop() {
  // Built by the first benchmark that asks for it, so a run whose filter selects none of them
  // generates no products. Destroyed at normal program exit, which removes the directory.
  static Shop s;
  return s;
}

void run_command(benchmark::State& state, std::string_view name, const orv::Json& args) {
  Shop& s = shop();
  for (auto _ : state) {
    std::string text = orv::run_call_text(s.app, name, &args);
    if (!text.starts_with("{\"ok\"")) {
      state.SkipWithError(text.substr(0, 200).c_str());
      break;
    }
    benchmark::DoNotOptimize(text);
  }
}

orv::Json page_args(orv::Json fields) {
  // Defaults for what the caller leaves out; the loop then overwrites them key by key. kPage200
  // keeps the size of 25, while kLastPage replaces both values.
  orv::Json q = {{"page", 1}, {"pageSize", 25}};
  for (auto it = fields.begin(); it != fields.end(); ++it) q[it.key()] = it.value();
  return orv::Json{{"query", q}};
}

// The count, then the single page statement as written for the list (or only the page's ids),
// rows read to the end.
void run_page_statement(benchmark::State& state, const orv::Json& fields, bool ids_only = false) {
  Shop& s = shop();
  // Goes through the same page_args as the command, so both sides of a comparison share the
  // defaults. A query that does not decode throws here, before anything is timed.
  const auto q = orv::decode<orv::ItemPageQuery>(page_args(fields)["query"]).value();
  const orv::ItemPageSql sql = orv::build_item_page_sql(q);
  // Held for the whole loop, so taking the lock is not part of the figure.
  auto conn = s.app.db->lock();
  for (auto _ : state) {
    // Both statements are prepared anew in every iteration, so their compilation is included in
    // the time.
    auto count = (*conn)->prepare(sql.count_sql());
    benchmark::DoNotOptimize(orv::count_items_where(*count, sql.params));
    auto st = (*conn)->prepare(ids_only ? sql.page_ids_sql() : sql.page_sql());
    (void)st->bind_texts(sql.page_params());
    int rows = 0;
    while (st->step().value_or(false)) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}

// This query and the next two differ only in the search word, so a difference between their times
// comes from the search.
const orv::Json kFirstScreen = {{"scope", "marketplace"}, {"sortBy", "stock"}, {"sortDirection", "desc"}};
const orv::Json kRareWord = {
    {"scope", "marketplace"}, {"sortBy", "stock"}, {"sortDirection", "desc"}, {"search", "K042"}};
const orv::Json kNoWord = {
    {"scope", "marketplace"}, {"sortBy", "stock"}, {"sortDirection", "desc"}, {"search", "introuvable"}};
// Rows 4,976 to 5,000 in the list's order, against rows 99,901 to 100,000 for the next query: the
// two show what depth costs.
const orv::Json kPage200 = {{"scope", "all"}, {"page", 200}};
const orv::Json kLastPage = {{"scope", "all"}, {"page", 1000}, {"pageSize", 100}};
const orv::Json kFirstOfHundred = {{"scope", "all"}, {"pageSize", 100}};

// Defines a pair per name, the command and its bare statement on the same fields. The queries are
// named constants because the preprocessor would split a braced list at its commas. Iteration
// counts are fixed, so the library does not choose its own.
#define ORV_PAGE_BENCH(name, fields)                                                                                   \
  void BM_ItemsPage_##name(benchmark::State& state) { run_command(state, "list_items_paginated", page_args(fields)); } \
  BENCHMARK(BM_ItemsPage_##name)->Unit(benchmark::kMillisecond)->Iterations(10);                                       \
  void BM_ItemsPageStatement_##name(benchmark::State& state) { run_page_statement(state, fields); }                    \
  BENCHMARK(BM_ItemsPageStatement_##name)->Unit(benchmark::kMillisecond)->Iterations(3);

ORV_PAGE_BENCH(FirstScreen, kFirstScreen)
ORV_PAGE_BENCH(RareWord, kRareWord)
ORV_PAGE_BENCH(NoWord, kNoWord)
ORV_PAGE_BENCH(Page200, kPage200)
ORV_PAGE_BENCH(LastPageOf100, kLastPage)

// A page of 100 by designation: what the command adds to its two statements (rows by id, price
// lists, JSON) is the difference with the ids-only statement below.
void BM_ItemsPage_FirstOf100(benchmark::State& state) {
  run_command(state, "list_items_paginated", page_args(kFirstOfHundred));
}
BENCHMARK(BM_ItemsPage_FirstOf100)->Unit(benchmark::kMillisecond)->Iterations(10);
// Same fields as the benchmark above, but the second statement selects only the ids of the page.
void BM_ItemsPageIdsOnly_FirstOf100(benchmark::State& state) { run_page_statement(state, kFirstOfHundred, true); }
BENCHMARK(BM_ItemsPageIdsOnly_FirstOf100)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- sales search
const orv::Json kTillWord = {{"search", "filtre"}, {"warehouseId", 1}, {"includeServices", true}, {"limit", 30}};
// Gives no limit, so q.limit is whatever decoding sets when the field is absent.
const orv::Json kBarcode = {{"search", "6130000054321"}, {"warehouseId", nullptr}};
const orv::Json kVariantWord = {{"search", "K020"}, {"warehouseId", nullptr}, {"limit", 30}};

// Takes the query unwrapped, whereas the command receives it under "query". The search is bound
// twice, raw and as a pattern: "filtre" also goes in as "%filtre%". Without a search both stay
// empty optionals.
void run_sales_statement(benchmark::State& state, const orv::Json& query) {
  Shop& s = shop();
  const auto q = orv::decode<orv::InvoiceProductQuery>(query).value();
  std::optional<std::string> term = q.search;
  std::optional<std::string> pattern;
  if (term) pattern = fmt::format("%{}%", *term);
  auto conn = s.app.db->lock();
  for (auto _ : state) {
    auto st = (*conn)->prepare(orv::kInvoiceProductSql);
    (void)st->bind(q.warehouse_id, pattern, q.include_out_of_stock, q.include_services, term, q.limit, q.offset);
    int rows = 0;
    while (st->step().value_or(false)) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}

// The parameter replaces the bare word query only; the "query" key is a string literal and is left
// alone by the preprocessor.
#define ORV_SALES_BENCH(name, query)                                                                  \
  void BM_SalesSearch_##name(benchmark::State& state) {                                               \
    run_command(state, "list_invoice_products", orv::Json{{"query", query}});                         \
  }                                                                                                   \
  BENCHMARK(BM_SalesSearch_##name)->Unit(benchmark::kMillisecond)->Iterations(10);                    \
  void BM_SalesSearchStatement_##name(benchmark::State& state) { run_sales_statement(state, query); } \
  BENCHMARK(BM_SalesSearchStatement_##name)->Unit(benchmark::kMillisecond)->Iterations(5);

ORV_SALES_BENCH(TillWord, kTillWord)
ORV_SALES_BENCH(Barcode, kBarcode)
ORV_SALES_BENCH(VariantWord, kVariantWord)

}  // namespace
