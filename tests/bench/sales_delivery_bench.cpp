// Delivery notes on a shop of 100,000 products, 10,000 notes and 40,000 note lines.
#include <benchmark/benchmark.h>

#include "sales_shop.h"

namespace orv {
namespace {

// The static local fills the shop on the first call and hands the same one to all three
// benchmarks, so the notes and invoices that one of them writes are still there for the next.
test::TestApp& delivery_shop() {
  static test::TestApp* app =
      bench::new_shop({.documents = 1000, .invoices = 800, .lines = 4000, .notes = 10000, .note_lines = 40000});
  return *app;
}

Json note_input(test::TestApp& app, std::string_view status, int first, int n) {
  Json lines = Json::array();
  for (int i = 0; i < n; ++i) {
    lines.push_back(
        {{"itemId", first + i}, {"position", i}, {"designation", fmt::format("Pièce {}", first + i)}, {"quantity", 1}});
  }
  return {{"input",
           {{"clientId", bench::value(app, "SELECT MIN(id) FROM clients")},
            {"issueDate", "2026-03-05"},
            {"status", status},
            {"notes", nullptr},
            {"lines", lines}}}};
}

// Registered first, so in the default order it lists the filled notes before the two benchmarks
// below add their own.
void BM_ListDeliveryNotes(benchmark::State& state) {
  test::TestApp& app = delivery_shop();
  const Json args = Json::object();
  bench::measure_list(state, app, "list_delivery_notes", args);
}
BENCHMARK(BM_ListDeliveryNotes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_MarkDelivered50Lines(benchmark::State& state) {
  test::TestApp& app = delivery_shop();
  const Json in = note_input(app, "draft", 5001, 50);
  for (auto _ : state) {
    // After a round the note is no longer a draft, so each round needs a new one; only the change
    // to delivered is timed, not the creation.
    state.PauseTiming();
    const Json args = {{"id", bench::answered_id(bench::call(app, "create_delivery_note", in))},
                       {"status", "delivered"}};
    state.ResumeTiming();
    benchmark::DoNotOptimize(bench::call(app, "set_delivery_note_status", args));
  }
}
BENCHMARK(BM_MarkDelivered50Lines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ConvertDeliveryNote50Lines(benchmark::State& state) {
  test::TestApp& app = delivery_shop();
  // Products 6001 to 6050 keep clear of the 5001 to 5050 used above, so the two benchmarks do not
  // work on the same products.
  const Json in = note_input(app, "delivered", 6001, 50);
  for (auto _ : state) {
    state.PauseTiming();
    const Json args = {{"deliveryNoteId", bench::answered_id(bench::call(app, "create_delivery_note", in))}};
    state.ResumeTiming();
    benchmark::DoNotOptimize(bench::call(app, "convert_delivery_note_to_invoice", args));
  }
}
BENCHMARK(BM_ConvertDeliveryNote50Lines)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
}  // namespace orv
