/*
 * Reads the numbers that steer random tests from the environment and prints each seed before it is
 * used.
 */
#include "support/random_runs.h"

#include <cstdio>
#include <cstdlib>
#include <random>

namespace orv::test {

uint64_t env_number(const char* name, uint64_t fallback) {
  if (const char* s = std::getenv(name); s && *s) return std::strtoull(s, nullptr, 10);
  return fallback;
}

uint64_t announced_seed(const char* label, const char* variable, const char* what, uint64_t salt) {
  const char* replay = std::getenv(variable);
  // The salt alters only a fresh seed. A replayed value is taken unchanged, so the printed number
  // gives the same run again.
  const uint64_t seed =
      replay != nullptr && *replay != '\0' ? std::strtoull(replay, nullptr, 10) : std::random_device{}() ^ salt;
  std::printf("%s seed: %llu (%s=%llu replays %s)\n", label, static_cast<unsigned long long>(seed), variable,
              static_cast<unsigned long long>(seed), what);
  std::fflush(stdout);
  return seed;
}

}  // namespace orv::test
