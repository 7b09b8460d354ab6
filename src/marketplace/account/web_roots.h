// The public web root certificates (PEM) that marketplace HTTPS replies are checked against,
// compiled in from the ca-certificates package when the program is built.
#pragma once

#include <string_view>

namespace orv {

extern const std::string_view kWebRootCertificates;

}  // namespace orv
