/*
 * Builds small tokens by hand and checks the seconds left, or their absence, against a fixed clock
 * passed in, so results do not depend on when the tests run.
 */
#include "desktop/api/token_expiry.h"

#include <gtest/gtest.h>

#include "common/base64.h"
#include "records/token_claims.h"

namespace quarvane::desktop {
namespace {

using std::chrono::system_clock;

// The header and signature are plain filler, which works because reading the claims checks
// neither.
std::string token_with(std::string_view payload, common::Base64Alphabet alphabet, bool pad) {
  return "h." + common::base64_encode(payload, alphabet, pad) + ".sig";
}

TEST(TokenExpiryTest, ReadsExpFromEitherBase64Form) {
  const system_clock::time_point now = system_clock::from_time_t(1'999'999'000);
  const std::string payload = R"({"exp": 2000000000})";
  EXPECT_EQ(token_expiry(token_with(payload, common::Base64Alphabet::kUrlSafe, false), now), 1000);
  EXPECT_EQ(token_expiry(token_with(payload, common::Base64Alphabet::kStandard, true), now), 1000);
  EXPECT_EQ(token_expiry(
                token_with(R"({"exp":1999998990})", common::Base64Alphabet::kUrlSafe, false), now),
            -10);
  // Padding on the URL-safe form is accepted only when the text is also
  // valid standard base64.
  std::string plain_padded =
      token_with(R"({"exp":2000000055 })", common::Base64Alphabet::kUrlSafe, true);
  // The space before the closing brace makes the payload 19 bytes, one over a multiple of three,
  // so the encoder has to pad it; without this the case would test nothing.
  ASSERT_NE(plain_padded.find('='), std::string::npos);
  EXPECT_EQ(token_expiry(plain_padded, now), 1055);
  std::string url_padded =
      token_with(R"({"exp":2000000000,"n":"?>?"})", common::Base64Alphabet::kUrlSafe, true);
  ASSERT_NE(url_padded.find('='), std::string::npos);
  // The final ? of a three-byte group encodes as an underscore, which standard base64 lacks, so
  // this padded text fits neither accepted form.
  ASSERT_NE(url_padded.find_first_of("-_"), std::string::npos);
  EXPECT_FALSE(token_expiry(url_padded, now));
}

TEST(TokenExpiryTest, FaultsGiveNothing) {
  // At the epoch the seconds left equal exp itself, which is why the last check expects 5.
  const system_clock::time_point now = system_clock::from_time_t(0);
  auto url = [](std::string_view payload) {
    return common::base64_encode(payload, common::Base64Alphabet::kUrlSafe, false);
  };
  // The first two rows have too few and too many parts; the others have three, with a bad exp,
  // payload or encoding.
  const std::string cases[] = {
      "a." + url(R"({"exp":1})"),
      "a." + url(R"({"exp":1})") + ".b.c",
      "a." + url(R"({"exp":"1"})") + ".b",
      "a." + url(R"({"exp":1.5e9})") + ".b",
      "a." + url(R"({"exp":9223372036854775808})") + ".b",
      "a." + url("[1]") + ".b",
      "a." + url("not json") + ".b",
      "a.!!!.b",
  };
  for (const std::string& token : cases)
    EXPECT_FALSE(token_expiry(token, now)) << token;
  // Shows that the [1] row decodes well and is refused for having no exp.
  EXPECT_TRUE(records::decode_jwt_claims("a." + url("[1]") + ".b")->is_array());
  EXPECT_EQ(token_expiry("garbage." + url(R"({"exp":5})") + ".garbage", now), 5);
}

}  // namespace
}  // namespace quarvane::desktop
