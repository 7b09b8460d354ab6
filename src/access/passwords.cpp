/*
 * Turns passwords into storable Argon2id strings and checks a typed password against a stored
 * text. verify_password picks the path by the shape of that text: an "$argon2" prefix leads
 * through parse_phc to a recomputation with the parameters found there, 64 hexadecimal digits are
 * compared with a plain SHA-256 digest, and other shapes are no match. hash_password takes its
 * costs from the constants below, while a check takes them from the stored string, so changing the
 * constants leaves existing hashes checkable. The functions share no state between calls.
 */
#include "core/ids.h"
#include "access/passwords.h"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace orv {
namespace {

// The costs of every new hash.
constexpr uint32_t kMemoryKib = 19456;
constexpr uint32_t kIterations = 2;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kOutputBytes = 32;

// What a stored PHC string may name; outside these bounds it is no hash of ours to check.
constexpr size_t kMinOutputBytes = 10;
// Also the size of the buffer in verify_phc, so parse_phc has to refuse a longer output before the
// library writes there.
constexpr size_t kMaxOutputBytes = 64;

// The parts of a stored string after parsing. The zero costs are placeholders: parse_phc returns
// no value unless m, t and p were all given.
struct PhcHash {
  argon2_type type = Argon2_id;
  uint32_t version = ARGON2_VERSION_13;
  uint32_t memory_kib = 0;
  uint32_t iterations = 0;
  uint32_t lanes = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> output;
};

// Empty parts are kept, so "a$$b" gives three parts and an empty text gives one, which lets
// parse_phc count fields exactly. The parts are views into the argument and must not outlive its
// text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// A PHC decimal: digits only, no sign, no leading zero, within 32 bits.
std::optional<uint32_t> parse_decimal(std::string_view s) {
  // Ten digits are enough for any 32-bit value and keep the sum far inside 64 bits, so 4294967296
  // is computed exactly and refused by the range check below instead of wrapping to 0.
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(v);
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The PHC format's Base64: standard alphabet, no padding, and unused trailing bits zero, so that
// one byte string has exactly one spelling.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view s) {
  // Four characters carry three bytes; a single one left over would hold 6 bits, too few for a
  // byte.
  if (s.size() % 4 == 1) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(s.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // Bits already written out stay in the accumulator and are shifted off the top; only the
    // lowest `bits` of them still count.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // "QQ" gives 16 and 16, so the accumulator is 1040: the byte 65 comes out and the 4 bits left
  // are zero. "QR" gives 1041, the same byte with a leftover 1, and is refused.
  if ((acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

std::optional<argon2_type> variant_named(std::string_view id) {
  if (id == "argon2id") return Argon2_id;
  if (id == "argon2i") return Argon2_i;
  if (id == "argon2d") return Argon2_d;
  return std::nullopt;
}

// "$<variant>[$v=<version>]$m=<kib>,t=<iterations>,p=<lanes>$<salt>$<output>". The parameters may
// come in any order but each exactly once. A string without a version is version 19, as the PHC
// rules for Argon2 say (the reference library would read it as 16).
std::optional<PhcHash> parse_phc(std::string_view stored) {
  if (stored.empty() || stored[0] != '$') return std::nullopt;
  std::vector<std::string_view> fields = split(stored.substr(1), '$');
  // The leading "$" is already cut off, so four fields mean no version and five mean one.
  if (fields.size() != 4 && fields.size() != 5) return std::nullopt;

  PhcHash h;
  auto type = variant_named(fields[0]);
  if (!type) return std::nullopt;
  h.type = *type;

  size_t next = 1;
  if (fields.size() == 5) {
    if (!fields[1].starts_with("v=")) return std::nullopt;
    auto version = parse_decimal(fields[1].substr(2));
    if (!version || (*version != ARGON2_VERSION_10 && *version != ARGON2_VERSION_13)) return std::nullopt;
    h.version = *version;
    next = 2;
  }

  bool seen_m = false, seen_t = false, seen_p = false;
  for (std::string_view param : split(fields[next], ',')) {
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = param.substr(0, eq);
    auto value = parse_decimal(param.substr(eq + 1));
    if (!value) return std::nullopt;
    // An unknown name leaves the pointer null, and a flag already set marks a repeated parameter;
    // both refuse the string.
    bool* seen = name == "m" ? &seen_m : name == "t" ? &seen_t : name == "p" ? &seen_p : nullptr;
    if (seen == nullptr || *seen) return std::nullopt;
    *seen = true;
    (name == "m" ? h.memory_kib : name == "t" ? h.iterations : h.lanes) = *value;
  }
  if (!seen_m || !seen_t || !seen_p) return std::nullopt;

  auto salt = decode_base64(fields[next + 1]);
  auto output = decode_base64(fields[next + 2]);
  if (!salt || !output) return std::nullopt;
  if (output->size() < kMinOutputBytes || output->size() > kMaxOutputBytes) return std::nullopt;
  h.salt = std::move(*salt);
  h.output = std::move(*output);
  return h;
}

PasswordCheck verify_phc(std::string_view password, std::string_view stored) {
  auto h = parse_phc(stored);
  if (!h) return PasswordCheck::no_match;
  std::array<uint8_t, kMaxOutputBytes> computed{};
  // The library checks the costs, lengths and lanes itself; whatever it refuses is no match.
  const int rc = argon2_hash(h->iterations, h->memory_kib, h->lanes, password.data(), password.size(),
                             h->salt.data(), h->salt.size(), computed.data(), h->output.size(), nullptr, 0, h->type,
                             h->version);
  if (rc != ARGON2_OK) return PasswordCheck::no_match;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so the duration does not tell how
  // much of the hash matched.
  return CRYPTO_memcmp(computed.data(), h->output.data(), h->output.size()) == 0 ? PasswordCheck::argon2
                                                                                 : PasswordCheck::no_match;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // A failed digest gives an empty text; verify_password tests the length before it compares 64
  // characters.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  return hex_lower(std::span<const uint8_t>(digest.data(), length));
}

Result<std::string> hash_password(std::string_view password) {
  std::array<uint8_t, kSaltBytes> salt{};
  if (!fill_random(salt)) return fail("Hachage Argon2id impossible : source aléatoire du système indisponible");
  std::string encoded(argon2_encodedlen(kIterations, kMemoryKib, kLanes, kSaltBytes, kOutputBytes, Argon2_id), '\0');
  const int rc = argon2id_hash_encoded(kIterations, kMemoryKib, kLanes, password.data(), password.size(), salt.data(),
                                       salt.size(), kOutputBytes, encoded.data(), encoded.size());
  if (rc != ARGON2_OK) return fail_fmt("Hachage Argon2id impossible : {}", argon2_error_message(rc));
  // The encoded length includes the library's terminating NUL, which must not become part of the
  // stored string.
  if (size_t end = encoded.find('\0'); end != std::string::npos) encoded.resize(end);
  return encoded;
}

PasswordCheck verify_password(std::string_view password, std::string_view stored) {
  if (stored.size() < 7) return PasswordCheck::no_match;
  // The prefix alone settles the path: a malformed Argon2 string ends as no match and is not tried
  // as a SHA-256 digest.
  if (stored.starts_with("$argon2")) return verify_phc(password, stored);
  if (stored.size() != 64) return PasswordCheck::no_match;
  // sha256_hex writes lower case, so the stored digits are folded first and a digest saved in
  // upper case still matches.
  std::string stored_lower(64, '\0');
  for (size_t i = 0; i < 64; ++i) {
    if (!is_hex_digit(stored[i])) return PasswordCheck::no_match;
    stored_lower[i] = ascii_lower(stored[i]);
  }
  const std::string computed = sha256_hex(password);
  if (computed.size() != 64) return PasswordCheck::no_match;
  return CRYPTO_memcmp(computed.data(), stored_lower.data(), 64) == 0 ? PasswordCheck::legacy_sha256
                                                                      : PasswordCheck::no_match;
}

}  // namespace orv
