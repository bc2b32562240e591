// Lowercase hexadecimal, the form every chunk id and fingerprint is written in.
#ifndef QUARVANE_COMMON_HEX_H_
#define QUARVANE_COMMON_HEX_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvane::common {

// Two lowercase digits per byte, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Bytes joined by `separator`, e.g. "ab:cd:..." for certificate fingerprints.
std::string to_hex_joined(std::span<const std::uint8_t> bytes, char separator);
// Accepts upper- and lowercase digits; nothing when the length is odd or a
// character is not a hex digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_HEX_H_
