// A call body as serve mode receives it, read and dispatched: an object of 100,000 keys (about
// 1.2 MB) must be answered well under half a second, since every other call waits behind it.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "app/command_table.h"
#include "core/json.h"

namespace orv {
namespace {

std::string wide_object(int keys) {
  std::string text = "{";
  for (int i = 0; i < keys; ++i) text += fmt::format("\"cle_{}\":{},", i, i);
  text += "\"fin\":true}";
  return text;
}

void BM_CallWithWideObject(benchmark::State& state) {
  const std::string body = wide_object(static_cast<int>(state.range(0)));
  AppState app;
  for (auto _ : state) {
    auto args = parse_json(body);
    if (!args) state.SkipWithError(args.error().c_str());
    benchmark::DoNotOptimize(run_call_text(app, "health_check", &*args));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_CallWithWideObject)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
