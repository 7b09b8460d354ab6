/*
 * Keeps one table, shared by the whole process, of the works under way. A WorkProgress enters its
 * row when created, rewrites it at each step or advance and removes it when destroyed, while
 * get_work_progress copies the rows out. The table and the observer have a mutex each.
 */
#include "maintenance/work_progress.h"

#include <map>
#include <mutex>

namespace orv {
namespace {

struct Registry {
  std::mutex mu;
  uint64_t last = 0;
  std::map<uint64_t, WorkStep> under_way;
  std::mutex observer_mu;
  std::function<void(const WorkStep&)> observer;
};

Registry& registry() {
  static Registry r;
  return r;
}

void tell(Registry& r, const WorkStep& now) {
  // Held during the call, so an observer must not report progress or set another observer itself:
  // the mutex is not recursive.
  std::lock_guard lock(r.observer_mu);
  if (r.observer) r.observer(now);
}

}  // namespace

void set_work_progress_observer(std::function<void(const WorkStep&)> observer) {
  Registry& r = registry();
  std::lock_guard lock(r.observer_mu);
  r.observer = std::move(observer);
}

WorkProgress::WorkProgress(std::string work) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  id_ = ++r.last;
  r.under_way[id_] = WorkStep{std::move(work), "", 0, 0};
}

WorkProgress::~WorkProgress() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.under_way.erase(id_);
}

void WorkProgress::step(std::string step, int64_t done, int64_t total) {
  Registry& r = registry();
  WorkStep now;
  {
    std::lock_guard lock(r.mu);
    WorkStep& s = r.under_way[id_];
    s.step = std::move(step);
    s.done = done;
    s.total = total;
    // The copy lets the observer be called after the table is unlocked, so it may call
    // get_work_progress.
    now = s;
  }
  tell(r, now);
}

void WorkProgress::advance(int64_t done, int64_t total) {
  Registry& r = registry();
  WorkStep now;
  {
    std::lock_guard lock(r.mu);
    WorkStep& s = r.under_way[id_];
    s.done = done;
    s.total = total;
    now = s;
  }
  tell(r, now);
}

Result<std::vector<WorkStep>> get_work_progress() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::vector<WorkStep> out;
  out.reserve(r.under_way.size());
  // Ids only grow and the map is sorted by them, which gives the order the works began in.
  for (const auto& [id, s] : r.under_way) out.push_back(s);
  return out;
}

}  // namespace orv
