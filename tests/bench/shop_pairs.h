// Side-by-side timing for the shop benchmarks: a command through the command table and the bare
// SQLite work it stands on, run in pairs that take turns at going first, so that a loaded machine
// slows both alike and their ratio stays meaningful.
#pragma once

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace orv::bench {

// What one side of a pair does: `prepare` runs before the clock starts (a fresh folder, the next
// cart), `run` is timed. A command's `run` answers its JSON text; a baseline's answers "" or the
// SQLite error that stopped it.
struct Side {
  std::function<void()> prepare;
  std::function<std::string()> run;
};

struct Pairing {
  int pairs = 30;
  bool p99 = false;     // writes: the slowest calls matter to the cashier
  bool memory = false;  // the largest answers: their size and the memory one call takes
};

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The nearest-rank percentile: with fewer than 100 samples p99 is the slowest one.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// VmHWM of this process in kB, or nullopt where procfs does not give it.
inline std::optional<double> peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6));
  }
  return std::nullopt;
}

// Writing "5" to clear_refs brings the high-water mark down to what the process holds now.
inline bool reset_peak_rss() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

inline bool is_ok_answer(std::string_view text) { return text.starts_with("{\"ok\""); }

inline double elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// Runs the pairs inside the benchmark's one iteration and sets the counters. The reported time
// is the command's median.
inline void measure_pairs(benchmark::State& state, const Pairing& how, const Side& command, const Side& baseline) {
  std::vector<double> command_ms;
  std::vector<double> baseline_ms;
  std::string last_answer;
  auto timed = [](const Side& side, std::string& out) {
    if (side.prepare) side.prepare();
    const auto start = std::chrono::steady_clock::now();
    out = side.run();
    return elapsed_ms(start);
  };
  for (auto _ : state) {
    for (int i = 0; i < how.pairs; ++i) {
      std::string base_error;
      double c = 0;
      double b = 0;
      if (i % 2 == 0) {
        c = timed(command, last_answer);
        b = timed(baseline, base_error);
      } else {
        b = timed(baseline, base_error);
        c = timed(command, last_answer);
      }
      if (!is_ok_answer(last_answer)) {
        state.SkipWithError(last_answer.c_str());
        return;
      }
      if (!base_error.empty()) {
        state.SkipWithError(("baseline: " + base_error).c_str());
        return;
      }
      command_ms.push_back(c);
      baseline_ms.push_back(b);
    }
    state.SetIterationTime(median(command_ms) / 1000.0);
  }
  const double cmd = median(command_ms);
  const double base = median(baseline_ms);
  state.counters["command_ms"] = cmd;
  state.counters["baseline_ms"] = base;
  state.counters["ratio"] = base > 0 ? cmd / base : 0;
  if (how.p99) state.counters["p99_ms"] = percentile(command_ms, 0.99);
  if (how.memory) {
    // One more call, untimed, on warm caches: what it takes above what the process held before.
    last_answer.clear();
    last_answer.shrink_to_fit();
    if (command.prepare) command.prepare();
    // What earlier calls freed goes back to the system first, so that the call cannot hide what
    // it takes in memory the process happened to keep.
    malloc_trim(0);
    if (!reset_peak_rss()) {
      state.SkipWithError("/proc/self/clear_refs cannot be written");
      return;
    }
    const std::optional<double> before = peak_rss_kib();
    std::string answer = command.run();
    const std::optional<double> after = peak_rss_kib();
    if (!before || !after) {
      state.SkipWithError("VmHWM cannot be read from /proc/self/status");
      return;
    }
    state.counters["answer_mib"] = static_cast<double>(answer.size()) / (1024.0 * 1024.0);
    state.counters["peak_rss_mib"] = (*after - *before) / 1024.0;
  }
}

// ---- the bare side: SQLite's own interface, no wrapper, no JSON

// Every column of every row, read into plain values by its stored class.
struct RowSink {
  int64_t integers = 0;
  double reals = 0;
  size_t text_bytes = 0;
  int64_t rows = 0;
  std::string text;  // each text is copied out, as a reader keeping it would

  void read(sqlite3_stmt* st) {
    const int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(st, c)) {
        case SQLITE_INTEGER:
          integers += sqlite3_column_int64(st, c);
          break;
        case SQLITE_FLOAT:
          reals += sqlite3_column_double(st, c);
          break;
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
          const auto* p = static_cast<const char*>(sqlite3_column_blob(st, c));
          const int len = sqlite3_column_bytes(st, c);
          text.assign(p == nullptr ? "" : p, static_cast<size_t>(len));
          text_bytes += text.size();
          break;
        }
        default:
          break;
      }
    }
    ++rows;
  }
};

// A statement prepared once and kept, bound by position.
class BareStatement {
 public:
  BareStatement(sqlite3* db, std::string_view sql) : db_(db) {
    if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st_, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error(fmt::format("{} in {}", sqlite3_errmsg(db), sql.substr(0, 200)));
    }
  }
  BareStatement(const BareStatement&) = delete;
  BareStatement& operator=(const BareStatement&) = delete;
  ~BareStatement() { sqlite3_finalize(st_); }

  template <class... A>
  void bind(const A&... values) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    int i = 0;
    (bind_one(++i, values), ...);
  }

  // Every value as text, as a filter assembled at run time is bound.
  void bind_texts(const std::vector<std::string>& values) {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    for (size_t i = 0; i < values.size(); ++i) bind_one(static_cast<int>(i) + 1, values[i]);
  }

  // Steps to the end, every row into `sink` (and its first column into `first`, when given);
  // "" or the error.
  std::string read_all(RowSink& sink, std::vector<int64_t>* first = nullptr) {
    int rc = 0;
    while ((rc = sqlite3_step(st_)) == SQLITE_ROW) {
      sink.read(st_);
      if (first != nullptr) first->push_back(sqlite3_column_int64(st_, 0));
    }
    sqlite3_reset(st_);
    return rc == SQLITE_DONE ? std::string() : std::string(sqlite3_errmsg(db_));
  }
  // Runs a statement that gives no row; "" or the error.
  std::string run() {
    const int rc = sqlite3_step(st_);
    sqlite3_reset(st_);
    return rc == SQLITE_DONE ? std::string() : std::string(sqlite3_errmsg(db_));
  }
  // The first column of the first row as an integer (the statement must give one).
  std::optional<int64_t> value() {
    std::optional<int64_t> v;
    if (sqlite3_step(st_) == SQLITE_ROW) v = sqlite3_column_int64(st_, 0);
    sqlite3_reset(st_);
    return v;
  }

 private:
  void bind_one(int i, std::nullptr_t) { sqlite3_bind_null(st_, i); }
  void bind_one(int i, std::nullopt_t) { sqlite3_bind_null(st_, i); }
  void bind_one(int i, double v) { sqlite3_bind_double(st_, i, v); }
  void bind_one(int i, std::string_view v) {
    sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void bind_one(int i, const std::string& v) { bind_one(i, std::string_view(v)); }
  void bind_one(int i, const char* v) { bind_one(i, std::string_view(v)); }
  template <class T>
  requires std::is_integral_v<T>
  void bind_one(int i, T v) { sqlite3_bind_int64(st_, i, static_cast<int64_t>(v)); }
  template <class T>
  void bind_one(int i, const std::optional<T>& v) {
    if (v) {
      bind_one(i, *v);
    } else {
      sqlite3_bind_null(st_, i);
    }
  }

  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// A script of fixed statements (BEGIN, COMMIT); "" or the error.
inline std::string bare_exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string error = message != nullptr ? message : "sqlite3_exec failed";
  sqlite3_free(message);
  return error;
}

// Statements run one after the other until one fails: its error is kept and the rest skipped.
struct BareSteps {
  std::string error;
  void run(BareStatement& st) {
    if (error.empty()) error = st.run();
  }
};

// `body` between `begin` and COMMIT; a failure rolls the transaction back and is the answer.
template <class F>
std::string bare_transaction(sqlite3* db, const char* begin, F&& body) {
  if (std::string e = bare_exec(db, begin); !e.empty()) return e;
  const std::string error = body();
  if (!error.empty()) {
    bare_exec(db, "ROLLBACK");
    return error;
  }
  return bare_exec(db, "COMMIT");
}

}  // namespace orv::bench
