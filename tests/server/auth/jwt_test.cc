/*
 * Checks the signer without a server, passing the time in as a plain number so that expiry needs
 * no waiting.
 */
#include "auth/jwt.h"

#include <gtest/gtest.h>

namespace quarvane::test_server {
namespace {

TEST(JwtTest, SignedTokenVerifiesUntilItExpires) {
  JwtSigner signer;
  std::string token = signer.sign({{"sub", "1"}, {"username", "alice"}, {"exp", 1000}});
  auto claims = signer.verify(token, 999);
  ASSERT_TRUE(claims) << claims.error();
  EXPECT_EQ((*claims)["username"], "alice");
  // A time equal to exp already counts as expired.
  EXPECT_EQ(signer.verify(token, 1000).error(), "Token expired");
}

TEST(JwtTest, RefusesAnotherSecretAndTampering) {
  JwtSigner signer;
  JwtSigner other;
  std::string token = other.sign({{"sub", "1"}, {"exp", 1000}});
  EXPECT_EQ(signer.verify(token, 0).error(), "Invalid token signature");

  // Both tokens come from the same signer, so the refusal below shows that a signature is bound to
  // its claims and not just to the secret.
  std::string mine = signer.sign({{"sub", "1"}, {"role", "user"}, {"exp", 1000}});
  std::string forged = signer.sign({{"sub", "1"}, {"role", "admin"}, {"exp", 1000}});
  // Claims of one token with the signature of another.
  std::string spliced = forged.substr(0, forged.rfind('.')) + mine.substr(mine.rfind('.'));
  EXPECT_EQ(signer.verify(spliced, 0).error(), "Invalid token signature");
  // There is no dot to split at, so this fails before any signature is computed.
  EXPECT_EQ(signer.verify("not-a-token", 0).error(), "Invalid token");
}

}  // namespace
}  // namespace quarvane::test_server
