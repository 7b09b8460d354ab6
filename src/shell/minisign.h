// Checking update packages against the minisign public key compiled into the program.
//
// Public-key file: an untrusted comment line, then Base64 of "Ed" ‖ key id (8 bytes) ‖ Ed25519
// public key (32 bytes). Signature file: an untrusted comment line; Base64 of the algorithm ("Ed":
// the signature covers the file itself, "ED": it covers the file's BLAKE2b-512 digest) ‖ key id ‖
// signature (64 bytes); a "trusted comment: " line; Base64 of the global signature, which covers
// the signature bytes followed by the trusted comment text. Both signatures must hold, and the key
// ids must match, before a file is accepted.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace orv::shell::minisign {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Strict Base64 (standard alphabet, padding required, surrounding blanks ignored).
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// The key file's text, or that text in Base64 as the build setting holds it.
Result<PublicKey> parse_public_key(std::string_view text_or_base64);
// The signature file's text, or that text in Base64 as an update feed carries it.
Result<Signature> parse_signature(std::string_view text_or_base64);

// Success only when `data` carries a valid signature of `key`; the reason otherwise.
Result<void> verify(const PublicKey& key, const Signature& sig, std::string_view data);

}  // namespace orv::shell::minisign
