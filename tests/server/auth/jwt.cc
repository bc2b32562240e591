/*
 * Builds and checks compact tokens of three dot-separated parts, using HMAC-SHA256 over the first
 * two. Signing and verifying both go through the same signature helper, so they agree on the exact
 * bytes covered. The secret is filled once in the constructor and only read afterwards, which lets
 * the const methods run concurrently without a lock.
 */
#include "auth/jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdlib>

#include "common/base64.h"

namespace quarvane::test_server {

namespace {

using common::Base64Alphabet;

std::string b64url(std::string_view bytes) {
  return common::base64_encode(bytes, Base64Alphabet::kUrlSafe, false);
}

}  // namespace

JwtSigner::JwtSigner() : secret_(32) {
  // Without random bytes the secret would stay all zeros and be predictable, so the process stops
  // instead.
  if (RAND_bytes(secret_.data(), static_cast<int>(secret_.size())) != 1)
    std::abort();
}

std::string JwtSigner::signature(std::string_view signing_input) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
       reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), mac,
       &mac_len);
  return b64url(std::string_view(reinterpret_cast<const char*>(mac), mac_len));
}

std::string JwtSigner::sign(const nlohmann::json& claims) const {
  std::string input = b64url(R"({"alg":"HS256","typ":"JWT"})") + "." + b64url(claims.dump());
  return input + "." + signature(input);
}

std::expected<nlohmann::json, std::string> JwtSigner::verify(std::string_view token,
                                                             std::int64_t now) const {
  std::size_t first = token.find('.');
  std::size_t last = token.rfind('.');
  if (first == std::string_view::npos || first == last)
    return std::unexpected("Invalid token");
  std::string_view input = token.substr(0, last);
  std::string expected = signature(input);
  std::string_view given = token.substr(last + 1);
  // CRYPTO_memcmp reads the same count from both sides, so the lengths must match first; its
  // running time does not depend on where the texts differ.
  if (given.size() != expected.size() ||
      CRYPTO_memcmp(given.data(), expected.data(), expected.size()) != 0) {
    return std::unexpected("Invalid token signature");
  }
  auto payload =
      common::base64_decode(token.substr(first + 1, last - first - 1), Base64Alphabet::kUrlSafe);
  if (!payload)
    return std::unexpected("Invalid token");
  // With exceptions turned off, bad JSON yields a discarded value, which is not an object and so
  // fails the next test.
  auto claims = nlohmann::json::parse(payload->begin(), payload->end(), nullptr, false);
  if (!claims.is_object() || !claims.contains("exp") || !claims["exp"].is_number_integer()) {
    return std::unexpected("Invalid token");
  }
  // The expiry second itself is already too late: with exp 1000, a now of 999 passes and 1000
  // fails.
  if (claims["exp"].get<std::int64_t>() <= now)
    return std::unexpected("Token expired");
  return claims;
}

}  // namespace quarvane::test_server
