#include "app/call_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/command_table.h"
#include "app/read_lane.h"
#include "db/wal_checkpointer.h"

namespace orv {

struct CallScheduler::Impl {
  // One lane's waiting jobs: the till's first, then one job of each caller in turn.
  struct Queue {
    std::deque<Job> till;
    std::unordered_map<uint64_t, std::deque<Job>> by_caller;
    std::deque<uint64_t> turn;  // the callers with a job waiting, the next one served first
    size_t others = 0;
    size_t max_others = std::numeric_limits<size_t>::max();
    size_t max_till = std::numeric_limits<size_t>::max();
    std::condition_variable cv;
    std::condition_variable till_cv;  // the lanes that take the till's calls only

    bool empty() const { return till.empty() && turn.empty(); }
    size_t size() const { return till.size() + others; }

    // False when the job is turned away; a job of another caller turned away to make room for
    // it goes to `evicted`.
    bool push(uint64_t caller, bool is_till, Job job, std::vector<Job>& evicted) {
      auto found = by_caller.find(caller);
      const size_t mine = found == by_caller.end() ? 0 : found->second.size();
      // A till call of a caller with nothing else waiting takes the till's place; behind a call of
      // its own it keeps its turn, so that one caller's calls keep their order.
      if (is_till && mine == 0) {
        if (till.size() >= max_till) return false;
        till.push_back(std::move(job));
        return true;
      }
      if (others >= max_others) {
        auto most = by_caller.end();
        for (auto it = by_caller.begin(); it != by_caller.end(); ++it)
          if (most == by_caller.end() || it->second.size() > most->second.size()) most = it;
        if (most == by_caller.end() || mine >= most->second.size()) return false;
        evicted.push_back(std::move(most->second.back()));
        most->second.pop_back();
        --others;
        if (most->second.empty()) {
          std::erase(turn, most->first);
          by_caller.erase(most);
        }
      }
      auto& queue = by_caller[caller];
      if (queue.empty()) turn.push_back(caller);
      queue.push_back(std::move(job));
      ++others;
      return true;
    }

    Job pop(bool till_only) {
      if (till_only || !till.empty()) {
        Job job = std::move(till.front());
        till.pop_front();
        return job;
      }
      const uint64_t caller = turn.front();
      turn.pop_front();
      auto it = by_caller.find(caller);
      Job job = std::move(it->second.front());
      it->second.pop_front();
      --others;
      if (it->second.empty()) {
        by_caller.erase(it);
      } else {
        turn.push_back(caller);
      }
      return job;
    }

    void drain(std::vector<Job>& out) {
      for (auto& job : till) out.push_back(std::move(job));
      till.clear();
      for (auto& [caller, jobs] : by_caller)
        for (auto& job : jobs) out.push_back(std::move(job));
      by_caller.clear();
      turn.clear();
      others = 0;
    }
  };

  Setup setup;
  mutable std::mutex mu;
  Queue writer, readers, workers;
  std::condition_variable started_cv;
  bool started = false;
  bool stopping = false;
  bool writer_busy = false;
  std::thread::id writer_thread;
  std::vector<std::thread> threads;

  Queue& queue(Lane lane) { return lane == Lane::writer ? writer : lane == Lane::reader ? readers : workers; }
  bool has_readers() const { return setup.read_lanes > 0 && setup.open_reader; }

  static void refuse_all(std::vector<Job>& jobs) {
    for (auto& job : jobs)
      if (job.refuse) job.refuse();
    jobs.clear();
  }

  void serve(Lane lane, bool till_only = false) {
    Queue& mine = queue(lane);
    if (lane == Lane::writer) {
      {
        std::lock_guard lock(mu);
        writer_thread = std::this_thread::get_id();
      }
      if (setup.start) setup.start();
      {
        std::lock_guard lock(mu);
        started = true;
      }
      started_cv.notify_all();
    } else {
      std::unique_lock lock(mu);
      started_cv.wait(lock, [&] { return started || stopping; });
    }
    Runner reader;
    for (;;) {
      std::unique_lock lock(mu);
      if (till_only) {
        mine.till_cv.wait(lock, [&] { return stopping || !mine.till.empty(); });
      } else {
        mine.cv.wait(lock, [&] { return stopping || !mine.empty(); });
      }
      if (stopping) {
        lock.unlock();
        if (lane == Lane::writer && setup.finish) setup.finish();
        return;
      }
      Job job = mine.pop(till_only);
      if (lane == Lane::writer) writer_busy = true;
      lock.unlock();
      if (lane == Lane::reader && !reader) reader = setup.open_reader();
      job.run(lane == Lane::reader ? reader : setup.write);
      if (lane == Lane::writer) {
        std::lock_guard done(mu);
        writer_busy = false;
      }
    }
  }
};

CallScheduler::CallScheduler(Setup setup) : impl_(std::make_unique<Impl>()) {
  impl_->setup = std::move(setup);
  Impl& s = *impl_;
  s.writer.max_others = s.readers.max_others = s.setup.max_waiting;
  s.writer.max_till = s.readers.max_till = s.setup.max_till_waiting;
  s.threads.emplace_back([&s] { s.serve(Lane::writer); });
  if (s.has_readers()) {
    for (int i = 0; i < s.setup.read_lanes; ++i) s.threads.emplace_back([&s] { s.serve(Lane::reader); });
    for (int i = 0; i < s.setup.till_read_lanes; ++i) s.threads.emplace_back([&s] { s.serve(Lane::reader, true); });
  }
  for (int i = 0; i < std::max(s.setup.workers, 1); ++i) s.threads.emplace_back([&s] { s.serve(Lane::worker); });
}

CallScheduler::~CallScheduler() { stop(); }

CallScheduler::Lane CallScheduler::lane_of(std::string_view name) const {
  const Lane lane = impl_->setup.lane_of ? impl_->setup.lane_of(name) : Lane::writer;
  // Without read lanes, the reads are the writer's.
  return lane == Lane::reader && !impl_->has_readers() ? Lane::writer : lane;
}

bool CallScheduler::is_till(std::string_view name) const { return impl_->setup.is_till && impl_->setup.is_till(name); }

bool CallScheduler::submit(Lane lane, uint64_t caller, bool till, Job job) {
  if (lane == Lane::reader && !impl_->has_readers()) lane = Lane::writer;
  std::vector<Job> evicted;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping) return false;
    if (!impl_->queue(lane).push(caller, till, std::move(job), evicted)) return false;
  }
  // Either kind of lane may take a till call: both are woken, the one that comes second finds
  // nothing and waits again.
  impl_->queue(lane).cv.notify_one();
  if (till) impl_->queue(lane).till_cv.notify_one();
  Impl::refuse_all(evicted);
  return true;
}

void CallScheduler::submit_call(uint64_t caller, std::string name, Json args,
                                std::function<void(std::string answer)> done) {
  auto shared_done = std::make_shared<std::function<void(std::string)>>(std::move(done));
  auto refused = [shared_done] { (*shared_done)(dump_json(Json{{"error", kTooManyCallsText}})); };
  const Lane lane = lane_of(name);
  const bool till = is_till(name);
  Job job;
  job.run = [name = std::move(name), args = std::move(args), shared_done](const Runner& run) {
    (*shared_done)(run(name, &args));
  };
  job.refuse = refused;
  if (!submit(lane, caller, till, std::move(job))) refused();
}

void CallScheduler::stop() {
  if (!impl_) return;
  std::vector<Job> left;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopping && impl_->threads.empty()) return;
    impl_->stopping = true;
  }
  impl_->started_cv.notify_all();
  for (Lane lane : {Lane::writer, Lane::reader, Lane::worker}) {
    impl_->queue(lane).cv.notify_all();
    impl_->queue(lane).till_cv.notify_all();
  }
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  {
    std::lock_guard lock(impl_->mu);
    for (Lane lane : {Lane::writer, Lane::reader, Lane::worker}) impl_->queue(lane).drain(left);
  }
  Impl::refuse_all(left);
}

size_t CallScheduler::waiting(Lane lane) const {
  std::lock_guard lock(impl_->mu);
  return impl_->queue(lane).size();
}

size_t CallScheduler::writer_jobs() const {
  std::lock_guard lock(impl_->mu);
  // Work on the writer itself has none to let in: its queued calls run only once it is done.
  if (impl_->writer_thread == std::this_thread::get_id()) return 0;
  return impl_->writer.size() + (impl_->writer_busy ? 1 : 0);
}

CallScheduler::Lane program_lane(std::string_view name) {
  // A shell operation keeps its place among the writes (a restart's hand-over after them).
  if (name.starts_with("plugin:")) return CallScheduler::Lane::writer;
  if (runs_beside_other_calls(name)) return CallScheduler::Lane::worker;
  if (is_read_command(name)) return CallScheduler::Lane::reader;
  return CallScheduler::Lane::writer;
}

std::unique_ptr<CallScheduler> program_scheduler(AppState& app, std::function<void()> start) {
  CallScheduler::Setup setup;
  setup.write = [&app](std::string_view name, const Json* args) { return run_call_text(app, name, args); };
  setup.open_reader = [&app]() -> CallScheduler::Runner {
    auto lane = std::make_shared<AppState>(read_lane_state(app));
    return [lane](std::string_view name, const Json* args) { return run_call_text(*lane, name, args); };
  };
  setup.lane_of = program_lane;
  setup.is_till = is_till_command;
  // The log's checkpoints run beside the writer while the scheduler runs, never in a sale's commit.
  auto checkpointer = std::make_shared<std::unique_ptr<db::WalCheckpointer>>();
  // Long work between two of its holds lets in the writer's calls still queued, not only those
  // already waiting at the lock. Set once the scheduler exists; its threads outlive every call.
  auto self = std::make_shared<std::atomic<const CallScheduler*>>(nullptr);
  setup.start = [&app, start = std::move(start), checkpointer, self] {
    if (start) start();
    if (!app.db) return;
    app.db->watch_pending_calls(
        [](const void* context) -> size_t {
          const CallScheduler* s = static_cast<const std::atomic<const CallScheduler*>*>(context)->load();
          return s != nullptr ? s->writer_jobs() : 0;
        },
        self.get());
    auto started = db::WalCheckpointer::start(*app.db);
    if (started) {
      *checkpointer = std::move(*started);
    } else {
      std::fprintf(stderr, "[Orvanta] %s\n", started.error().c_str());
    }
  };
  setup.finish = [&app, checkpointer] {
    checkpointer->reset();
    if (app.db) app.db->watch_pending_calls(nullptr, nullptr);
  };
  auto scheduler = std::make_unique<CallScheduler>(std::move(setup));
  self->store(scheduler.get());
  return scheduler;
}

}  // namespace orv
