/*
 * Checks the fingerprint's text form against the well-known SHA-256 digest of "abc", and that
 * comparison refuses a changed case, separator or length.
 */
#include "user_config/fingerprint.h"

#include <gtest/gtest.h>

#include <cctype>
#include <vector>

namespace quarvane::user_config {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(FingerprintTest, LowercaseHexPairsJoinedByColons) {
  const std::string fingerprint = certificate_fingerprint(bytes("abc"));
  // 32 pairs take 64 characters, and the 31 colons between them make 95.
  EXPECT_EQ(fingerprint.size(), 95u);
  EXPECT_EQ(fingerprint.substr(0, 12), "ba:78:16:bf:");
}

TEST(FingerprintTest, ComparisonIsExact) {
  const std::string pin = certificate_fingerprint(bytes("abc"));
  std::string upper = pin;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string dashes = pin;
  for (char& c : dashes)
    c = c == ':' ? '-' : c;
  EXPECT_TRUE(fingerprints_equal(pin, pin));
  EXPECT_FALSE(fingerprints_equal(pin, upper));
  EXPECT_FALSE(fingerprints_equal(pin, dashes));
  // Without its first character the text has 94 characters against 95, so the length check alone
  // refuses it.
  EXPECT_FALSE(fingerprints_equal(pin, pin.substr(1)));
}

}  // namespace
}  // namespace quarvane::user_config
