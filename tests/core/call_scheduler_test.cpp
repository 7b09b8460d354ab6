// The call scheduler below both front doors, driven as plain calls: no socket, no window. Stand-in
// commands hold their turn at gates as long as a check needs (bounded in time); the program's own
// scheduler runs on a fresh shop.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/call_scheduler.h"
#include "app/command_table.h"
#include "app/startup.h"
#include "db/db_state.h"
#include "maintenance/work_progress.h"
#include "support/app_fixture.h"

namespace orv {
namespace {

using namespace std::chrono_literals;
using Lane = CallScheduler::Lane;

struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 20s, [&] { return open; });
  }
  void release() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};

// An answer handed back from a lane's thread, waited for a bounded time.
struct Answered {
  std::promise<std::string> promise;
  std::future<std::string> future = promise.get_future();
  std::function<void(std::string)> done() {
    return [this](std::string a) { promise.set_value(std::move(a)); };
  }
  std::optional<std::string> got;
  // The answer, or "<none>" when none came within `bound`.
  std::string get(std::chrono::milliseconds bound = 10s) {
    if (!got && future.wait_for(bound) == std::future_status::ready) got = future.get();
    return got.value_or("<none>");
  }
};

// Stand-ins: "hold_*" waits at the gate; every other name answers its own name at once.
CallScheduler::Setup stand_ins(Gate& gate, std::atomic<int>& reads_inside) {
  CallScheduler::Setup s;
  s.write = [&gate](std::string_view name, const Json*) {
    if (name.starts_with("hold_")) gate.wait();
    return fmt::format(R"({{"ok":"{}"}})", name);
  };
  s.open_reader = [&gate, &reads_inside]() -> CallScheduler::Runner {
    return [&gate, &reads_inside](std::string_view name, const Json*) {
      ++reads_inside;
      if (name.starts_with("hold_")) gate.wait();
      --reads_inside;
      return fmt::format(R"({{"ok":"lu {}"}})", name);
    };
  };
  s.lane_of = [](std::string_view name) {
    if (name.ends_with("_read")) return Lane::reader;
    if (name.ends_with("_apart")) return Lane::worker;
    return Lane::writer;
  };
  s.read_lanes = 2;
  s.workers = 2;
  return s;
}

// A sale on the writer is answered while every read lane and every worker is held by long work,
// and more of it waits; the reads run on their lanes' own runner.
TEST(CallScheduler, ASaleOnTheWriterWaitsForNoReadAndNoLongWork) {
  Gate gate;
  std::atomic<int> reads_inside{0};
  CallScheduler scheduler(stand_ins(gate, reads_inside));
  std::vector<std::unique_ptr<Answered>> held;
  for (const char* name : {"hold_read", "hold_read", "hold_read", "hold_apart", "hold_apart", "hold_apart"}) {
    held.push_back(std::make_unique<Answered>());
    scheduler.submit_call(7, name, Json::object(), held.back()->done());
  }
  for (auto until = std::chrono::steady_clock::now() + 10s; reads_inside < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(reads_inside, 2);
  Answered sale;
  scheduler.submit_call(8, "complete_pos_sale", Json::object(), sale.done());
  EXPECT_EQ(sale.get(), R"({"ok":"complete_pos_sale"})");
  for (auto& h : held) EXPECT_EQ(h->future.wait_for(0ms), std::future_status::timeout);
  gate.release();
  EXPECT_EQ(held[0]->get(), R"({"ok":"lu hold_read"})");
  EXPECT_EQ(held[3]->get(), R"({"ok":"hold_apart"})");
  for (auto& h : held) EXPECT_NE(h->get(), "<none>");
}

// The writer's queue: the till's calls keep a place of their own, the other callers are served in
// turn, a caller with nothing waiting always gets in (the caller holding the most makes room), a
// further call of the caller holding the most is the one turned away, and one caller's calls keep
// their order.
TEST(CallScheduler, TheTillKeepsItsPlaceAndCallersAreServedInTurn) {
  Gate gate;
  std::atomic<int> reads_inside{0};
  CallScheduler::Setup setup = stand_ins(gate, reads_inside);
  std::mutex mu;
  std::vector<std::string> ran;
  setup.write = [&](std::string_view name, const Json*) {
    if (name.starts_with("hold_")) gate.wait();
    std::lock_guard lock(mu);
    ran.emplace_back(name);
    return std::string(R"({"ok":null})");
  };
  setup.max_waiting = 4;
  setup.max_till_waiting = 2;
  CallScheduler scheduler(std::move(setup));
  std::vector<std::string> refused;
  auto submit = [&](uint64_t caller, const std::string& name, bool till = false) {
    CallScheduler::Job job;
    job.run = [name](const CallScheduler::Runner& run) { run(name, nullptr); };
    job.refuse = [&refused, name] { refused.push_back(name); };
    return scheduler.submit(Lane::writer, caller, till, std::move(job));
  };
  ASSERT_TRUE(submit(1, "hold_first"));
  for (auto until = std::chrono::steady_clock::now() + 10s;
       scheduler.waiting(Lane::writer) > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(2ms);
  // One caller fills the queue; its next call is turned away at once.
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(submit(1, fmt::format("a{}", i)));
  EXPECT_FALSE(submit(1, "a5"));
  // Two callers with nothing waiting get in; the caller holding the most gives up its last calls.
  EXPECT_TRUE(submit(2, "b1"));
  EXPECT_TRUE(submit(3, "c1"));
  EXPECT_EQ(refused, (std::vector<std::string>{"a4", "a3"}));
  // Now 1 holds two and 2 one: a second call of 2 takes the place of 1's last.
  EXPECT_TRUE(submit(2, "b2"));
  EXPECT_EQ(refused.back(), "a2");
  EXPECT_FALSE(submit(2, "b3"));  // 2 holds the most now (two, beside one and one)
  // The till's calls take their own place, beyond the full queue, within their own bound.
  EXPECT_TRUE(submit(9, "sale1", true));
  EXPECT_TRUE(submit(10, "sale2", true));
  EXPECT_FALSE(submit(11, "sale3", true));
  // A till call behind a call of its own caller keeps that caller's turn (its order kept), and the
  // caller holding the most makes room for it.
  EXPECT_TRUE(submit(3, "c_sale", true));
  EXPECT_EQ(refused.back(), "b2");
  gate.release();
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    {
      std::lock_guard lock(mu);
      if (ran.size() == 7) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<std::string>{"hold_first", "sale1", "sale2", "a1", "b1", "c1", "c_sale"}));
}

// The till's read is answered while long reads of other callers hold every read lane and more of
// them wait; the lane kept for the till takes no other read.
TEST(CallScheduler, TheTillsReadFindsALaneWhileLongReadsHoldEveryOther) {
  Gate gate;
  std::atomic<int> reads_inside{0};
  CallScheduler::Setup setup = stand_ins(gate, reads_inside);
  setup.is_till = [](std::string_view name) { return name.starts_with("till_"); };
  CallScheduler scheduler(std::move(setup));
  std::vector<std::unique_ptr<Answered>> held;
  for (uint64_t caller = 1; caller <= 6; ++caller) {
    held.push_back(std::make_unique<Answered>());
    scheduler.submit_call(caller, "hold_read", Json::object(), held.back()->done());
  }
  for (auto until = std::chrono::steady_clock::now() + 10s; reads_inside < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(reads_inside, 2);
  for (int i = 0; i < 3; ++i) {
    Answered search;
    scheduler.submit_call(40 + i, "till_search_read", Json::object(), search.done());
    EXPECT_EQ(search.get(), R"({"ok":"lu till_search_read"})") << "search " << i;
  }
  // The four held reads still waiting stay in the queue: none went to the till's lane.
  EXPECT_EQ(reads_inside, 2);
  EXPECT_EQ(scheduler.waiting(Lane::reader), 4u);
  gate.release();
  for (auto& h : held) EXPECT_EQ(h->get(), R"({"ok":"lu hold_read"})");
}

// Work handed to the writer runs between the calls handed before it and those handed after.
TEST(CallScheduler, WorkOnTheWriterKeepsItsOrderWithTheCalls) {
  Gate gate;
  std::atomic<int> reads_inside{0};
  CallScheduler::Setup setup = stand_ins(gate, reads_inside);
  std::mutex mu;
  std::vector<std::string> ran;
  setup.write = [&](std::string_view name, const Json*) {
    std::lock_guard lock(mu);
    ran.emplace_back(name);
    return std::string(R"({"ok":null})");
  };
  CallScheduler scheduler(std::move(setup));
  std::vector<std::unique_ptr<Answered>> answers;
  for (int i = 0; i < 3; ++i) {
    answers.push_back(std::make_unique<Answered>());
    scheduler.submit_call(1, fmt::format("w{}", i), Json::object(), answers.back()->done());
  }
  std::promise<void> handed;
  CallScheduler::Job job;
  job.run = [&](const CallScheduler::Runner&) {
    std::lock_guard lock(mu);
    ran.emplace_back("hand-over");
    handed.set_value();
  };
  ASSERT_TRUE(scheduler.submit(Lane::writer, 1, false, std::move(job)));
  answers.push_back(std::make_unique<Answered>());
  scheduler.submit_call(1, "after", Json::object(), answers.back()->done());
  for (auto& a : answers) EXPECT_EQ(a->get(), R"({"ok":null})");
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<std::string>{"w0", "w1", "w2", "hand-over", "after"}));
}

// A scheduler stopped with calls waiting answers each of them with the refusal, none left unanswered.
TEST(CallScheduler, CallsStillWaitingWhenItStopsAreTurnedAway) {
  Gate gate;
  std::atomic<int> reads_inside{0};
  auto scheduler = std::make_unique<CallScheduler>(stand_ins(gate, reads_inside));
  Answered held, waiting;
  scheduler->submit_call(1, "hold_write", Json::object(), held.done());
  scheduler->submit_call(1, "next", Json::object(), waiting.done());
  for (auto until = std::chrono::steady_clock::now() + 10s;
       scheduler->waiting(Lane::writer) > 1 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(2ms);
  std::thread stopper([&] { scheduler->stop(); });
  std::this_thread::sleep_for(20ms);
  gate.release();
  stopper.join();
  EXPECT_EQ(held.get(), R"({"ok":"hold_write"})");
  EXPECT_EQ(waiting.get(), dump_json(Json{{"error", kTooManyCallsText}}));
  Answered late;
  scheduler->submit_call(1, "late", Json::object(), late.done());
  EXPECT_EQ(late.get(), dump_json(Json{{"error", kTooManyCallsText}}));
}

// ---- the program's scheduler

TEST(ProgramScheduler, TheTableSendsEachCallWhereItBelongs) {
  const std::pair<const char*, Lane> cases[] = {
      {"complete_pos_sale", Lane::writer},     {"create_client", Lane::writer},
      {"get_client", Lane::reader},            {"list_invoice_products", Lane::reader},
      {"backup_database", Lane::worker},       {"run_data_health_check", Lane::worker},
      {"sync_now", Lane::worker},              {"connect_miravex_seller", Lane::worker},
      {"restore_database", Lane::worker},      {"inspect_backup_computer", Lane::worker},
      {"health_check", Lane::worker},          {"get_work_progress", Lane::worker},
      {"plugin:process|restart", Lane::writer}, {"no_such_command", Lane::worker},
  };
  for (const auto& [name, lane] : cases) EXPECT_EQ(program_lane(name), lane) << name;
  for (const char* name : {"complete_pos_sale", "list_invoice_products", "get_open_cashier_session", "list_pos_sales"})
    EXPECT_TRUE(is_till_command(name)) << name;
  for (const char* name : {"create_client", "search_items", "get_stock_page", "backup_database"})
    EXPECT_FALSE(is_till_command(name)) << name;
}

Json answer_of(const std::string& text) {
  auto parsed = parse_json(text);
  return parsed ? *parsed : Json{{"error", "réponse illisible : " + text}};
}

// The start-up step runs on the writer before any call of any lane; then every read sent after a
// write's answer, on a read lane of its own connection, sees that write.
TEST(ProgramScheduler, AReadSentAfterAWritesAnswerSeesIt) {
  test::TempDir dir;
  AppState app;
  auto scheduler = program_scheduler(app, [&] { setup_app(app, dir.path()); });
  ASSERT_EQ(scheduler->lane_of("get_client"), Lane::reader);
  Answered first_read;
  scheduler->submit_call(1, "list_clients", Json::object(), first_read.done());
  const Json listed = answer_of(first_read.get());
  ASSERT_TRUE(listed.contains("ok")) << dump_json(listed);
  for (int i = 0; i < 25; ++i) {
    Answered made;
    scheduler->submit_call(1, "create_client", Json{{"input", {{"contactName", fmt::format("Client {}", i)}}}},
                           made.done());
    const Json client = answer_of(made.get());
    ASSERT_TRUE(client.contains("ok")) << dump_json(client);
    Answered read;
    const Json id = client["ok"].is_object() ? client["ok"]["id"] : client["ok"];
    scheduler->submit_call(2, "get_client", Json{{"id", id}}, read.done());
    const Json got = answer_of(read.get());
    ASSERT_TRUE(got.contains("ok")) << dump_json(got);
    EXPECT_EQ(got["ok"]["contactName"], fmt::format("Client {}", i));
  }
}

// A backup and a health check read on connections of their own: while each is at its long read,
// a write through the writer is answered, and the work shows where it stands. The moment is taken
// from the work's own progress, so the write lands while the read is under way.
// Long work cut in short holds (a sync run) lets in, between two holds, a sale still queued behind
// the writer's call under way, not only one already waiting at the lock: the work's next hold
// finds the sale done. Without calls of its own to let in, the writer's thread is told none.
TEST(ProgramScheduler, LongWorkBetweenItsHoldsLetsInTheWritersQueuedCalls) {
  test::TestApp app;
  auto scheduler = program_scheduler(app.state());
  DbState& db = *app.state().db;
  Gate busy;
  Answered busy_done;
  size_t seen_from_writer = 99;
  CallScheduler::Job job;
  job.run = [&](const CallScheduler::Runner&) {
    seen_from_writer = scheduler->writer_jobs();
    busy.wait();
    busy_done.promise.set_value("ok");
  };
  ASSERT_TRUE(scheduler->submit(Lane::writer, 1, false, std::move(job)));
  Answered sale;
  scheduler->submit_call(2, "create_client", Json{{"input", {{"contactName", "Nadia Comptoir"}}}}, sale.done());
  while (scheduler->waiting(Lane::writer) != 1) std::this_thread::sleep_for(1ms);
  { auto hold = db.lock(); }
  // The writer's call ends a moment after the work has let go; the sale is then taken from the
  // queue and has the lock before the work takes it again.
  std::thread ending([&] {
    std::this_thread::sleep_for(2ms);
    busy.release();
  });
  db.let_waiting_callers_in();
  bool sold = false;
  {
    auto hold = db.lock();
    ASSERT_TRUE(hold);
    sold = (*hold)->template query_value<int64_t>("SELECT COUNT(*) FROM clients WHERE contact_name = 'Nadia Comptoir'")
               .value_or(0) == 1;
  }
  ending.join();
  EXPECT_TRUE(sold) << "the work took the lock back before the queued sale";
  EXPECT_EQ(busy_done.get(), "ok");
  EXPECT_TRUE(answer_of(sale.get()).contains("ok")) << sale.get();
  EXPECT_EQ(seen_from_writer, 0u);
}

TEST(ProgramScheduler, ABackupAHealthCheckAndARestoreLeaveTheWriterFreeWhileTheyRead) {
  // Every call from one caller, as the window's page makes them.
  constexpr uint64_t kPage = 1;
  test::TestApp app;
  test::TempDir out, kept;
  const std::string chosen = app.ok("backup_database", Json{{"directory", kept.path().string()}}).get<std::string>();
  auto scheduler = program_scheduler(app.state());
  struct Case {
    const char* command;
    Json args;
    const char* work;
    const char* step;
    bool copying;  // the moment is the copy's own (it has told its size), not the step's start
  } cases[] = {
      {"backup_database", Json{{"directory", out.path().string()}}, "backup", "Copie de la base", true},
      {"run_data_health_check", Json::object(), "health_check", "Contrôle d'intégrité", false},
      // The restore's safety copy of the live file; its checks of the chosen one before it.
      {"restore_database", Json{{"backupPath", chosen}}, "restore", "Copie de la base", true},
      {"restore_database", Json{{"backupPath", chosen}}, "restore", "Contrôle d'intégrité", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    std::atomic<bool> tried{false};
    std::string written, shown;
    set_work_progress_observer([&](const WorkStep& s) {
      if (s.work != c.work || s.step != c.step || (c.copying && s.total == 0) || tried.exchange(true)) return;
      // Kept alive past a wait that gives up: the answer may still come later.
      auto w = std::make_shared<Answered>();
      scheduler->submit_call(kPage, "create_client", Json{{"input", {{"contactName", c.work}}}},
                             [w](std::string a) { w->promise.set_value(std::move(a)); });
      written = w->get(5s);
      auto p = std::make_shared<Answered>();
      scheduler->submit_call(kPage, "get_work_progress", Json::object(),
                             [p](std::string a) { p->promise.set_value(std::move(a)); });
      shown = p->get(5s);
    });
    Answered long_work;
    scheduler->submit_call(kPage, c.command, c.args, long_work.done());
    const Json done = answer_of(long_work.get(30s));
    set_work_progress_observer({});
    EXPECT_TRUE(done.contains("ok")) << dump_json(done);
    ASSERT_TRUE(tried);
    EXPECT_TRUE(answer_of(written).contains("ok")) << written;
    const Json progress = answer_of(shown);
    ASSERT_TRUE(progress.contains("ok")) << shown;
    ASSERT_EQ(progress["ok"].size(), 1u) << shown;
    EXPECT_EQ(progress["ok"][0]["work"], c.work);
    EXPECT_EQ(progress["ok"][0]["step"], c.step);
  }
  // Once over, nothing is shown under way; the report was kept by the writer.
  EXPECT_EQ(app.ok("get_work_progress"), Json::array());
  EXPECT_FALSE(app.ok("get_last_data_health_check").is_null());
  // The copy is whole, and holds what was committed before it began.
  const Json check = app.ok("run_data_health_check");
  EXPECT_EQ(check["quickCheck"], "ok");
}

}  // namespace
}  // namespace orv
