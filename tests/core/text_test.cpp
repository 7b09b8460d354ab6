// The Unicode text helpers: trimming by the White_Space property and full, locale-free case
// mapping.
#include "core/text.h"

#include <gtest/gtest.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

namespace orv {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a b  ", "a b"},
      {"\t\n\r\v\fx\n", "x"},
      {"\u00a0Dinar\u00a0", "Dinar"},            // no-break space
      {"\u3000\u2003\u2028TVA\u0085\u1680", "TVA"},  // ideographic, em space, line separator, NEL, ogham
      {"\u200bx\u200b", "\u200bx\u200b"},        // zero-width space is not White_Space
      {"\ufeffx", "\ufeffx"},                    // neither is a byte-order mark
      {"é\u00a0è", "é\u00a0è"},                  // inner white space stays
      {"\xff  ", "\xff"},                        // a stray byte ends the trimming, never crashes
      {"  \xe2\x80", "\xe2\x80"},                // so does a truncated sequence
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::trim(c.in), c.out) << c.in;
    EXPECT_EQ(text::is_blank(c.in), c.out.empty()) << c.in;
  }
}

TEST(Text, CaseMappingIsFullAndIgnoresTheLocale) {
  struct Case {
    std::string in;
    std::string upper;
    std::string lower;
  };
  const Case cases[] = {
      {"", "", ""},
      {"eur", "EUR", "eur"},
      {"ßa", "SSA", "ßa"},                        // one letter becomes two
      {"ﬁn", "FIN", "ﬁn"},                        // ligature
      {"ŉ", "ʼN", "ŉ"},
      {"İi", "İI", "i̇i"},                        // U+0130 lowers to i + combining dot; i uppers to I, not İ
      {"ΟΔΟΣ", "ΟΔΟΣ", "οδος"},                   // final sigma
      {"Éléphant", "ÉLÉPHANT", "éléphant"},
      {"Ǆ", "Ǆ", "ǆ"},
      {"محمد 12", "محمد 12", "محمد 12"},          // no case: unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::to_upper(c.in), c.upper) << c.in;
    EXPECT_EQ(text::to_lower(c.in), c.lower) << c.in;
  }
  // Results longer than any first guess at the buffer size.
  std::string sharp;
  for (int i = 0; i < 1000; ++i) sharp += "ß";
  EXPECT_EQ(text::to_upper(sharp), std::string(2000, 'S'));
}

// Texts that differ only by letter case fold to one form, whatever the script.
TEST(Text, CaseFoldingMakesCaseVariantsEqual) {
  const std::vector<std::vector<std::string>> classes = {
      {"Échappement", "ÉCHAPPEMENT", "échappement"},
      {"Électricité", "ÉLECTRICITÉ", "électricité"},
      {"Straße", "STRASSE", "strasse"},
      {"ΟΔΟΣ", "οδος", "οδοσ"},  // final and medial sigma alike
      {"FREINAGE", "freinage", "Freinage"},
  };
  for (const auto& variants : classes) {
    for (const std::string& v : variants) EXPECT_EQ(text::fold_case(v), text::fold_case(variants[0])) << v;
  }
  EXPECT_EQ(text::fold_case("Échappement"), "échappement");
  EXPECT_EQ(text::fold_case("FREINAGE-2"), "freinage-2");
  EXPECT_EQ(text::fold_case("محمد"), "محمد");
  EXPECT_NE(text::fold_case("Echappement"), text::fold_case("Échappement"));  // accents are not case
}

// Every code point, alone and between ASCII letters of both cases, folds as ICU's full case
// folding does; so do bytes that are not UTF-8.
TEST(Text, CaseFoldingIsIcusForEveryCodePoint) {
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  ASSERT_FALSE(U_FAILURE(status));
  auto icu = [&](const std::string& s) {
    std::string out(s.size() * 3 + 8, '\0');
    UErrorCode st = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8FoldCase(map, out.data(), static_cast<int32_t>(out.size()), s.data(),
                                            static_cast<int32_t>(s.size()), &st);
    out.resize(U_FAILURE(st) ? 0 : static_cast<size_t>(n));
    return out;
  };
  int differences = 0;
  for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    char bytes[4];
    int32_t len = 0;
    U8_APPEND_UNSAFE(bytes, len, c);
    const std::string one(bytes, static_cast<size_t>(len));
    for (const std::string& text : {one, "Ab" + one + "Zé"}) {
      if (text::fold_case(text) != icu(text) && ++differences <= 5) ADD_FAILURE() << "U+" << std::hex << c;
    }
  }
  EXPECT_EQ(differences, 0);
  for (const std::string& bad : {std::string("Ab\xC3"), std::string("\xFF\xFEZ"), std::string("A\xE2\x80")})
    EXPECT_EQ(text::fold_case(bad), icu(bad));
  ucasemap_close(map);
}

}  // namespace
}  // namespace orv
