/*
 * Draws random bytes from OpenSSL and writes them as hex tokens or UUIDs. A failed draw gives no
 * UUID, but makes random_hex_token throw.
 */
#include "core/ids.h"

#include <stdexcept>
#include <vector>

#include <openssl/rand.h>

namespace orv {

bool fill_random(std::span<uint8_t> out) {
  // An empty span succeeds without a draw; RAND_bytes reports success only as 1, and takes its
  // length as an int.
  return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (uint8_t b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

std::optional<Uuid> random_uuid() {
  Uuid u{};
  if (!fill_random(u)) return std::nullopt;
  // Keeps the low four random bits and replaces the high four: 0xab becomes 0x4b.
  u[6] = static_cast<uint8_t>((u[6] & 0x0f) | 0x40);  // version 4
  u[8] = static_cast<uint8_t>((u[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return u;
}

std::string uuid_hex(const Uuid& u) { return hex_lower(u); }

std::string uuid_text(const Uuid& u) {
  const std::string h = hex_lower(u);
  // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
  return h.substr(0, 8) + '-' + h.substr(8, 4) + '-' + h.substr(12, 4) + '-' + h.substr(16, 4) + '-' + h.substr(20);
}

std::string random_hex_token(size_t bytes) {
  std::vector<uint8_t> b(bytes);
  if (!fill_random(b)) throw std::runtime_error("no random bytes from the system");
  return hex_lower(b);
}

}  // namespace orv
