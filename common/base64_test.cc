/*
 * Checks encoding and decoding against known vectors, then the choices a caller can make:
 * alphabet, padding on output and padding rule on input. Refused texts matter as much as accepted
 * ones, since the decoder should take only one spelling of the data bits for given bytes.
 */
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
  // Each vector is run both ways, so a table error that encoder and decoder shared would still
  // show against the fixed text.
  for (const auto& c : kVectors) {
    EXPECT_EQ(base64_encode(std::string_view(c.plain)), c.standard) << c.plain;
    auto decoded = base64_decode(c.standard);
    ASSERT_TRUE(decoded) << c.standard;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain);
  }
}

TEST(Base64Test, UrlSafeAlphabetWithoutPadding) {
  // These 24 bits split into 62, 63, 62, 63, the only values where the alphabets differ, so each
  // output character tells them apart.
  std::vector<std::uint8_t> bytes{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64_encode(bytes), "+/+/");
  EXPECT_EQ(base64_encode(bytes, Base64Alphabet::kUrlSafe, false), "-_-_");
  EXPECT_EQ(base64_decode("-_-_", Base64Alphabet::kUrlSafe), bytes);
  EXPECT_FALSE(base64_decode("-_-_", Base64Alphabet::kStandard));
  // The default rule is kOptional, so missing padding is accepted here.
  EXPECT_EQ(base64_decode("Zg", Base64Alphabet::kUrlSafe), (std::vector<std::uint8_t>{'f'}));
}

// Texts of one and five characters both leave a single character after the whole groups, and its
// six bits cannot make a byte.
TEST(Base64Test, RejectsImpossibleLengthsAndCharacters) {
  EXPECT_FALSE(base64_decode("Z"));
  EXPECT_FALSE(base64_decode("Zm9v!"));
}

TEST(Base64Test, Padding) {
  struct PaddingCase {
    const char* text;
    Base64Padding padding;
    const char* plain;  // nullptr: refused
  };
  // kOptional takes even three "=", and kNone refuses the first one. Under kExact, "Zg", "Zg=",
  // "Zm8==" and "Zm9vYg=" fail because their length is no multiple of four; "Zm9v====" passes that
  // check but still has "=" left after two are stripped.
  const PaddingCase cases[] = {
      {"Zg==", Base64Padding::kOptional, "f"},     {"Zg", Base64Padding::kOptional, "f"},
      {"Zg===", Base64Padding::kOptional, "f"},    {"Zg", Base64Padding::kNone, "f"},
      {"Zg==", Base64Padding::kNone, nullptr},     {"Zg==", Base64Padding::kExact, "f"},
      {"Zm8=", Base64Padding::kExact, "fo"},       {"Zm9v", Base64Padding::kExact, "foo"},
      {"Zg", Base64Padding::kExact, nullptr},      {"Zg=", Base64Padding::kExact, nullptr},
      {"Zm8==", Base64Padding::kExact, nullptr},   {"Zm9v====", Base64Padding::kExact, nullptr},
      {"Zm9vYg=", Base64Padding::kExact, nullptr}, {"", Base64Padding::kExact, ""},
  };
  for (const PaddingCase& c : cases) {
    auto decoded = base64_decode(c.text, Base64Alphabet::kStandard, c.padding);
    // An assertion, not an expectation, because a wrongly refused text would be dereferenced
    // below.
    ASSERT_EQ(decoded.has_value(), c.plain != nullptr) << c.text;
    if (c.plain != nullptr) {
      EXPECT_EQ(std::string(decoded->begin(), decoded->end()), c.plain) << c.text;
    }
  }
}

// "Zh" and "Zm9=" carry bits past the last byte: no encoder writes them.
TEST(Base64Test, RejectsBitsPastTheLastByte) {
  // The reason for refusal varies with the rule: kNone already stops at the "=", and kExact
  // refuses the bare "Zh" for its length. The leftover bits decide in the other cases, such as
  // "Zm9=", where '9' is 61 and its low two bits are 01.
  for (Base64Padding padding :
       {Base64Padding::kOptional, Base64Padding::kNone, Base64Padding::kExact}) {
    EXPECT_FALSE(base64_decode("Zh==", Base64Alphabet::kStandard, padding));
    EXPECT_FALSE(base64_decode("Zh", Base64Alphabet::kUrlSafe, padding));
    EXPECT_FALSE(base64_decode("Zm9=", Base64Alphabet::kStandard, padding));
  }
}

}  // namespace
}  // namespace quarvane::common
