// The fuzz harness: one input is a short sequence of calls, run through the program's command
// table on a throw-away shop, exactly as the front doors run them. Shared by the AFL target
// (afl_main.cpp) and the replay of the checked-in inputs (replay_test.cpp).
//
// Input format (plain text, so the corpus reads and diffs well and AFL's mutations stay useful):
//   name\n
//   JSON arguments\n
//   name\n
//   JSON arguments\n ...
// A name line that is not a command of the table picks one by a hash of its bytes, so a mutated
// name still reaches a real command instead of the one "unknown command" answer. An empty
// arguments line means {} (what serve mode does with an empty body); arguments that do not parse
// get serve mode's own refusal. At most kMaxCalls calls run per input; the rest is ignored.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
struct AppState;
}

namespace orv::fuzz {

inline constexpr size_t kMaxCalls = 8;

struct FuzzCall {
  std::string name;
  std::string args_text;
};

// The calls an input holds (the command names already resolved against the table).
std::vector<FuzzCall> split_input(std::string_view input);

// Whether a front-door answer is what every call must get: JSON text of an object holding
// exactly one of "ok" (any value) or "error" (a string).
bool is_sound_answer(std::string_view text);

// A folder of throw-away shops. The constructor sets the process up for fuzzing (marketplace at a
// closed local port, temporary, configuration and key files under this folder, the system opener
// replaced so no page is ever shown) and prepares one template shop: demo data seeded and the
// main seller signed in. Runs start from a fresh copy of it: every run by default, so each input
// gives the same answers wherever it is replayed; every `runs_per_shop` runs where speed matters
// more (reopening a shop costs far more than most calls), so state left by one input is seen by
// the next few. Not thread-safe; one per process.
class Bench {
 public:
  explicit Bench(unsigned runs_per_shop = 1);
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Runs every call of the input on the current shop (a fresh copy when due); the answers in order.
  std::vector<std::string> run(std::string_view input);

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path template_dir_;
  std::filesystem::path previous_cwd_;
  unsigned runs_per_shop_;
  unsigned runs_on_shop_ = 0;
  std::unique_ptr<AppState> shop_;

  void close_shop();
};

}  // namespace orv::fuzz
