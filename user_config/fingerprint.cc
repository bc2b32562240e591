/*
 * Turns a certificate's bytes into the text a pin is kept as, and compares two such texts.
 */
#include "user_config/fingerprint.h"

#include "common/hex.h"
#include "common/sha256.h"

namespace quarvane::user_config {

std::string certificate_fingerprint(std::span<const std::uint8_t> der) {
  return common::to_hex_joined(common::sha256(der), ':');
}

bool fingerprints_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // OR keeps a bit once it is set, so later equal characters cannot undo an earlier mismatch.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace quarvane::user_config
