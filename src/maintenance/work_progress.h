// Long maintenance work under way (a backup, the data-health check, a restore) and how far it has
// gone, for the page: it asks get_work_progress while such a call is waiting for its answer, through
// either front door. The work runs on the call scheduler's workers, so the page's calls go on meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/codec.h"
#include "core/result.h"

namespace orv {

struct WorkStep {
  std::string work;   // "backup", "health_check", "search_repair" or "restore"
  std::string step;   // the step under way, as the page shows it
  int64_t done = 0;   // how far the step has gone, out of `total` (0 when it cannot be told)
  int64_t total = 0;

  static constexpr std::string_view record_name = "WorkStep";
  static constexpr auto fields() {
    return std::tuple{field("work", &WorkStep::work), field("step", &WorkStep::step), field("done", &WorkStep::done),
                      field("total", &WorkStep::total)};
  }
};

// One piece of work, shown from its creation to its end.
class WorkProgress {
 public:
  explicit WorkProgress(std::string work);
  ~WorkProgress();
  WorkProgress(const WorkProgress&) = delete;
  WorkProgress& operator=(const WorkProgress&) = delete;

  void step(std::string step, int64_t done = 0, int64_t total = 0);
  void advance(int64_t done, int64_t total);

 private:
  uint64_t id_;
};

// Called with each step and each advance as it is told, on the work's thread (for checks that
// must act at a given moment of the work). Empty: nothing is called.
void set_work_progress_observer(std::function<void(const WorkStep&)> observer);

// Command: the work under way, in the order it began (empty when there is none).
Result<std::vector<WorkStep>> get_work_progress();

}  // namespace orv
