// Where the marketplace server is, and which addresses the program may talk to in the clear.
// The one setting and the one loopback rule serve every module (marketplace calls, the shell's
// downloads, the page's policy).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv {

// ORVANTA_MARKETPLACE_URL from the environment when set and non-empty (tests, a staging server),
// else the build's value; trailing "/" dropped.
std::string marketplace_url();

// The marketplace API: marketplace_url() + "/api/v2". A request's URL is this base followed by
// its path, nothing in between.
std::string marketplace_api_base();

// "localhost", 127.0.0.0/8 and ::1 (bracketed or not).
bool is_loopback_host(std::string_view host);

// Success for an https:// address, or an http:// one whose host is loopback; the reason otherwise.
Result<void> check_transport_url(std::string_view url);

// "scheme://host[:port]" of an address; nothing when it is not a usable http(s) address.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace orv
