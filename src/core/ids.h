// Random bytes and the identifiers made from them: tokens, version-4 UUIDs, hex texts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace orv {

// Fills `out` from the operating system's cryptographic random source; false when it cannot.
bool fill_random(std::span<uint8_t> out);

// Two lower-case hexadecimal digits per byte.
std::string hex_lower(std::span<const uint8_t> bytes);

using Uuid = std::array<uint8_t, 16>;

// A random version-4 UUID (RFC 4122 variant); nothing when the system has no random bytes.
std::optional<Uuid> random_uuid();

// "0f3c…" (32 digits) and "0f3c…-…-…-…-…" (36 characters), lower case.
std::string uuid_hex(const Uuid& u);
std::string uuid_text(const Uuid& u);

// A random secret of `bytes` bytes in hex; throws when the system has no random bytes (used only
// at start-up, where running without one is not an option).
std::string random_hex_token(size_t bytes = 16);

}  // namespace orv
