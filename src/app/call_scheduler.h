// The one call scheduler below both front doors (the window and serve). Every call the page makes
// is handed to it and answered from one of its threads, never from the door's own:
//
//   - the writer: one thread, the calls that use the database and are not marked otherwise, one at
//     a time, in the order of each caller;
//   - the read lanes: a few threads, each with a read-only connection of its own, for the commands
//     the table marks as reads, and one more that takes the till's reads only, so that the till's
//     search never waits for another caller's long reads to end;
//   - the workers: the calls that take no database, those that wait on the marketplace server and
//     the long work that takes the writer's connection only for its short steps (a backup, the
//     health check).
//
// The writer's and the read lanes' queues are bounded. In each, the till's calls have a place of
// their own that no other call can take, and the other calls are served caller by caller in turn
// (a caller: one connection of serve, or the window's page); a caller with no call waiting always
// gets its call queued, and what is refused when a queue is full is a further call of a caller
// already holding the most. A refused call is told so through its job's `refuse`.
//
// A read submitted after a write's answer sees that write: the writer commits before it answers,
// and each read lane reads the last committed state. Work handed to the writer (a shell operation,
// the restart's hand-over) runs between the calls before it and those after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/app_state.h"
#include "core/json.h"

namespace orv {

class CallScheduler {
 public:
  enum class Lane { writer, reader, worker };
  // Runs one call on the lane it was handed to: {"ok": …} or {"error": …} as JSON text.
  using Runner = std::function<std::string(std::string_view name, const Json* args)>;

  struct Job {
    // On the lane's thread, with the lane's runner (the read lane's own connection on a reader).
    std::function<void(const Runner& run)> run;
    // Instead of `run`, when the call is turned away (its queue full, or the scheduler stopping).
    // On the thread that submitted, or the one that turned it away; may be empty.
    std::function<void()> refuse;
  };

  struct Setup {
    // The calls of the writer and of the workers.
    Runner write;
    // Opened on each read lane's thread before its first read: the runner of its own connection.
    std::function<Runner()> open_reader;
    // Where a call goes, by name.
    std::function<Lane(std::string_view name)> lane_of;
    // Whether a call is the till's (it keeps a place of its own in every queue).
    std::function<bool(std::string_view name)> is_till;
    // Runs once on the writer's thread before any job of any lane (the window's start-up step).
    std::function<void()> start;
    // Runs once on the writer's thread after its last job, when the scheduler stops.
    std::function<void()> finish;
    int read_lanes = 4;
    // Read lanes beside those that take only the till's reads (the till's reads go first on every
    // lane): however many long reads hold the others, a till's read finds a lane free.
    int till_read_lanes = 1;
    int workers = 8;
    // The calls waiting in the writer's queue, and in the read lanes' queue, each on its own.
    size_t max_waiting = 64;
    // The till's calls waiting in each of those queues, beside the others.
    size_t max_till_waiting = 64;
  };

  explicit CallScheduler(Setup setup);
  ~CallScheduler();  // stop()
  CallScheduler(const CallScheduler&) = delete;
  CallScheduler& operator=(const CallScheduler&) = delete;

  Lane lane_of(std::string_view name) const;
  bool is_till(std::string_view name) const;

  // Queues `job` on `lane` for `caller`. False when it is turned away at once (its `refuse` is not
  // called then); a job queued may still be turned away later, for a caller holding fewer.
  bool submit(Lane lane, uint64_t caller, bool till, Job job);
  // One call by name, on its lane: `done` gets its answer text on the lane's thread, or the text
  // of a refusal ("Trop d'appels en attente : …") on the caller's.
  void submit_call(uint64_t caller, std::string name, Json args, std::function<void(std::string answer)> done);

  // Lets the threads end once the jobs running now have; those still waiting are turned away.
  void stop();

  // How many jobs wait in a lane's queue (for tests).
  size_t waiting(Lane lane) const;
  // The writer's jobs not done yet: those waiting and the one under way (none, asked from the
  // writer's own thread).
  size_t writer_jobs() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The text a call turned away is answered.
inline constexpr const char* kTooManyCallsText = "Trop d'appels en attente : réessayez dans un instant.";

// Where the program runs a call: a shell operation on the writer, a call the table lets run beside
// the others on a worker, a command marked as a read on a read lane, the rest on the writer.
CallScheduler::Lane program_lane(std::string_view name);

// The program's scheduler: the table's lanes and till marks, the writer on `app`, a read-only
// connection of its own on each read lane. `start` (may be empty) runs first on the writer.
std::unique_ptr<CallScheduler> program_scheduler(AppState& app, std::function<void()> start = {});

}  // namespace orv
