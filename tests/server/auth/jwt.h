// HS256 JSON Web Tokens signed with a secret drawn at start, so a token from
// another run (or forged without the secret) never passes. Thread-safe.
#ifndef QUARVANE_TESTS_SERVER_AUTH_JWT_H_
#define QUARVANE_TESTS_SERVER_AUTH_JWT_H_

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvane::test_server {

class JwtSigner {
 public:
  // 32 random bytes from the operating system.
  JwtSigner();

  // header.claims.signature, each part base64url without padding.
  std::string sign(const nlohmann::json& claims) const;

  // The claims when the signature holds and `exp` is later than `now`;
  // otherwise the reason: "Invalid token", "Invalid token signature" or
  // "Token expired".
  std::expected<nlohmann::json, std::string> verify(std::string_view token, std::int64_t now) const;

 private:
  std::string signature(std::string_view signing_input) const;
  std::vector<std::uint8_t> secret_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_AUTH_JWT_H_
