// The state serve's read lanes run the commands marked as reads with.
#pragma once

#include "core/app_state.h"

namespace orv {

// The same start-up state as `app`, and a DbState of its own over a read-only connection on the
// live file. When that connection cannot be opened, the reason goes to the error output and the
// lane shares `app`'s database (its lock then serialises the lane with the writer); without a
// database, the lane has none either, and its commands are refused as the writer's are.
AppState read_lane_state(const AppState& app);

}  // namespace orv
