// Quotes and invoices on a shop of 100,000 products, 50,000 documents (40,000 invoices) and
// 200,000 lines, each call through the command table to the JSON text a front door sends.
#include <benchmark/benchmark.h>

#include "sales_shop.h"

namespace orv {
namespace {

// Filled on the first call with the default sizes of ShopSize, then shared by the benchmarks
// below, which leave the documents they create in it.
test::TestApp& documents_shop() {
  static test::TestApp* app = bench::new_shop({});
  return *app;
}

// Each saved invoice takes 2 units of 100 products: 1 from the default warehouse, 1 from the other.
void BM_CreateInvoiceSent100Lines(benchmark::State& state) {
  test::TestApp& app = documents_shop();
  const Json args = {{"input", bench::document_input(app, "invoice", "sent", bench::product_lines(1001, 100))}};
  const int64_t main = bench::value(app, "SELECT id FROM warehouses WHERE is_default = 1");
  for (auto _ : state) {
    // With 1 unit in the default warehouse, a line of 2 cannot be served from there alone, so the
    // second warehouse has to give the other. Without this reset the 1000000 units filled into the
    // default warehouse would cover the whole line.
    state.PauseTiming();
    bench::run(app, fmt::format("UPDATE stock_items SET quantity = 1 WHERE warehouse_id = {} AND item_id"
                                " BETWEEN 1001 AND 1100",
                                main));
    state.ResumeTiming();
    benchmark::DoNotOptimize(bench::call(app, "create_document", args));
  }
}
BENCHMARK(BM_CreateInvoiceSent100Lines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_UpdateDraft100Lines(benchmark::State& state) {
  test::TestApp& app = documents_shop();
  const Json in = bench::document_input(app, "invoice", "draft", bench::product_lines(2001, 100));
  // The draft is created once, off the clock. Each round then sends the same 100 lines to the same
  // id, so the number of documents stays the same while it runs.
  const std::string id = bench::call(app, "create_document", {{"input", in}});
  const Json args = {{"id", bench::answered_id(id)}, {"input", in}};
  for (auto _ : state) benchmark::DoNotOptimize(bench::call(app, "update_document", args));
}
BENCHMARK(BM_UpdateDraft100Lines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ListInvoices(benchmark::State& state) {
  test::TestApp& app = documents_shop();
  const Json args = {{"docType", "invoice"}};
  bench::measure_list(state, app, "list_documents", args);
}
BENCHMARK(BM_ListInvoices)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GetDocument(benchmark::State& state) {
  test::TestApp& app = documents_shop();
  const Json args = {{"id", 31415}};
  for (auto _ : state) benchmark::DoNotOptimize(bench::call(app, "get_document", args));
}
BENCHMARK(BM_GetDocument)->Unit(benchmark::kMicrosecond);

// A fresh 100-line draft per round, issued: stock from two warehouses and the posting.
void BM_SetStatusSent100Lines(benchmark::State& state) {
  test::TestApp& app = documents_shop();
  const Json in = {{"input", bench::document_input(app, "invoice", "draft", bench::product_lines(3001, 100))}};
  const int64_t main = bench::value(app, "SELECT id FROM warehouses WHERE is_default = 1");
  for (auto _ : state) {
    // Creating the draft and setting the stock back both happen off the clock, which leaves the
    // status change alone in the measure.
    state.PauseTiming();
    const std::string id = bench::call(app, "create_document", in);
    bench::run(app, fmt::format("UPDATE stock_items SET quantity = 1 WHERE warehouse_id = {} AND item_id"
                                " BETWEEN 3001 AND 3100",
                                main));
    const Json args = {{"id", bench::answered_id(id)}, {"status", "sent"}};
    state.ResumeTiming();
    benchmark::DoNotOptimize(bench::call(app, "set_document_status", args));
  }
}
BENCHMARK(BM_SetStatusSent100Lines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ConvertQuote100Lines(benchmark::State& state) {
  test::TestApp& app = documents_shop();
  const Json in = {{"input", bench::document_input(app, "quote", "accepted", bench::product_lines(4001, 100))}};
  for (auto _ : state) {
    // Each round converts a quote of its own, created here untimed. Stock is not set back between
    // rounds: it starts at 1000000 units in each warehouse.
    state.PauseTiming();
    const std::string id = bench::call(app, "create_document", in);
    const Json args = {{"quoteId", bench::answered_id(id)}};
    state.ResumeTiming();
    benchmark::DoNotOptimize(bench::call(app, "convert_quote_to_invoice", args));
  }
}
BENCHMARK(BM_ConvertQuote100Lines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace orv
