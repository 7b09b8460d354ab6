// One HTTP GET with libcurl for the shell's own downloads (the update feed and packages): HTTPS
// checked against the system's certificate store; plain http:// only towards this machine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/marketplace_address.h"
#include "core/result.h"

namespace orv::shell {

// The loopback rule and the address checks are the core's (core/marketplace_address.h).
using orv::check_transport_url;
using orv::is_loopback_host;
using orv::origin_of;

struct FetchOptions {
  long connect_timeout_s = 30;
  long total_timeout_s = 0;   // 0: no limit on the whole transfer (a large package)...
  long stall_timeout_s = 30;  // ...but a transfer that stalls this long is abandoned
  size_t max_bytes = 1 << 20;
  // Called as data arrives: the size of the chunk and the announced total, when known.
  std::function<void(size_t chunk, std::optional<uint64_t> total)> on_chunk;
};

struct FetchReply {
  long status = 0;
  std::string body;
};

// `label` names the step in the error texts ("Recherche de mise à jour impossible : délai dépassé. …").
Result<FetchReply> http_get(std::string_view url, std::string_view label, const FetchOptions& options);

}  // namespace orv::shell
