// Cost of one small call through the command table: select, decode, run, encode.
#include <benchmark/benchmark.h>

#include "core/command.h"

namespace orv {
namespace {

struct Probe {
  std::string label;
  std::optional<int64_t> count;
  static constexpr std::string_view record_name = "Probe";
  // Pairs each JSON key with its member, so the "input" object of record_command can be read into
  // a Probe and written back from one.
  static constexpr auto fields() { return std::tuple{field("label", &Probe::label), field("count", &Probe::count)}; }
};

Result<int64_t> small(int64_t id) { return id + 1; }
Result<Probe> with_record(Probe p) { return p; }

// Each entry ties a command name to a function and to the JSON key holding its argument: {"id":
// 41} reaches small as 41 and gives 42. The list is constexpr, so building it adds nothing to the
// timings.
constexpr auto kCommands = make_command_list(std::array{
    command<"small_command", small, "id">(),
    command<"record_command", with_record, "input">(),
    command<"list_clients_like", small, "id">(),
});

void BM_DispatchSmall(benchmark::State& state) {
  AppState app;
  Json args = Json{{"id", 41}};
  for (auto _ : state) {
    auto a = dispatch_command_text(kCommands.index(), app, Call{"small_command", &args});
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_DispatchSmall);

void BM_DispatchRecordFromText(benchmark::State& state) {
  AppState app;
  for (auto _ : state) {
    // Parsed anew at each pass, so this figure includes reading the text and, below, writing the
    // answer's envelope.
    auto args = parse_json(R"({"input":{"label":"Filtre à huile","count":3}})");
    auto a = dispatch_command_text(kCommands.index(), app, Call{"record_command", &*args});
    benchmark::DoNotOptimize(answer_envelope_text("record_command", a));
  }
}
BENCHMARK(BM_DispatchRecordFromText);

void BM_UnknownName(benchmark::State& state) {
  AppState app;
  Json args = Json::object();
  for (auto _ : state) {
    // Differs from small_command in its last letter only, so neither length nor first letters can
    // rule it out early.
    auto a = dispatch_command_text(kCommands.index(), app, Call{"small_commanx", &args});
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_UnknownName);

}  // namespace
}  // namespace orv
