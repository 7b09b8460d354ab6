/*
 * Keeps one process-wide sink behind a mutex and passes each published event to it.
 */
#include "marketplace/sync/sync_progress.h"

#include <memory>
#include <mutex>

namespace orv {

namespace {
std::mutex sink_mutex;
std::shared_ptr<const SyncProgressSink> current_sink;
}  // namespace

void set_sync_progress_sink(SyncProgressSink sink) {
  std::lock_guard<std::mutex> hold(sink_mutex);
  current_sink = sink ? std::make_shared<const SyncProgressSink>(std::move(sink)) : nullptr;
}

void publish_sync_progress(const Json& event) {
  std::shared_ptr<const SyncProgressSink> sink;
  {
    // The pointer copied under the lock keeps the sink alive while it runs outside it, so a sink
    // may replace itself without deadlock.
    std::lock_guard<std::mutex> hold(sink_mutex);
    sink = current_sink;
  }
  if (sink) (*sink)(event);
}

}  // namespace orv
