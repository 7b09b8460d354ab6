/*
 * Starts from the program's own start-up state and database pointers, then swaps in a separate
 * read-only database for the lane once one opens.
 */
#include "app/read_lane.h"

#include <cstdio>

#include <fmt/format.h>

#include "db/read_connection.h"

namespace orv {

AppState read_lane_state(const AppState& app) {
  AppState lane{app.startup, app.db};
  if (!app.db) return lane;
  auto opened = db::open_read_state(*app.db);
  if (opened) {
    lane.db = std::shared_ptr<DbState>(std::move(*opened));
  } else {
    fmt::print(stderr, "[Orvanta] {}\n", opened.error());
    std::fflush(stderr);
  }
  return lane;
}

}  // namespace orv
