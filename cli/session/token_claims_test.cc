/*
 * Feeds user_from_token hand-made tokens and checks which user, if any, comes out. token_with
 * wraps a JSON text as the middle part of a three-part token; the table covers the claim rules and
 * broken shapes, and the last test covers payload encodings that must be refused although their
 * claims are good.
 */
#include "cli/session/token_claims.h"

#include <gtest/gtest.h>

#include "common/base64.h"

namespace quarvane::cli {
namespace {

// The first and last parts are the same whatever the claims are, so these tests hold only while
// reading claims involves no check of the signature.
std::string token_with(const std::string& claims,
                       common::Base64Alphabet alphabet = common::Base64Alphabet::kUrlSafe,
                       bool pad = false) {
  return "eyJhbGciOiJIUzI1NiJ9." + common::base64_encode(claims, alphabet, pad) + ".c2ln";
}

TEST(UserFromTokenTest, Table) {
  struct Case {
    std::string token;
    std::optional<SessionUser> user;
  };
  // A text id wins over a number under either key: sub 42 with user_id "u-9" gives "u-9", while
  // sub "abc" with user_id 7 gives "abc". Fractions and 18446744073709551615, which is beyond a
  // signed 64-bit integer, name no one. A missing or non-text role becomes "user".
  const Case cases[] = {
      {token_with(R"({"sub":42,"username":"alice"})"),
       SessionUser{"42", "alice", std::nullopt, "user"}},
      {token_with(R"({"sub":42,"user_id":"u-9","username":"a"})"),
       SessionUser{"u-9", "a", std::nullopt, "user"}},
      {token_with(R"({"sub":"abc","user_id":7,"username":"a","role":"admin","email":"a@x"})"),
       SessionUser{"abc", "a", "a@x", "admin"}},
      {token_with(R"({"user_id":-7,"username":"a","email":null,"role":3})"),
       SessionUser{"-7", "a", std::nullopt, "user"}},
      {token_with(R"({"sub":1.5,"username":"a"})"), std::nullopt},
      {token_with(R"({"sub":18446744073709551615,"username":"a"})"), std::nullopt},
      {token_with(R"({"sub":"1"})"), std::nullopt},
      {token_with(R"({"sub":"1","username":null})"), std::nullopt},
      {token_with(R"([1,2])"), std::nullopt},
      {token_with(R"({"sub":"1","username":"a"})", common::Base64Alphabet::kStandard, true),
       SessionUser{"1", "a", std::nullopt, "user"}},
      {"a.b", std::nullopt},
      {"a.b.c.d", std::nullopt},
      {"a.!!!.c", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(user_from_token(c.token), c.user) << c.token;
}

// Claims in a form no encoder writes are no claims: the same token must not
// name a user to one program and none to the other.
TEST(UserFromTokenTest, NonCanonicalPayloadNamesNoOne) {
  const std::string claims = R"({"sub":"1","username":"a"})";  // 26 bytes: 2 bits left over
  std::string token = token_with(claims);
  ASSERT_TRUE(user_from_token(token));
  std::string stray_bits = token;
  // 26 bytes are 208 bits, and 35 characters carry 210. Raising the last character before the
  // signature from '0' to '1' sets one of the two spare bits, so the data bits stay the same.
  stray_bits[stray_bits.size() - std::string_view(".c2ln").size() - 1] += 1;
  EXPECT_FALSE(user_from_token(stray_bits)) << stray_bits;
  // The claims need one '=' as padding, a form the table accepts; four more make five.
  const std::string overpadded =
      "h." + common::base64_encode(claims, common::Base64Alphabet::kStandard, true) + "====.s";
  EXPECT_FALSE(user_from_token(overpadded)) << overpadded;
}

}  // namespace
}  // namespace quarvane::cli
