/*
 * Computes SHA-256 digests through OpenSSL, either piece by piece with an object or in one call.
 * The object is ready for input from construction on, and finish() starts it afresh, so it can
 * hash several messages in turn. Failures inside OpenSSL end the process and are not reported to
 * callers.
 */
#include "common/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

#include "common/hex.h"

namespace quarvane::common {

struct Sha256::Rep {
  EVP_MD_CTX* ctx = nullptr;
  // Freeing a null context does nothing, so this also holds before the constructor has filled ctx.
  ~Rep() { EVP_MD_CTX_free(ctx); }
};

namespace {

// An EVP failure here means allocation failed inside OpenSSL; there is no
// sensible way to continue hashing, so treat it as out of memory.
void check(int ok) {
  if (ok != 1)
    std::abort();
}

}  // namespace

Sha256::Sha256() : rep_(std::make_unique<Rep>()) {
  rep_->ctx = EVP_MD_CTX_new();
  if (rep_->ctx == nullptr)
    std::abort();
  check(EVP_DigestInit_ex(rep_->ctx, EVP_sha256(), nullptr));
}

// These are defaulted here because unique_ptr needs the complete Rep to destroy it. A moved-from
// object has no Rep left and may only be destroyed or assigned to.
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty())
    check(EVP_DigestUpdate(rep_->ctx, bytes.data(), bytes.size()));
}

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int len = 0;
  check(EVP_DigestFinal_ex(rep_->ctx, digest.data(), &len));
  // A finalised context takes no more data until it is initialised again.
  check(EVP_DigestInit_ex(rep_->ctx, EVP_sha256(), nullptr));
  return digest;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest{};
  unsigned int len = 0;
  check(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr));
  return digest;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  return to_hex(sha256(bytes));
}

std::string sha256_hex(std::string_view bytes) {
  return sha256_hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace quarvane::common
