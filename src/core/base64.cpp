#include "core/base64.h"

#include <array>
#include <cstdint>

namespace orv::base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kInvalid = 0xff;
constexpr char kPad = '=';

constexpr std::array<uint8_t, 256> kTable = [] {
  std::array<uint8_t, 256> t{};
  t.fill(kInvalid);
  for (size_t i = 0; i < kAlphabet.size(); ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}();

std::string invalid_symbol(size_t offset, uint8_t byte) {
  return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::string encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : kPad);
    out.push_back(i + 2 < bytes.size() ? kAlphabet[v & 63] : kPad);
  }
  return out;
}

// Every quad but the last is plain symbols; the last one (or the 1 to 3 symbols left over) may
// hold padding and is checked on its own, so the causes are reported in the order a reader meets
// them: a bad symbol first, then a length that cannot be, then padding, then stray bits.
Result<std::string> decode(std::string_view text) {
  const size_t n = text.size();
  const size_t rem = n % 4;
  // A lone trailing symbol that is not Base64 at all (a stray newline) is named as such.
  if (rem == 1) {
    uint8_t last = static_cast<uint8_t>(text[n - 1]);
    if (last != kPad && kTable[last] == kInvalid) return fail(invalid_symbol(n - 1, last));
  }
  size_t body = n - rem;
  if (rem == 0 && body >= 4) body -= 4;

  std::string out;
  out.reserve(n / 4 * 3 + 3);
  for (size_t i = 0; i < body; i += 4) {
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      uint8_t c = static_cast<uint8_t>(text[i + j]);
      uint8_t m = kTable[c];
      if (m == kInvalid) return fail(invalid_symbol(i + j, c));
      v = (v << 6) | m;
    }
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  }

  std::array<uint8_t, 4> morsels{};
  size_t count = 0;
  size_t pads = 0;
  size_t first_pad = 0;
  uint8_t last_symbol = 0;
  for (size_t k = 0; body + k < n; ++k) {
    uint8_t c = static_cast<uint8_t>(text[body + k]);
    if (c == kPad) {
      if (k < 2) return fail(invalid_symbol(body + k, c));
      if (pads == 0) first_pad = k;
      ++pads;
      continue;
    }
    if (pads > 0) return fail(invalid_symbol(body + first_pad, static_cast<uint8_t>(kPad)));
    uint8_t m = kTable[c];
    if (m == kInvalid) return fail(invalid_symbol(body + k, c));
    last_symbol = c;
    morsels[count++] = m;
  }
  if (n > 0 && count < 2) return fail(fmt::format("Invalid input length: {}", body + count));
  if ((pads + count) % 4 != 0) return fail("Invalid padding");
  if (count == 0) return out;

  const size_t bytes = count * 6 / 8;
  uint32_t v = (uint32_t{morsels[0]} << 26) | (uint32_t{morsels[1]} << 20) | (uint32_t{morsels[2]} << 14) |
               (uint32_t{morsels[3]} << 8);
  const uint32_t unused = ~uint32_t{0} >> (bytes * 8);
  if ((v & unused) != 0) return fail(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + count - 1));
  for (size_t b = 0; b < bytes; ++b) out.push_back(static_cast<char>(v >> (24 - 8 * b)));
  return out;
}

}  // namespace orv::base64
