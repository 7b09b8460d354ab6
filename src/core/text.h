// Unicode text helpers (ICU). Inputs and results are UTF-8. Where a form or a code must ignore
// blanks or letter case, it goes through these rather than ASCII-only routines, so that a
// non-breaking space or an "ß" is handled as the user would expect.
#pragma once

#include <string>
#include <string_view>

namespace orv::text {

// Without the leading and trailing characters that Unicode marks White_Space (spaces of every
// width, tabs, line breaks, U+0085, U+3000…). Inner white space stays. The result is a view into
// `s`, so `s` must outlive it.
std::string_view trim(std::string_view s);

// True when `s` holds nothing but White_Space characters (the empty text included).
bool is_blank(std::string_view s);

// Full Unicode case mapping, independent of the user's locale: one character may become several
// ("ß" → "SS", "ŉ" → "ʼN"), so the result's length may differ from the input's.
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

// Full Unicode case folding (the default rules, not the Turkic ones): the form under which texts
// that differ only by letter case are equal, "Échappement" and "ÉCHAPPEMENT" as well as "Straße"
// and "STRASSE". For comparing, not for showing.
std::string fold_case(std::string_view s);
// fold_case written into `out` (cleared first), which keeps its room from one call to the next.
void fold_case_into(std::string_view s, std::string& out);

}  // namespace orv::text
