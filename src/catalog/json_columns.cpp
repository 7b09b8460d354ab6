#include "catalog/json_columns.h"

#include "db/connection.h"

namespace orv {

size_t invalid_utf8_at(std::string_view s) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Second-byte bounds exclude overlong forms, surrogates and code points above U+10FFFF.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return i;
    }
    if (i + len > s.size()) return i;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return i;
    for (size_t k = 2; k < len; ++k)
      if ((byte(i + k) & 0xC0) != 0x80) return i;
    i += len;
  }
  return std::string_view::npos;
}

std::string json_column_text(const db::Row& row, int index, std::string_view fallback) {
  auto text = row.get<std::string>(index);
  if (!text || invalid_utf8_at(*text) != std::string_view::npos) return std::string(fallback);
  return std::move(*text);
}

Json read_sorted_json(std::string_view text, const Json& fallback) {
  // The library would skip a byte-order mark and stop at a NUL; neither belongs to a document.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return fallback;
  // The library's map-backed objects sort their keys and keep a repeated key's last value.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return fallback;
  return Json(parsed);
}

}  // namespace orv
