#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <memory>
#include <vector>

namespace orv::text {
namespace {

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

// The root locale: no Turkish dotless i or Lithuanian rules creeping in from the environment.
UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> m(ucasemap_open("", 0, &status));
    if (U_FAILURE(status)) m.reset();
    return m;
  }();
  return map.get();
}

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view s, Mapper mapper) {
  UCaseMap* map = root_case_map();
  if (map == nullptr || s.empty()) return std::string(s);
  std::string out(s.size() + s.size() / 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = mapper(map, out.data(), static_cast<int32_t>(out.size()), s.data(), static_cast<int32_t>(s.size()),
                       &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(s);
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return std::string(s);
}

// The folding of a code point of the basic plane when it is one code point (the code point itself
// included), or -1 when it is several (ß into ss) or the code point lies beyond the basic plane;
// learnt from ICU the first time it is met (case folding takes no context, so a code point folds
// alike alone and within a text).
UChar32 single_folding(UChar32 c) {
  constexpr UChar32 kUnknown = -2;
  thread_local std::vector<UChar32> known(0x10000, kUnknown);
  if (c < 0 || c >= 0x10000) return -1;
  UChar32& folding = known[static_cast<size_t>(c)];
  if (folding == kUnknown) {
    char one[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(one, len, c);
    const std::string folded = map_case(std::string_view(one, static_cast<size_t>(len)), ucasemap_utf8FoldCase);
    const auto* p = reinterpret_cast<const uint8_t*>(folded.data());
    const int32_t n = static_cast<int32_t>(folded.size());
    int32_t at = 0;
    UChar32 first = -1;
    if (n > 0) U8_NEXT(p, at, n, first);
    folding = at == n && first >= 0 ? first : -1;
  }
  return folding;
}

}  // namespace

std::string_view trim(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  int32_t begin = 0;
  while (begin < n) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(p, next, n, c);
    if (!is_white_space(c)) break;
    begin = next;
  }
  int32_t end = n;
  while (end > begin) {
    int32_t prev = end;
    UChar32 c;
    U8_PREV(p, begin, prev, c);
    if (!is_white_space(c)) break;
    end = prev;
  }
  return s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string to_upper(std::string_view s) { return map_case(s, ucasemap_utf8ToUpper); }

std::string to_lower(std::string_view s) { return map_case(s, ucasemap_utf8ToLower); }

// Most names are ASCII with a few letters beyond it (é, É, –, Arabic): those are folded here, code
// point by code point, and only a text holding a code point that folds into several (ß, ǰ…), one
// beyond the basic plane, or bytes that are not UTF-8 goes through ICU. The result is ICU's either
// way.
void fold_case_into(std::string_view s, std::string& out) {
  out.clear();
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t n = static_cast<int32_t>(s.size());
  for (int32_t at = 0; at < n;) {
    const uint8_t byte = p[at];
    if (byte < 0x80) {
      out.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + ('a' - 'A')) : static_cast<char>(byte));
      ++at;
      continue;
    }
    const int32_t start = at;
    UChar32 c;
    U8_NEXT(p, at, n, c);
    const UChar32 folded = single_folding(c);
    if (folded < 0) {
      out = map_case(s, ucasemap_utf8FoldCase);
      return;
    }
    if (folded == c) {
      out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
    } else {
      char bytes[4];
      int32_t len = 0;
      U8_APPEND_UNSAFE(bytes, len, folded);
      out.append(bytes, static_cast<size_t>(len));
    }
  }
}

std::string fold_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  fold_case_into(s, out);
  return out;
}


}  // namespace orv::text
