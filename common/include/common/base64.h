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

// The "=" a text to decode may end with.
enum class Base64Padding {
  kOptional,  // any run of "=" at the end, or none
  kNone,      // none at all
  kExact,     // exactly the "=" that bring it to a multiple of four characters
};

// `pad` adds "=" to a multiple of four characters.
std::string base64_encode(std::span<const std::uint8_t> bytes,
                          Base64Alphabet alphabet = Base64Alphabet::kStandard, bool pad = true);
std::string base64_encode(std::string_view bytes,
                          Base64Alphabet alphabet = Base64Alphabet::kStandard, bool pad = true);
// Padding as `padding` allows; any other character outside the alphabet, a
// length that cannot come from an encoder, or a last character whose unused
// low bits are not zero (a form no encoder writes) gives nothing.
std::optional<std::vector<std::uint8_t>> base64_decode(
    std::string_view text, Base64Alphabet alphabet = Base64Alphabet::kStandard,
    Base64Padding padding = Base64Padding::kOptional);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_BASE64_H_
