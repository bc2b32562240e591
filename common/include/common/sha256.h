// SHA-256 (FIPS 180-4) through OpenSSL's EVP interface, which uses the CPU's
// SHA extensions where present. Not safe to share one Sha256 across threads.
#ifndef QUARVANE_COMMON_SHA256_H_
#define QUARVANE_COMMON_SHA256_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quarvane::common {

using Sha256Digest = std::array<std::uint8_t, 32>;

// Incremental hashing; finish() returns the digest and readies the object for
// a new message.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::uint8_t> bytes);
  Sha256Digest finish();

 private:
  struct Rep;
  std::unique_ptr<Rep> rep_;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
// 64 lowercase hex digits.
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_SHA256_H_
