// The identifiers made from random bytes: their shapes, version and variant bits.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "core/ids.h"

namespace orv {
namespace {

// Fifty rounds check the bits and the text together. The high half of byte 6 is 4, and the top two
// bits of byte 8 are 10, which is why the fourth group can only start with 8, 9, a or b.
TEST(Ids, UuidsCarryVersionFourAndTheirTwoTextForms) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    auto u = random_uuid();
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ((*u)[6] >> 4, 4);
    EXPECT_EQ((*u)[8] & 0xc0, 0x80);
    const std::string text = uuid_text(*u);
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << text;
    std::string without_hyphens = text;
    std::erase(without_hyphens, '-');
    EXPECT_EQ(uuid_hex(*u), without_hyphens);
    seen.insert(text);
  }
  // A repeated value would leave the set smaller than the number of rounds.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Ids, HexIsTwoLowerCaseDigitsPerByte) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  // 0x00 and 0x0f keep their leading zeros.
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(random_hex_token().size(), 32u);
  EXPECT_NE(random_hex_token(), random_hex_token());
}

}  // namespace
}  // namespace orv
