// The fingerprint form every pin in trusted_servers.toml is written in: SHA-256 of the
// certificate's DER bytes as 32 lowercase hex pairs joined by ":" (95 characters).
#ifndef QUARVANE_USER_CONFIG_FINGERPRINT_H_
#define QUARVANE_USER_CONFIG_FINGERPRINT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarvane::user_config {

std::string certificate_fingerprint(std::span<const std::uint8_t> der);

// Exact text comparison (upper case or another separator never matches) that
// takes the same time wherever two equally long texts differ.
bool fingerprints_equal(std::string_view a, std::string_view b);

}  // namespace quarvane::user_config

#endif  // QUARVANE_USER_CONFIG_FINGERPRINT_H_
