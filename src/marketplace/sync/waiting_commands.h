// Commands whose body waits on the marketplace server (up to its 30 s time-out). The front doors
// run them apart from the one-call-at-a-time channel so that the window keeps answering; they
// hold the database lock only for their database steps, never across a request.
#pragma once

#include <string_view>

namespace orv {

bool waits_on_marketplace(std::string_view name);

}  // namespace orv
