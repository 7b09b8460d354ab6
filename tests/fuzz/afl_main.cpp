// The AFL++ target (make fuzz): every input the fuzzer makes runs through the shared harness in
// persistent mode. An answer that is not sound JSON aborts, so AFL keeps it as a crash, as it does
// for a sanitizer report, an escaped exception or a signal. Outside afl-fuzz it runs the one input
// read from standard input, which replays a saved crash under the sanitizers:
//   build-fuzz/tests/orvanta_fuzz < tests/fuzz/crashes/NAME
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fuzz/harness.h"

__AFL_FUZZ_INIT();

// Reopening a shop costs ten times a typical call under the sanitizers: a fresh one every few
// dozen inputs keeps the speed and still bounds what the runs accumulate.
constexpr unsigned kRunsPerShop = 32;

int main() {
  // The template shop is built once, before the fork server starts, so each child starts from it.
  orv::fuzz::Bench bench(kRunsPerShop);
  __AFL_INIT();
  const unsigned char* buf = __AFL_FUZZ_TESTCASE_BUF;
  while (__AFL_LOOP(10000)) {
    const size_t len = __AFL_FUZZ_TESTCASE_LEN;
    for (const std::string& answer : bench.run({reinterpret_cast<const char*>(buf), len})) {
      if (!orv::fuzz::is_sound_answer(answer)) {
        std::fprintf(stderr, "unsound answer: %s\n", answer.c_str());
        std::abort();
      }
    }
  }
  if (std::getenv("__AFL_SHM_ID") == nullptr) return 0;
  // Under afl-fuzz this is a child of the fork server, whose parent still needs the template: the
  // folder stays in place (make fuzz clears it before the next run).
  ::_exit(0);
}
