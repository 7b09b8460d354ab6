// What a local login costs: one Argon2id check of the stored hash (m=19456 KiB, t=2, p=1) plus a
// few single-row statements, all while the database lock is held.
#include <benchmark/benchmark.h>

#include "access/passwords.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(hash_password("motdepasse-de-test"));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

void BM_VerifyPassword(benchmark::State& state) {
  const std::string stored = hash_password("motdepasse-de-test").value();
  for (auto _ : state) benchmark::DoNotOptimize(verify_password("motdepasse-de-test", stored));
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

// The whole command, through the command table, as the front end calls it.
void BM_Login(benchmark::State& state) {
  test::TestApp app;
  app.ok("create_user", {{"input",
                          {{"username", "caissier"},
                           {"displayName", "Caissier"},
                           {"password", "motdepasse-de-test"},
                           {"roleCodes", Json::array({"sales"})}}}});
  const Json args = {{"username", "caissier"}, {"password", "motdepasse-de-test"}};
  for (auto _ : state) {
    Json answer = app.call("login", args);
    if (!answer.contains("ok")) state.SkipWithError("login refused");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
