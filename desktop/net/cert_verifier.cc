/*
 * Supplies the parts of the verifiers that need more than a line in the header: the pin check,
 * which is left to verify_server_pin with the shared store, and the signature schemes of each
 * verifier. The scheme tables are constants that live as long as the program, so the returned
 * spans never dangle.
 */
#include "desktop/net/cert_verifier.h"

namespace quarvane::desktop {
namespace {

constexpr SignatureScheme kPinnedSchemes[] = {
    {0x0403, "ecdsa_secp256r1_sha256"}, {0x0503, "ecdsa_secp384r1_sha384"},
    {0x0603, "ecdsa_secp521r1_sha512"}, {0x0401, "rsa_pkcs1_sha256"},
    {0x0501, "rsa_pkcs1_sha384"},       {0x0601, "rsa_pkcs1_sha512"},
    {0x0804, "rsa_pss_rsae_sha256"},    {0x0805, "rsa_pss_rsae_sha384"},
    {0x0806, "rsa_pss_rsae_sha512"},    {0x0807, "ed25519"},
};

// Shorter than the pinned list: the three SHA-512 entries and rsa_pss_rsae_sha384 are left out,
// and the rest keep their order.
constexpr SignatureScheme kAcceptAnySchemes[] = {
    {0x0403, "ecdsa_secp256r1_sha256"}, {0x0503, "ecdsa_secp384r1_sha384"},
    {0x0401, "rsa_pkcs1_sha256"},       {0x0501, "rsa_pkcs1_sha384"},
    {0x0804, "rsa_pss_rsae_sha256"},    {0x0807, "ed25519"},
};

}  // namespace

std::string PinnedVerifier::debug_text() const {
  // The pins themselves are not secret, but a debug text has no business
  // listing them; the count says enough.
  return "PinnedVerifier { store: PinStore { pins: " + std::to_string(store_->snapshot().size()) +
         " } }";
}

std::optional<PinFailure> PinnedVerifier::verify_server_cert(std::span<const std::uint8_t> der,
                                                             std::string_view host) const {
  return verify_server_pin(*store_, host, der);
}

std::span<const SignatureScheme> PinnedVerifier::supported_schemes() const {
  return kPinnedSchemes;
}

std::span<const SignatureScheme> AcceptAnyVerifier::supported_schemes() const {
  return kAcceptAnySchemes;
}

std::string signature_algorithm_list(std::span<const SignatureScheme> schemes) {
  std::string out;
  for (const SignatureScheme& scheme : schemes) {
    // The colon goes before each name but the first, so there is none at the end and an empty list
    // gives an empty string.
    if (!out.empty())
      out += ':';
    out += scheme.name;
  }
  return out;
}

}  // namespace quarvane::desktop
