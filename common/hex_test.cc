/*
 * Checks hex output, the separated form and the refusal of malformed input.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

namespace quarvane::common {
namespace {

// Covering all 256 values exercises every digit in both the high and the low position.
TEST(HexTest, RoundTripsEveryByteValue) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i)
    all[i] = static_cast<std::uint8_t>(i);
  std::string hex = to_hex(all);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "feff");
  EXPECT_EQ(from_hex(hex), all);
}

TEST(HexTest, JoinedFormForFingerprints) {
  std::vector<std::uint8_t> bytes{0xAB, 0x01, 0xFF};
  EXPECT_EQ(to_hex_joined(bytes, ':'), "ab:01:ff");
  EXPECT_EQ(to_hex_joined({}, ':'), "");
}

TEST(HexTest, RejectsMalformedText) {
  // "a" and "abc" fail for their odd length, "0g" and "zz" for their digits.
  for (const char* bad : {"a", "0g", "zz", "abc"}) {
    EXPECT_FALSE(from_hex(bad).has_value()) << bad;
  }
  // Uppercase is read, though to_hex writes lowercase.
  EXPECT_EQ(from_hex("ABcd"), (std::vector<std::uint8_t>{0xAB, 0xCD}));
}

}  // namespace
}  // namespace quarvane::common
