// A counter sale's wait while a synchronisation run works on a copy of the generated shop
// (ORVANTA_SHOP_SCALE, 1 by default; `make bench` runs it at 1 and at 3): the shop's first run against the test double (it pushes a
// batch of the shop's waiting entries, settles them, pulls the largest page a sound server sends
// this desktop — 100 operations, products of the shop and new ones, clients, and the referential's
// lists — applies it and purges the shop's old sent history), then a run that only pulls such a
// page. A second thread completes a counter sale every 20 ms meanwhile. Reported per run: the
// sale's answer time (p50, p99, max), the sale alone before any run, and the longest single hold
// of the database lock, which is what a sale can wait for; goal_ms beside them. Beside the longest
// hold, where its time went: its statements (COMMIT apart) and the slowest, the run's thread's CPU
// time, what it read from the disk and wrote, and SQLite's cache misses. The writer runs as the
// program runs it, the log's checkpoints beside it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.h"
#include "app/startup.h"
#include "bench/shop/shop_generator.h"
#include "core/app_state.h"
#include "db/db_state.h"
#include "marketplace/sync/sync_progress.h"
#include "marketplace/sync/sync_run.h"
#include "support/app_fixture.h"
#include "support/marketplace_double.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "db/wal_checkpointer.h"

namespace fs = std::filesystem;

namespace orv {
namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The run's holds of the lock (the sales' own are not counted), and the run's step (its progress
// event) under way at the longest one.
struct Holds {
  std::thread::id runner = std::this_thread::get_id();
  std::mutex mu;
  int64_t longest_ns = 0;
  int64_t count = 0;
  std::string step = "start";
  std::string longest_step;
  // The statements of the hold under way (the runner's), and of the longest one: their time, the
  // COMMIT's, and the slowest statement.
  int64_t statements_ns = 0, commit_ns = 0, slowest_ns = 0;
  std::string slowest;
  std::string longest_detail;
  sqlite3* handle = nullptr;
  // Since the runner's previous hold ended: its CPU time, the bytes it read from the disk, the
  // pages SQLite's cache missed.
  int64_t cpu_at = 0, disk_read_at = 0, written_at = 0;
  int misses_at = 0;
  static int64_t thread_cpu_ns() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
  // A field of the thread's /proc io counters.
  static int64_t thread_io(const char* field) {
    std::FILE* f = std::fopen("/proc/thread-self/io", "r");
    if (f == nullptr) return 0;
    char line[128];
    long long v = 0;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
        v = std::atoll(line + n + 1);
        break;
      }
    std::fclose(f);
    return v;
  }
  static void watch(void* context, std::chrono::nanoseconds held, int64_t) {
    auto& h = *static_cast<Holds*>(context);
    if (std::this_thread::get_id() != h.runner) return;
    std::lock_guard lock(h.mu);
    ++h.count;
    const int64_t cpu = thread_cpu_ns(), disk = thread_io("read_bytes"), written = thread_io("wchar");
    int misses = 0, high = 0;
    sqlite3_db_status(h.handle, SQLITE_DBSTATUS_CACHE_MISS, &misses, &high, 0);
    if (held.count() > h.longest_ns) {
      h.longest_ns = held.count();
      h.longest_step = h.step;
      h.longest_detail = fmt::format(
          "statements {:.1f} ms, of which COMMIT {:.1f} ms; slowest {:.1f} ms: {}; cpu {:.1f} ms, disk read {} KiB, "
          "cache misses {}, written {} KiB",
          static_cast<double>(h.statements_ns) / 1e6, static_cast<double>(h.commit_ns) / 1e6,
          static_cast<double>(h.slowest_ns) / 1e6, h.slowest.substr(0, 100),
          static_cast<double>(cpu - h.cpu_at) / 1e6, (disk - h.disk_read_at) / 1024, misses - h.misses_at, (written - h.written_at) / 1024);
    }
    h.cpu_at = cpu;
    h.disk_read_at = disk;
    h.written_at = written;
    h.misses_at = misses;
    h.statements_ns = h.commit_ns = h.slowest_ns = 0;
    h.slowest.clear();
  }
  static int profile(unsigned type, void* context, void* statement, void* nanos) {
    auto& h = *static_cast<Holds*>(context);
    if (type != SQLITE_TRACE_PROFILE || std::this_thread::get_id() != h.runner) return 0;
    const auto ns = static_cast<int64_t>(*static_cast<sqlite3_uint64*>(nanos));
    const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
    std::lock_guard lock(h.mu);
    h.statements_ns += ns;
    if (sql != nullptr && std::string_view(sql).starts_with("COMMIT")) h.commit_ns += ns;
    if (ns > h.slowest_ns) {
      h.slowest_ns = ns;
      h.slowest = sql != nullptr ? sql : "";
    }
    return 0;
  }
};

struct SyncShop {
  test::TempDir dir;
  AppState app;
  int64_t cashier = 0;
  int64_t session = 0;
  int64_t round = 0;
  std::vector<std::string> sold;  // best sellers without variants or tracking
  std::unique_ptr<db::WalCheckpointer> checkpointer;  // as the program runs its writer

  SyncShop() {
    const fs::path source = shop::cached_shop(shop::ShopOptions{.scale = shop::scale_from_env()});
    for (const auto& entry : fs::directory_iterator(source))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), dir.path() / entry.path().filename());
    // On the disk before the run, as a shop's file is (left in the page cache, the copy's hundreds
    // of MB would be written out by the first sync of the file, inside a hold).
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const int fd = ::open(entry.path().c_str(), O_RDONLY);
      const bool synced = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      if (!synced) throw std::runtime_error("the shop's copy could not be synced");
    }
    setup_app(app, dir.path());
    if (!app.db) throw std::runtime_error("the shop's database did not open");
    auto started = db::WalCheckpointer::start(*app.db);
    if (!started) throw std::runtime_error(started.error());
    checkpointer = std::move(*started);
    exec("INSERT INTO sync_state(key, value) VALUES('seller_id', '1') ON CONFLICT(key) DO NOTHING;"
         "INSERT OR REPLACE INTO sync_state(key, value) VALUES('miravex_access_token', 'tok-bench');");
    cashier = ok("get_pos_cashier_user", Json::object()).get<int64_t>();
    session = ok("open_cashier_session",
                 {{"input", {{"cashierUserId", cashier}, {"warehouseId", 1}, {"openingCash", 0}}}})["id"]
                  .get<int64_t>();
    sold = texts(
        "SELECT CAST(i.id AS TEXT) FROM items i JOIN stock_items s ON s.item_id=i.id AND s.warehouse_id=1 "
        "WHERE i.tracking_mode='none' AND s.quantity >= 100 AND NOT EXISTS (SELECT 1 FROM item_variants v "
        "WHERE v.item_id=i.id) ORDER BY i.id LIMIT 50");
    if (sold.size() < 3) throw std::runtime_error("no best sellers to sell");
  }

  void exec(const std::string& sql) {
    auto conn = app.db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    if (auto r = (*conn)->exec(sql); !r) throw std::runtime_error(r.error());
  }
  std::vector<std::string> texts(const std::string& sql) {
    auto conn = app.db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    auto rows = (*conn)->query_all(sql, [](const db::Row& r) { return r.get<std::string>(0); });
    if (!rows) throw std::runtime_error(rows.error());
    return *rows;
  }
  Json ok(std::string_view name, const Json& args) {
    Json answer = run_call(app, name, &args);
    if (!answer.contains("ok")) throw std::runtime_error(std::string(name) + ": " + dump_json(answer));
    return answer["ok"];
  }

  // A cash sale of three best sellers; answers its time.
  double sale() {
    Json lines = Json::array();
    for (int i = 0; i < 3; ++i)
      lines.push_back({{"itemId", std::stoll(sold[(round * 7 + i) % sold.size()])},
                       {"variantId", nullptr},
                       {"sku", nullptr},
                       {"quantity", 1},
                       {"unitPriceHt", 150.5 + i},
                       {"taxRate", 19}});
    ++round;
    const Json args = {{"input",
                        {{"sessionId", session},
                         {"cashierUserId", cashier},
                         {"clientId", 1},
                         {"lines", lines},
                         {"payment", {{"paymentMethod", "cash"}, {"amountReceived", 100000}}}}}};
    const auto start = Clock::now();
    const std::string text = run_call_text(app, "complete_pos_sale", &args);
    const double took = ms(Clock::now() - start);
    if (!text.starts_with("{\"ok\":")) throw std::runtime_error("complete_pos_sale: " + text.substr(0, 300));
    return took;
  }
};

// The largest page a sound server sends this desktop: 100 operations (the `limit` it asks for) —
// 40 new versions of products the shop has on the marketplace, 40 new products, 20 clients — and
// the referential's lists. `n` keeps the pages of two runs apart.
Json sound_page(SyncShop& shop, int n, int64_t after) {
  const std::vector<std::string> remotes = shop.texts(
      "SELECT remote_id FROM remote_mappings WHERE entity_type='item' ORDER BY local_id LIMIT 40 OFFSET " +
      std::to_string(1000 + n * 40));
  Json ops = Json::array();
  int64_t server_id = after;
  auto item = [&](const std::string& remote, int i) {
    ops.push_back({{"server_id", ++server_id},
                   {"sync_id", fmt::format("srv-{}-{}", n, i)},
                   {"device_id", "other-desktop"},
                   {"entity_type", "item"},
                   {"operation", "upsert"},
                   {"remote_id", remote},
                   {"updated_at", "2026-12-16 10:00:00"},
                   {"payload",
                    {{"reference", "SRV-" + remote},
                     {"designation", "Pièce serveur " + remote},
                     {"unitPriceHt", 250.5 + i},
                     {"purchaseCost", 180},
                     {"currentStock", 7},
                     {"remoteVersion", 9}}}});
  };
  for (size_t i = 0; i < remotes.size(); ++i) item(remotes[i], static_cast<int>(i));
  for (int i = 0; i < 40; ++i) item(std::to_string(80000000 + n * 100 + i), 100 + i);
  for (int i = 0; i < 20; ++i) {
    const std::string remote = std::to_string(70000000 + n * 100 + i);
    ops.push_back({{"server_id", ++server_id},
                   {"sync_id", fmt::format("srv-c-{}-{}", n, i)},
                   {"device_id", "other-desktop"},
                   {"entity_type", "client"},
                   {"remote_id", remote},
                   {"payload", {{"companyName", "SARL Client " + remote}, {"contactName", "Contact " + remote}}}});
  }
  Json page = {{"result", true}, {"operations", ops}, {"next_id", server_id}};
  Json categories = Json::array();
  for (int i = 1; i <= 300; ++i) categories.push_back({{"id", i}, {"name", fmt::format("Catégorie {}", i)}});
  page["categories"] = categories;
  Json models = Json::array();
  for (int i = 1; i <= 3000; ++i) models.push_back({{"id", i}, {"make_id", i % 60}, {"name", fmt::format("Modèle {}", i)}});
  page["vehicle_models"] = models;
  for (const char* list : {"brands", "part_brands", "vehicle_makes", "vehicle_engines", "fuel_types", "attributes",
                           "technical_units", "technical_specifications", "warranties",
                           "seller_vehicle_engine_suggestions"})
    page[list] = Json::array({{{"id", 1}, {"name", list}}});
  return page;
}

struct RunFigures {
  std::vector<double> sales;
  double longest_hold_ms = 0;
  std::string longest_step;
  std::string longest_detail;
  int64_t holds = 0;
  double run_ms = 0;
};

// One run with sales every 20 ms beside it.
RunFigures measure_run(SyncShop& shop) {
  Holds holds;
  std::atomic<bool> done{false};
  RunFigures figures;
  std::mutex mu;
  std::string sale_error;
  std::thread seller([&] {
    try {
      while (!done.load()) {
        const double took = shop.sale();
        std::lock_guard lock(mu);
        figures.sales.push_back(took);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } catch (const std::exception& e) {
      sale_error = e.what();
    }
  });
  set_sync_progress_sink([&holds](const Json& event) {
    std::lock_guard lock(holds.mu);
    holds.step = event.value("step", std::string()) + (event.contains("key") ? ":" + event["key"].get<std::string>() : "");
  });
  sqlite3* handle = nullptr;
  {
    auto conn = shop.app.db->lock();
    if (!conn) throw std::runtime_error(conn.error());
    handle = (*conn)->handle();
  }
  holds.handle = handle;
  sqlite3_trace_v2(handle, SQLITE_TRACE_PROFILE, &Holds::profile, &holds);
  shop.app.db->watch_holds(&Holds::watch, &holds);
  const auto start = Clock::now();
  auto report = sync_now(*shop.app.db);
  figures.run_ms = ms(Clock::now() - start);
  shop.app.db->watch_holds(nullptr, nullptr);
  sqlite3_trace_v2(handle, 0, nullptr, nullptr);
  set_sync_progress_sink({});
  done = true;
  seller.join();
  if (!report) throw std::runtime_error("sync_now: " + report.error());
  if (!sale_error.empty()) throw std::runtime_error(sale_error);
  figures.longest_hold_ms = static_cast<double>(holds.longest_ns) / 1e6;
  figures.longest_step = holds.longest_step;
  figures.longest_detail = holds.longest_detail;
  figures.holds = holds.count;
  return figures;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

void report(benchmark::State& state, const char* label, const RunFigures& f, double alone_ms) {
  const std::string p = label;
  state.counters[p + "_sale_p50_ms"] = percentile(f.sales, 0.5);
  state.counters[p + "_sale_p99_ms"] = percentile(f.sales, 0.99);
  state.counters[p + "_sale_max_ms"] = percentile(f.sales, 1.0);
  state.counters[p + "_sales"] = static_cast<double>(f.sales.size());
  state.counters[p + "_longest_hold_ms"] = f.longest_hold_ms;
  state.counters[p + "_run_ms"] = f.run_ms;
  std::printf(
      "%s: sale p50 %.1f / p99 %.1f / max %.1f ms over %zu sales (goal p99 <= 50 ms; alone %.1f ms); longest lock "
      "hold %.1f ms (goal <= 50 ms), in step %s (%s), of %lld holds; run %.0f ms\n",
      label, percentile(f.sales, 0.5), percentile(f.sales, 0.99), percentile(f.sales, 1.0), f.sales.size(), alone_ms,
      f.longest_hold_ms, f.longest_step.c_str(), f.longest_detail.c_str(), static_cast<long long>(f.holds), f.run_ms);
}

void BM_Shop_SyncSaleWait(benchmark::State& state) {
  try {
    SyncShop shop;
    test::MarketplaceDouble market;
    market.on_call("POST", "/api/v2/seller/desktop/sync/push", [](const test::RecordedRequest& r) {
      Json accepted = Json::array();
      const Json operations = r.json().at("operations");  // a copy: the loop outlives the parsed body
      for (const Json& op : operations) accepted.push_back({{"sync_id", op["sync_id"]}, {"status", "sent"}});
      return test::Reply::json(200, {{"result", true}, {"accepted", accepted}, {"conflicts", Json::array()}});
    });
    market.on("POST", "/api/v2/seller/desktop/sync/acknowledge", test::Reply::json(200, {{"result", true}}));
    const Json first_page = sound_page(shop, 1, 0);
    const Json second_page = sound_page(shop, 2, 100);
    std::vector<double> alone;
    for (int i = 0; i < 20; ++i) alone.push_back(shop.sale());
    const double alone_ms = percentile(alone, 0.5);
    for (auto _ : state) {
      market.on("GET", "/api/v2/seller/desktop/sync/pull", test::Reply::json(200, first_page));
      const RunFigures first = measure_run(shop);
      // The pull-before-push catch-up of a restored file aside, a later run has nothing to push
      // but what the sales queued; its page is the largest sound one again.
      market.on("GET", "/api/v2/seller/desktop/sync/pull", test::Reply::json(200, second_page));
      const RunFigures page = measure_run(shop);
      state.SetIterationTime((first.run_ms + page.run_ms) / 1000.0);
      report(state, "first_sync", first, alone_ms);
      report(state, "sound_page", page, alone_ms);
    }
    state.counters["sale_alone_ms"] = alone_ms;
    state.counters["goal_ms"] = 50;
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    for (auto _ : state) {
    }
  }
}
BENCHMARK(BM_Shop_SyncSaleWait)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orv
