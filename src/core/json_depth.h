// How deep a JSON text may nest. Every reader of outside text stops past this depth: the copies,
// comparisons and writers that walk a value recurse once per level.
#pragma once

#include <cstddef>
#include <string_view>

namespace orv {

inline constexpr size_t kJsonNestingLimit = 512;

// Whether no array or object of the text opens deeper than kJsonNestingLimit (brackets inside
// strings do not count). Says nothing else about the text being JSON.
bool json_nesting_within_limit(std::string_view text);

}  // namespace orv
