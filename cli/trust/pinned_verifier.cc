/*
 * Accepts or refuses a server by comparing the fingerprint of the certificate it presents with the
 * pin of its host; an empty result means accepted. build_pinned_client gives each client a
 * verifier over a store loaded at that moment, so pins saved later do not reach a client that
 * already exists.
 */
#include "cli/trust/pinned_verifier.h"

#include "user_config/fingerprint.h"

namespace quarvane::cli {

std::optional<PinFailure> PinnedVerifier::verify_server_pin(
    std::string_view host, std::span<const std::uint8_t> leaf_der) const {
  // The store's lock is held only for the lookup, never while hashing.
  std::optional<std::string> pinned = store_->pin_of(host);
  // An unknown host is refused, not let through. Nothing has been hashed yet, so both fingerprints
  // in the failure are empty.
  if (!pinned)
    return PinFailure{PinFailure::Kind::kNoPin, std::string(host), {}, {}};
  std::string presented = user_config::certificate_fingerprint(leaf_der);
  if (user_config::fingerprints_equal(*pinned, presented))
    return std::nullopt;
  return PinFailure{PinFailure::Kind::kFingerprintMismatch, std::string(host), std::move(*pinned),
                    std::move(presented)};
}

const char* PinnedVerifier::supported_schemes() const {
  return "ECDSA+SHA256:ECDSA+SHA384:RSA+SHA256:RSA+SHA384:rsa_pss_rsae_sha256:ed25519";
}

std::string PinnedVerifier::diagnostic() const {
  return "PinnedVerifier { store: " + std::to_string(store_->snapshot().size()) + " pins }";
}

const char* AcceptAny::supported_schemes() const {
  return "ECDSA+SHA256:RSA+SHA256:ed25519";
}

ApiClient build_pinned_client(std::string_view server_url) {
  HttpClientOptions options;
  // The loaded store is never null: when loading fails it is empty, and every host is then refused
  // with kNoPin.
  options.verifier = std::make_shared<PinnedVerifier>(load_trusted_servers());
  return ApiClient(server_url, HttpClient::create(std::move(options)));
}

}  // namespace quarvane::cli
