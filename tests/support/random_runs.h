// The knobs of the random tests: each reads its seed and its sizes from the environment, so that a
// failure printed with its seed can be run again exactly.
#pragma once

#include <cstdint>

namespace orv::test {

// The variable's value read as an unsigned decimal number, or `fallback` when it is unset or empty.
uint64_t env_number(const char* name, uint64_t fallback);

// The seed of a random test: `variable`'s value when it is set (a replay), else a fresh random
// one. It is printed at once, as "<label> seed: N (<variable>=N replays <what>)", so that a run
// cut short still tells how to repeat it.
uint64_t announced_seed(const char* label, const char* variable, const char* what = "it", uint64_t salt = 0);

}  // namespace orv::test
