// Base64 (RFC 4648 section 4) and base64url (section 5).
#ifndef QUARVANE_COMMON_BASE64_H_
#define QUARVANE_COMMON_BASE64_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvane::common {

enum class Base64Alphabet { kStandard, kUrlSafe };

// `pad` adds "=" to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes,
                          Base64Alphabet alphabet = Base64Alphabet::kStandard, bool pad = true);
std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::kStandard, bool pad = true);
// Padding is optional on input; any other character outside the alphabet, or
// a length that cannot come from an encoder, gives nothing.
std::optional<std::vector<std::uint8_t>> base64_decode(
    std::string_view text, Base64Alphabet alphabet = Base64Alphabet::kStandard);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_BASE64_H_
