// How long a counter sale waits behind the long calls of a shop's day, through both front doors:
// the window's (the call scheduler driven as desktop_shell.cpp's on_message drives it, the page one
// caller, the answer handed back from the scheduler's thread) and serve's (HTTP on 127.0.0.1, each
// call on a connection of its own). Before each sale one call is sent and left running: an
// automatic backup, the health check, the products screen's search with its count, the stock
// summary, the ledger summary, the trial balance, the clients list. The sale is sent a moment
// later; its wait is from its sending to its answer. p50 and p99 are printed beside the goal.
// Run alone with --benchmark_filter='^BM_SaleWait'; ORVANTA_SHOP_SCALE picks the shop's scale.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/call_scheduler.h"
#include "app/command_table.h"
#include "app/startup.h"
#include "bench/shop/shop_generator.h"
#include "db/db_state.h"
#include "shell/serve.h"
#include "support/app_fixture.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr double kGoalMs = 50;

struct WaitShop {
  test::TempDir dir;
  test::TempDir backups;
  AppState app;
  Json sale;

  WaitShop() {
    const fs::path source = shop::cached_shop(shop::ShopOptions{.scale = shop::scale_from_env()});
    for (const auto& entry : fs::directory_iterator(source))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    // A shop's file is on the disk before its day of sales; left in the page cache, the copy's
    // hundreds of MB would be written out by the first sync of the file, inside a sale's wait.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const int fd = ::open(entry.path().c_str(), O_RDONLY);
      const bool synced = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      if (!synced) throw std::runtime_error("the shop's copy could not be synced");
    }
    setup_app(app, dir.path());
    if (!app.db) throw std::runtime_error("the shop's database did not open");
    const int64_t cashier = ok("get_pos_cashier_user", Json::object()).get<int64_t>();
    Json session_args = {{"cashierUserId", cashier}};
    Json session = run_call(app, "get_open_cashier_session", &session_args);
    int64_t session_id = 0;
    if (session.contains("ok") && session["ok"].is_object()) {
      session_id = session["ok"]["id"].get<int64_t>();
    } else {
      Json args = {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}};
      session_id = ok("open_cashier_session", args)["id"].get<int64_t>();
    }
    int64_t item = 0;
    {
      auto conn = app.db->lock();
      if (!conn) throw std::runtime_error(conn.error());
      auto id = (*conn)->query_value<int64_t>(
          "SELECT s.item_id FROM stock_items s WHERE s.warehouse_id=1 AND s.quantity > 100 AND NOT EXISTS "
          "(SELECT 1 FROM item_variants v WHERE v.item_id=s.item_id) ORDER BY s.quantity DESC LIMIT 1");
      if (!id) throw std::runtime_error(id.error());
      item = *id;
    }
    sale = {{"input",
             {{"sessionId", session_id},
              {"cashierUserId", cashier},
              {"clientId", nullptr},
              {"lines", {{{"itemId", item}, {"variantId", nullptr}, {"sku", nullptr}, {"quantity", 1},
                          {"unitPriceHt", 100}, {"taxRate", 0}}}},
              {"payment", {{"paymentMethod", "cash"}, {"amountReceived", 1000}, {"reference", nullptr},
                           {"notes", nullptr}}}}}};
    ok("complete_pos_sale", sale);
    own_backup = ok("backup_database", Json{{"directory", backups.path().string()}}).get<std::string>();
  }

  // The shop's own backup, which the restore rows restore again and again (each staging it anew).
  std::string own_backup;

  Json ok(std::string_view name, const Json& args) {
    Json answer = run_call(app, name, &args);
    if (!answer.contains("ok")) throw std::runtime_error(std::string(name) + ": " + dump_json(answer));
    return answer["ok"];
  }
};

struct Before {
  const char* label;
  const char* name;
  Json args;
  int rounds;
};

std::vector<Before> befores(const WaitShop& s) {
  Json search = {{"query",
                  {{"page", 1}, {"pageSize", 50}, {"search", "kzqxwj"}, {"sortBy", "designation"},
                   {"sortDirection", "asc"}, {"scope", "all"}}}};
  return {
      {"nothing (the sale alone)", nullptr, Json(), 40},
      {"automatic backup", "backup_database", Json{{"directory", s.backups.path().string()}}, 8},
      {"health check", "run_data_health_check", Json::object(), 8},
      {"products search « kzqxwj » with its count", "list_items_paginated", search, 20},
      {"stock summary", "get_stock_summary", Json{{"warehouseId", nullptr}, {"search", nullptr}}, 20},
      {"ledger summary", "get_ledger_summary",
       Json{{"accountId", nullptr}, {"fromDate", nullptr}, {"toDate", nullptr}, {"limit", 50}}, 20},
      {"trial balance", "get_trial_balance", Json::object(), 20},
      {"clients list", "list_clients", Json::object(), 20},
      {"restore of its own backup", "restore_database", Json{{"backupPath", s.own_backup}}, 4},
  };
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

std::string load() {
  double l[3] = {0, 0, 0};
  if (getloadavg(l, 3) < 0) return "?";
  return fmt::format("{:.1f} {:.1f} {:.1f}", l[0], l[1], l[2]);
}

void report(benchmark::State& state, const char* door, const Before& b, const std::vector<double>& waits) {
  const double p50 = percentile(waits, 0.5), p99 = percentile(waits, 0.99);
  fmt::print("{:<8} sale behind {:<44} p50 {:8.1f} ms  p99 {:8.1f} ms  (goal p99 <= {:.0f} ms{})  n={} load {}\n", door,
             b.label, p50, p99, kGoalMs, p99 <= kGoalMs ? "" : ", MISSED", waits.size(), load());
  state.counters[fmt::format("{}_p50_ms", b.name ? b.name : "alone")] = p50;
  state.counters[fmt::format("{}_p99_ms", b.name ? b.name : "alone")] = p99;
}

// Waits for `f` a bounded time; the wait in ms.
double wait_ms(Clock::time_point from, std::future<std::string>& f) {
  if (f.wait_for(120s) != std::future_status::ready) throw std::runtime_error("a sale was not answered in 120 s");
  const std::string answer = f.get();
  if (answer.find("\"ok\"") == std::string::npos) throw std::runtime_error("the sale failed: " + answer.substr(0, 300));
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The long call must have done its work, or the sale waited behind nothing.
void expect_done(const Before& b, std::future<std::string>& f) {
  if (f.wait_for(300s) != std::future_status::ready) throw std::runtime_error(std::string(b.name) + " did not end");
  const std::string answer = f.get();
  if (!answer.starts_with("{\"ok\"")) throw std::runtime_error(std::string(b.name) + ": " + answer.substr(0, 300));
  // A restore's safety copy is the size of the shop: one kept per round would fill the disk.
  if (auto parsed = parse_json(answer); parsed && (*parsed)["ok"].is_object() && (*parsed)["ok"].contains("safetyBackupPath")) {
    std::error_code ec;
    fs::remove((*parsed)["ok"]["safetyBackupPath"].get<std::string>(), ec);
  }
}

void BM_SaleWait_Window(benchmark::State& state) {
  try {
    static WaitShop shop;
    for (auto _ : state) {
      auto scheduler = program_scheduler(shop.app);
      constexpr uint64_t kPage = 1;  // the window's page is one caller
      auto submit = [&](std::string name, Json args) {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        scheduler->submit_call(kPage, std::move(name), std::move(args),
                               [promise](std::string a) { promise->set_value(std::move(a)); });
        return future;
      };
      for (const Before& b : befores(shop)) {
        std::vector<double> waits;
        for (int i = 0; i < b.rounds; ++i) {
          std::optional<std::future<std::string>> before;
          if (b.name) {
            before = submit(b.name, b.args);
            std::this_thread::sleep_for(20ms);  // the long call under way
          }
          const auto sent = Clock::now();
          auto sale = submit("complete_pos_sale", shop.sale);
          waits.push_back(wait_ms(sent, sale));
          if (before) expect_done(b, *before);
        }
        report(state, "window", b, waits);
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_SaleWait_Window)->Iterations(1)->Unit(benchmark::kMillisecond);

// The window's door as it was: every call on the main thread, one after another in arrival order.
// The sale sent 20 ms after the long call waits for the rest of it.
void BM_SaleWait_WindowOneThread(benchmark::State& state) {
  try {
    static WaitShop shop;
    for (auto _ : state) {
      for (const Before& b : befores(shop)) {
        std::vector<double> waits;
        for (int i = 0; i < std::min(b.rounds, 5); ++i) {
          const auto start = Clock::now();
          Clock::time_point sent = start;
          if (b.name) {
            std::promise<std::string> done;
            done.set_value(run_call_text(shop.app, b.name, &b.args));
            auto f = done.get_future();
            expect_done(b, f);
            sent = std::min(Clock::now(), start + 20ms);
          }
          std::promise<std::string> answered;
          answered.set_value(run_call_text(shop.app, "complete_pos_sale", &shop.sale));
          auto future = answered.get_future();
          waits.push_back(wait_ms(sent, future));
        }
        report(state, "1thread", b, waits);
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_SaleWait_WindowOneThread)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SaleWait_Serve(benchmark::State& state) {
  try {
    static WaitShop shop;
    for (auto _ : state) {
      shell::ServeHandlers h;
      h.scheduler = program_scheduler(shop.app);
      shell::ServeServer server(std::move(h));
      std::string why;
      if (!server.bind(0, &why)) throw std::runtime_error(why);
      server.listen_in_background();
      const httplib::Headers headers{{"X-Orvanta-Token", server.token()}};
      auto post = [&](std::string name, Json args) {
        return std::async(std::launch::async, [&, name, body = dump_json(args)] {
          httplib::Client c("127.0.0.1", server.port());
          c.set_read_timeout(120, 0);
          auto r = c.Post("/ipc/" + name, headers, body, "application/json");
          return r ? r->body : std::string("<no reply>");
        });
      };
      for (const Before& b : befores(shop)) {
        std::vector<double> waits;
        for (int i = 0; i < b.rounds; ++i) {
          std::optional<std::future<std::string>> before;
          if (b.name) {
            before = post(b.name, b.args);
            std::this_thread::sleep_for(20ms);
          }
          const auto sent = Clock::now();
          auto sale = post("complete_pos_sale", shop.sale);
          waits.push_back(wait_ms(sent, sale));
          if (before) expect_done(b, *before);
        }
        report(state, "serve", b, waits);
      }
      server.stop();
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_SaleWait_Serve)->Iterations(1)->Unit(benchmark::kMillisecond);

// The lone sale's own time, in its parts, 300 sales through the window's door: its statements, its
// COMMIT (the log's sync), and the rest (its wait in the queue, the answer, and whatever ran after
// the commit on the writer's thread: SQLite's automatic checkpoint, when the writer runs it). Once
// as the program runs (the checkpoint beside the writer), once with SQLite's automatic checkpoint
// given back to the writer.
struct SalePhases {
  std::atomic<int64_t> statements_ns{0}, commit_ns{0};
  static int profile(unsigned type, void* self, void* stmt, void* ns) {
    auto* phases = static_cast<SalePhases*>(self);
    if (type != SQLITE_TRACE_PROFILE) return 0;
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
    (sql != nullptr && std::string_view(sql).starts_with("COMMIT") ? phases->commit_ns : phases->statements_ns) +=
        *static_cast<int64_t*>(ns);
    return 0;
  }
  // Times the statements of the shop's writer.
  void watch(WaitShop& shop) {
    auto conn = shop.app.db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    sqlite3_trace_v2((*conn)->handle(), SQLITE_TRACE_PROFILE, &SalePhases::profile, this);
  }
};

void BM_SaleWait_Phases(benchmark::State& state) {
  try {
    static WaitShop shop;
    static SalePhases phases;
    phases.watch(shop);
    for (auto _ : state) {
      for (const bool writer_checkpoints : {false, true}) {
        auto scheduler = program_scheduler(shop.app);
        auto sell = [&] {
          auto promise = std::make_shared<std::promise<std::string>>();
          auto future = promise->get_future();
          const auto sent = Clock::now();
          scheduler->submit_call(1, "complete_pos_sale", shop.sale,
                                 [promise](std::string a) { promise->set_value(std::move(a)); });
          return wait_ms(sent, future);
        };
        (void)sell();  // the scheduler's start-up step has run
        if (writer_checkpoints) {
          auto conn = shop.app.db->lock();
          if (!conn) throw std::runtime_error(conn.error());
          sqlite3_wal_autocheckpoint((*conn)->handle(), 1000);
        }
        std::vector<double> total, statements, commit, rest;
        for (int i = 0; i < 300; ++i) {
          phases.statements_ns = 0;
          phases.commit_ns = 0;
          total.push_back(sell());
          statements.push_back(static_cast<double>(phases.statements_ns) / 1e6);
          commit.push_back(static_cast<double>(phases.commit_ns) / 1e6);
          rest.push_back(total.back() - statements.back() - commit.back());
          std::this_thread::sleep_for(5ms);
        }
        fmt::print("phases   the sale alone, checkpoint {} (n={}, load {}; the statements' times in whole ms)\n",
                   writer_checkpoints ? "in the writer's commit (SQLite's own)" : "beside the writer", total.size(),
                   load());
        for (auto [label, v] : {std::pair{"total", &total}, {"statements", &statements}, {"COMMIT", &commit},
                                {"rest", &rest}}) {
          fmt::print("           {:<10} p50 {:7.2f}  p90 {:7.2f}  p99 {:7.2f}  max {:7.2f} ms\n", label, percentile(*v, .5),
                     percentile(*v, .9), percentile(*v, .99), *std::max_element(v->begin(), v->end()));
        }
        state.counters[writer_checkpoints ? "writer_checkpoints_p99_ms" : "p99_ms"] = percentile(total, .99);
      }
    }
    auto conn = shop.app.db->lock();
    if (conn) sqlite3_trace_v2((*conn)->handle(), 0, nullptr, nullptr);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_SaleWait_Phases)->Iterations(1)->Unit(benchmark::kMillisecond);

int64_t process_read_bytes() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (f == nullptr) return 0;
  char line[128];
  long long v = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "read_bytes: %lld", &v) == 1) break;
  std::fclose(f);
  return v;
}

// Sales every 20 ms through the window's door while the health check runs, in their parts as
// above, with the log's length at each sale and what the process read from the disk meanwhile;
// then as many sales with nothing beside them.
void BM_SaleWait_HealthCheckLog(benchmark::State& state) {
  try {
    static WaitShop shop;
    static SalePhases phases;
    phases.watch(shop);
    const std::string log = shop.app.db->path.string() + "-wal";
    {
      // Hundreds of sales of the one product.
      auto conn = shop.app.db->lock();
      if (!conn) throw std::runtime_error(conn.error());
      auto topped = (*conn)->run("UPDATE stock_items SET quantity=quantity+100000 WHERE warehouse_id=1 AND item_id=?1",
                                 shop.sale["input"]["lines"][0]["itemId"].get<int64_t>());
      if (!topped) throw std::runtime_error(topped.error());
    }
    for (auto _ : state) {
      auto scheduler = program_scheduler(shop.app);
      auto submit = [&](std::string name, Json args) {
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        scheduler->submit_call(1, std::move(name), std::move(args),
                               [promise](std::string a) { promise->set_value(std::move(a)); });
        return future;
      };
      auto sell = [&](std::vector<double>& total, std::vector<double>& commit, double& log_mb) {
        phases.statements_ns = 0;
        phases.commit_ns = 0;
        const auto sent = Clock::now();
        auto sale = submit("complete_pos_sale", shop.sale);
        total.push_back(wait_ms(sent, sale));
        commit.push_back(static_cast<double>(phases.commit_ns) / 1e6);
        std::error_code ec;
        log_mb = std::max(log_mb, static_cast<double>(fs::file_size(log, ec)) / 1048576.0);
        std::this_thread::sleep_for(20ms);
      };
      std::vector<double> total, commit, alone, alone_commit;
      double log_mb = 0, alone_log_mb = 0;
      const Before check{"health check", "run_data_health_check", Json::object(), 3};
      const int64_t read_before = process_read_bytes();
      double checks_ms = 0;
      for (int i = 0; i < check.rounds; ++i) {
        const auto start = Clock::now();
        auto running = submit(check.name, check.args);
        while (running.wait_for(0s) != std::future_status::ready) sell(total, commit, log_mb);
        checks_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        expect_done(check, running);
      }
      const double read_mb = static_cast<double>(process_read_bytes() - read_before) / 1048576.0;
      while (alone.size() < total.size()) sell(alone, alone_commit, alone_log_mb);
      for (auto [label, t, c, mb] : {std::tuple{"beside the health check", &total, &commit, log_mb},
                                     {"alone", &alone, &alone_commit, alone_log_mb}}) {
        fmt::print("healthlog sale {:<24} p50 {:7.2f} p99 {:7.2f} max {:7.2f} ms, COMMIT p50 {:6.2f} p99 {:6.2f} ms, "
                   "log up to {:.1f} MiB (n={}, load {})\n",
                   label, percentile(*t, .5), percentile(*t, .99), *std::max_element(t->begin(), t->end()),
                   percentile(*c, .5), percentile(*c, .99), mb, t->size(), load());
      }
      fmt::print("healthlog {} checks, {:.0f} ms each, {:.0f} MiB read from the disk by the process meanwhile\n",
                 check.rounds, checks_ms / check.rounds, read_mb);
      state.counters["beside_p50_ms"] = percentile(total, .5);
      state.counters["beside_p99_ms"] = percentile(total, .99);
      state.counters["alone_p50_ms"] = percentile(alone, .5);
      state.counters["log_mib"] = log_mb;
    }
    auto conn = shop.app.db->lock();
    if (conn) sqlite3_trace_v2((*conn)->handle(), 0, nullptr, nullptr);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_SaleWait_HealthCheckLog)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
