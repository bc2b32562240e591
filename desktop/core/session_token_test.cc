/*
 * Checks how a token becomes a user and how tokens are kept per server. Tokens are built by
 * token_with around literal JSON claims and judged against one fixed instant, so the results do
 * not depend on the real clock. The storage tests use an in-memory credential store and read it
 * back directly, because store_token returns nothing to check.
 */
#include "desktop/core/session_token.h"

#include <gtest/gtest.h>

#include "common/base64.h"

namespace quarvane::desktop {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// Fixed so that `exp` can be placed to the second: 1700000001 has one second left and is accepted,
// 1700000000 has none and is refused.
const Clock::time_point kNow = Clock::time_point(seconds(1'700'000'000));

// A token whose claims are `claims` (the signature is never read).
std::string token_with(const std::string& claims) {
  // Unpadded base64url, six bits per character from the top. The single byte "a" (01100001) gives
  // 011000, which is "Y", then the two left over bits are padded to 010000, which is "Q".
  auto b64url = [](std::string_view text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char c : text) {
      // Bits already written are never cleared; the mask with 63 hides them and the unsigned shift
      // drops the oldest. At most 12 bits are pending at once.
      buffer = (buffer << 8) | c;
      bits += 8;
      while (bits >= 6) {
        bits -= 6;
        out += kAlphabet[(buffer >> bits) & 63];
      }
    }
    if (bits > 0)
      out += kAlphabet[(buffer << (6 - bits)) & 63];
    return out;
  };
  return b64url(R"({"alg":"HS256"})") + "." + b64url(claims) + ".sig";
}

TEST(UserFromTokenTest, ExpiryIsExactToTheSecond) {
  EXPECT_TRUE(user_from_token(token_with(R"({"sub":"1","username":"a","exp":1700000001})"), kNow));
  EXPECT_FALSE(user_from_token(token_with(R"({"sub":"1","username":"a","exp":1700000000})"), kNow));
  EXPECT_TRUE(user_from_token(token_with(R"({"sub":"1","username":"a"})"), kNow));
}

TEST(UserFromTokenTest, ClaimsBecomeTheUser) {
  struct Case {
    std::string claims;
    std::optional<std::string> id;  // nothing: no user
  };
  // A string id wins over an integer one, even when it is in `user_id` and `sub` holds 42. An
  // integer becomes its decimal text, 1.5 is no id at all, and a missing, null or numeric username
  // yields no user.
  const Case cases[] = {
      {R"({"sub":"abc","user_id":7,"username":"a"})", "abc"},
      {R"({"sub":42,"user_id":"u-9","username":"a"})", "u-9"},
      {R"({"sub":42,"username":"a"})", "42"},
      {R"({"sub":-7,"username":"a"})", "-7"},
      {R"({"sub":1.5,"username":"a"})", std::nullopt},
      {R"({"sub":"1"})", std::nullopt},
      {R"({"sub":"1","username":null})", std::nullopt},
      {R"({"sub":"1","username":5})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto user = user_from_token(token_with(c.claims), kNow);
    ASSERT_EQ(user.has_value(), c.id.has_value()) << c.claims;
    if (user) {
      EXPECT_EQ(user->id, *c.id) << c.claims;
    }
  }
  // Optional claims of the wrong type do not reject the token: each falls back to its default, and
  // the string "true" does not count as true.
  auto user = user_from_token(
      token_with(R"({"sub":"1","username":"a","email":null,"role":3,"mcp":"true"})"), kNow);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->email, std::nullopt);
  EXPECT_EQ(user->role, "user");
  EXPECT_FALSE(user->must_change_password);
  user = user_from_token(
      token_with(R"({"sub":"1","username":"a","email":"a@x","role":"admin","mcp":true})"), kNow);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->email, "a@x");
  EXPECT_EQ(user->role, "admin");
  EXPECT_TRUE(user->must_change_password);
  EXPECT_FALSE(user_from_token("not.a-token.x", kNow));
}

TEST(StoreTokenTest, OneUserNameOnTwoServersKeepsTwoTokens) {
  AuthServices services;
  services.credentials = common::make_memory_credential_store();
  store_token(services, std::nullopt, "https://one.example", "alice", "token-one");
  store_token(services, std::nullopt, "https://two.example", "alice", "token-two");
  // Both entries are for "alice", so this would remove the second token too if the server were not
  // part of the key.
  delete_stored_token(services, "https://one.example", "alice");
  auto two =
      services.credentials->read_secret(*common::credential_entry("https://two.example", "alice"));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "token-two");
  EXPECT_FALSE(
      services.credentials->read_secret(*common::credential_entry("https://one.example", "alice")));
}

TEST(StoreTokenTest, RefusedTokenIsWrittenNowhere) {
  AuthServices services;
  services.credentials = common::make_memory_credential_store();
  // Must be longer than the store accepts, or the write would succeed and the test would prove
  // nothing.
  std::string long_token(2000, 'x');
  store_token(services, std::nullopt, "https://one.example", "alice", long_token);
  EXPECT_FALSE(
      services.credentials->read_secret(*common::credential_entry("https://one.example", "alice")));
}

}  // namespace
}  // namespace quarvane::desktop
