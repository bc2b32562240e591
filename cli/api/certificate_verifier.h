// The server-certificate check the transport consults on every new
// connection, as an interface: the transport decides nothing about trust
// itself, and the trust floor above it gives the check (trust/pinned_verifier.h).
// Certificates are not validated against certificate authorities; the TLS
// library still verifies the server's handshake signature with the presented
// certificate's key, over the signature schemes the check lists.
// Implementations are immutable and safe to share between threads.
#ifndef QUARVANE_CLI_API_CERTIFICATE_VERIFIER_H_
#define QUARVANE_CLI_API_CERTIFICATE_VERIFIER_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarvane::cli {

// Why a certificate was refused, as a value: callers branch on kind(), and
// text() is the wording users and scripts know.
struct PinFailure {
  enum class Kind { kNoPin, kFingerprintMismatch };
  Kind kind;
  std::string host;
  std::string expected;  // the pinned fingerprint (mismatch only)
  std::string got;       // the presented fingerprint (mismatch only)

  // "quarvane-pinning: NO_PIN host={}" or
  // "quarvane-pinning: FINGERPRINT_MISMATCH host={} expected={} got={}".
  std::string text() const;
  bool operator==(const PinFailure&) const = default;
};

class CertificateVerifier {
 public:
  virtual ~CertificateVerifier() = default;
  // Nothing when the leaf certificate `leaf_der` is accepted for `host` (a
  // host key as user_config::host_of_url gives it).
  virtual std::optional<PinFailure> verify_server_pin(
      std::string_view host, std::span<const std::uint8_t> leaf_der) const = 0;
  // The signature schemes offered for the handshake, in the TLS library's
  // list form, most preferred first.
  virtual const char* supported_schemes() const = 0;
  virtual std::string diagnostic() const = 0;
};

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_API_CERTIFICATE_VERIFIER_H_
