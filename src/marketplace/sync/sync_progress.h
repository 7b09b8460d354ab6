// Where a synchronisation run tells how far it has gone. The window installs one sink at start-up
// and turns each event into a page event; without a sink the events go nowhere. Events are JSON
// objects {"step": …} with, by step: "apply" → "key" (the pull reply's key being applied) and
// "applied"/"total" (keys of the page done so far); "replies" → "settled"/"total" (entries of the
// batch). Steps in run order: "push", "replies", "pull", "apply", "acknowledge", "purge", "done".
#pragma once

#include <functional>

#include "core/json.h"

namespace orv {

using SyncProgressSink = std::function<void(const Json& event)>;

// Replaces the sink (an empty function removes it). Sinks are called on the run's thread.
void set_sync_progress_sink(SyncProgressSink sink);
void publish_sync_progress(const Json& event);

inline constexpr std::string_view kSyncProgressEvent = "orvanta:sync-progress";

}  // namespace orv
