// The two server-certificate checks of the command-line client, and the
// client every command but first contact talks to the server through.
// Certificates are not validated against certificate authorities: a server
// is accepted when the SHA-256 fingerprint of the leaf certificate it
// presents equals the pin of its host (PinnedVerifier). AcceptAny serves the
// single first-contact request made before a server is trusted; it accepts
// every certificate, and the caller learns the presented fingerprint from
// the connection.
//
// Either way the TLS library still verifies the server's handshake signature
// with the presented certificate's key, over the signature schemes listed.
// Verifiers are immutable and safe to share between threads.
#ifndef QUARVANE_CLI_TRUST_PINNED_VERIFIER_H_
#define QUARVANE_CLI_TRUST_PINNED_VERIFIER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/api/api_client.h"
#include "cli/api/certificate_verifier.h"
#include "cli/trust/trust_store.h"

namespace quarvane::cli {

class PinnedVerifier final : public CertificateVerifier {
 public:
  explicit PinnedVerifier(std::shared_ptr<const PinStore> store) : store_(std::move(store)) {}
  std::optional<PinFailure> verify_server_pin(
      std::string_view host, std::span<const std::uint8_t> leaf_der) const override;
  // ecdsa_secp256r1_sha256, ecdsa_secp384r1_sha384, rsa_pkcs1_sha256,
  // rsa_pkcs1_sha384, rsa_pss_rsae_sha256, ed25519.
  const char* supported_schemes() const override;
  std::string diagnostic() const override;

 private:
  std::shared_ptr<const PinStore> store_;
};

class AcceptAny final : public CertificateVerifier {
 public:
  std::optional<PinFailure> verify_server_pin(std::string_view,
                                              std::span<const std::uint8_t>) const override {
    return std::nullopt;
  }
  // ecdsa_secp256r1_sha256, rsa_pkcs1_sha256, ed25519.
  const char* supported_schemes() const override;
  std::string diagnostic() const override { return "AcceptAny"; }
};

// A client for `server_url` whose verifier checks the pins that
// load_trusted_servers gives now. Never fails; no token.
ApiClient build_pinned_client(std::string_view server_url);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_TRUST_PINNED_VERIFIER_H_
