#include "common/base64.h"

#include <gtest/gtest.h>

namespace quarvane::common {
namespace {

struct Case {
  const char* plain;
  const char* standard;
};

// RFC 4648 section 10 test vectors.
constexpr Case kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, Rfc4648Vectors) {
  for (const auto& c : kVectors) {
    EXPECT_EQ(base64_encode(std::string_view(c.plain)), c.standard) << c.plain;
    auto decoded = base64_decode(c.standard);
    ASSERT_TRUE(decoded) << c.standard;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
  }
}

TEST(Base64Test, UrlSafeAlphabetWithoutPadding) {
  std::vector<std::uint8_t> bytes{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::kUrlSafe, false), "-_-_");
  EXPECT_EQ(base64_decode("-_-_", Base64Alphabet::kUrlSafe), bytes);
  EXPECT_FALSE(base64_decode("-_-_", Base64Alphabet::kStandard));
  EXPECT_EQ(base64_decode("Zg", Base64Alphabet::kUrlSafe), (std::vector<std::uint8_t>{'f'}));
}

TEST(Base64Test, RejectsImpossibleLengthsAndCharacters) {
  EXPECT_FALSE(base64_decode("Z"));
  EXPECT_FALSE(base64_decode("Zm9v!"));
}

}  // namespace
}  // namespace quarvane::common
