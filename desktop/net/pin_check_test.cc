/*
 * Checks the pin decision and its exact message texts against an in-memory store, then the
 * signature schemes and debug texts of the two verifiers. The first test runs one store through
 * its states in order: no pin, matching pin, near-miss pins, poisoned.
 */
#include "desktop/net/pin_check.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/sha256.h"
#include "desktop/net/cert_verifier.h"

namespace quarvane::desktop {
namespace {

// Plain text serves as a certificate because the pin check only takes a fingerprint of the bytes.
std::vector<std::uint8_t> fake_der(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(VerifyServerPinTest, MatchNoPinMismatchAndPoison) {
  std::vector<std::uint8_t> der = fake_der("certificate");
  std::string fingerprint = certificate_fingerprint(der);
  ASSERT_EQ(fingerprint.size(), 95u);

  PinStore store;
  std::optional<PinFailure> none = verify_server_pin(store, "h", der);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->message(), "quarvane-pinning: NO_PIN host=h");

  store.insert("h", fingerprint);
  EXPECT_FALSE(verify_server_pin(store, "h", der));

  std::string upper = fingerprint;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string last_differs = fingerprint;
  // A final '0' becomes '1' and anything else becomes '0', so the changed pin differs whatever the
  // digest ends in.
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  // Each near miss must be refused: the comparison neither folds case, trims a trailing space nor
  // accepts a pin lacking its first character.
  for (const std::string& pin : {upper, last_differs, fingerprint.substr(1), fingerprint + " "}) {
    store.insert("h", pin);
    std::optional<PinFailure> failure = verify_server_pin(store, "h", der);
    ASSERT_TRUE(failure) << pin;
    EXPECT_EQ(failure->message(), "quarvane-pinning: FINGERPRINT_MISMATCH host=h expected=" + pin +
                                      " got=" + fingerprint);
  }

  // The store still holds a pin for "h", so this also shows that poison takes precedence over a
  // mismatch.
  store.mark_poisoned();
  EXPECT_EQ(verify_server_pin(store, "h", der)->message(), "pin store poisoned");
}

TEST(CertVerifierTest, SchemeListsAndDebugTexts) {
  auto store = std::make_shared<PinStore>();
  PinnedVerifier pinned(store);
  AcceptAnyVerifier any;
  // The comparison covers order as well as content. The accept-any list below lacks four of these:
  // ecdsa_secp521r1_sha512, rsa_pkcs1_sha512, rsa_pss_rsae_sha384 and rsa_pss_rsae_sha512.
  EXPECT_EQ(signature_algorithm_list(pinned.supported_schemes()),
            "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:ecdsa_secp521r1_sha512:rsa_pkcs1_sha256:"
            "rsa_pkcs1_sha384:rsa_pkcs1_sha512:rsa_pss_rsae_sha256:rsa_pss_rsae_sha384:"
            "rsa_pss_rsae_sha512:ed25519");
  EXPECT_EQ(signature_algorithm_list(any.supported_schemes()),
            "ecdsa_secp256r1_sha256:ecdsa_secp384r1_sha384:rsa_pkcs1_sha256:rsa_pkcs1_sha384:"
            "rsa_pss_rsae_sha256:ed25519");
  EXPECT_EQ(any.debug_text(), "AcceptAnyVerifier");
  EXPECT_TRUE(pinned.debug_text().starts_with("PinnedVerifier { store: "));
  EXPECT_FALSE(pinned.requires_raw_public_keys());
  // False means no failure here too, even for bytes that are no certificate.
  EXPECT_FALSE(any.verify_server_cert(fake_der("x"), "any"));
}

}  // namespace
}  // namespace quarvane::desktop
