// The bounds of a pull reply, checked before anything of it is stored or applied. Each is set far
// above what a sound server sends (a page asks for 100 operations; the largest lists are the
// referential's and the part catalogue's, a few thousand entries; a name or a description is a
// few hundred characters), so that a long buyer's name never stops a shop's sync, while a reply
// beyond them cannot hold the database or the memory of the till. A reply beyond a bound ends the
// run with pull_bound_text: nothing of it is stored, the cursor stays, the next run asks again.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace orv {

// The whole body as received; the transfer stops as soon as it is passed.
inline constexpr size_t kMaxPullReplyBytes = size_t{32} << 20;
// The elements of any one list of the reply (a page's operations, products, customers, …).
inline constexpr size_t kMaxPullListLength = 50000;
// Any one text of the reply, keys included, in bytes (an odd value of 70,000 characters, a
// catalogue version say, is dropped by its applier and does not stop the run).
inline constexpr size_t kMaxPullTextBytes = size_t{1} << 20;

// The run's text for a reply beyond a bound: `what` names the bound passed; `label` is the
// request's ("Synchronisation pull" for pull_bound_text).
std::string reply_bound_text(std::string_view label, std::string_view what);
std::string pull_bound_text(std::string_view what);
// The same for a body stopped at `max_body` bytes.
std::string body_bound_text(std::string_view label, size_t max_body);

// The first bound `reply` passes, as pull_bound_text names it, the top-level key it is under
// included; nothing when it is within them all.
Result<void> check_pull_bounds(const Json& reply);

}  // namespace orv
