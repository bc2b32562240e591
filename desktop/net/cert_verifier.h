// The server-certificate checks of the desktop client's HTTP clients.
//
// A CertVerifier replaces only the decision about the certificate chain: the
// server's handshake signatures (TLS 1.2 and 1.3) are still verified by the
// TLS library with the presented certificate's key, limited to the
// verifier's own signature schemes. So a pin alone never authenticates a
// connection: the server must also hold the pinned certificate's key.
//
// Verifiers are immutable (PinnedVerifier reads its store under the store's
// own lock) and safe to share between any number of connections.
#ifndef QUARVANE_DESKTOP_NET_CERT_VERIFIER_H_
#define QUARVANE_DESKTOP_NET_CERT_VERIFIER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/net/pin_check.h"

namespace quarvane::desktop {

// A TLS SignatureScheme code point with its registry name.
struct SignatureScheme {
  std::uint16_t code;
  std::string_view name;
};

class CertVerifier {
 public:
  virtual ~CertVerifier() = default;

  // "PinnedVerifier { store: … }" or "AcceptAnyVerifier".
  virtual std::string debug_text() const = 0;
  // Decides on the end-entity certificate `der` presented by `host` (the
  // host in its key form, see canonical_host). Nothing means accepted.
  virtual std::optional<PinFailure> verify_server_cert(std::span<const std::uint8_t> der,
                                                       std::string_view host) const = 0;
  // The handshake signature schemes offered and accepted, in order.
  virtual std::span<const SignatureScheme> supported_schemes() const = 0;
  bool requires_raw_public_keys() const { return false; }
};

// Accepts a certificate exactly when its fingerprint equals the pin of the
// host in the shared store, read afresh at every handshake.
class PinnedVerifier final : public CertVerifier {
 public:
  // REQUIRES: store is not null.
  explicit PinnedVerifier(std::shared_ptr<const PinStore> store) : store_(std::move(store)) {}

  std::string debug_text() const override;
  std::optional<PinFailure> verify_server_cert(std::span<const std::uint8_t> der,
                                               std::string_view host) const override;
  std::span<const SignatureScheme> supported_schemes() const override;

 private:
  std::shared_ptr<const PinStore> store_;
};

// Accepts every certificate without looking at it. Only for reading the
// self-description of a server that is not trusted yet.
class AcceptAnyVerifier final : public CertVerifier {
 public:
  std::string debug_text() const override { return "AcceptAnyVerifier"; }
  std::optional<PinFailure> verify_server_cert(std::span<const std::uint8_t>,
                                               std::string_view) const override {
    return std::nullopt;
  }
  std::span<const SignatureScheme> supported_schemes() const override;
};

// The schemes as an OpenSSL signature-algorithm list ("ecdsa_secp256r1_sha256:…").
std::string signature_algorithm_list(std::span<const SignatureScheme> schemes);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_NET_CERT_VERIFIER_H_
