#include "desktop/net/pin_store.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/sha256.h"
#include "desktop/net/cert_verifier.h"

namespace quarvane::desktop {
namespace {

TEST(HostOfUrlTest, KeysAreTheCanonicalHost) {
  struct Case {
    const char* url;
    std::optional<std::string> key;
  };
  const Case cases[] = {
      {"https://VC.Example.COM:8443/api/x", "vc.example.com"},
      {"https://vc.example.com", "vc.example.com"},
      {"https://127.0.0.1:8443/", "127.0.0.1"},
      {"https://[2001:DB8:0:0::1]:8443/api", "[2001:db8::1]"},
      {"https://[::1]/", "[::1]"},
      {"http://[0:0:0:0:0:0:0:1]:80", "[::1]"},
      {"vc.example.com:8443", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(host_of_url(c.url), c.key);
  }
}

TEST(HostOfUrlTest, StoreKeyAndCheckedNameAgreeForIpv6) {
  // The key stored from a URL and the name the check derives from a bare
  // address must be one text, or an IPv6 server could never be pinned.
  EXPECT_EQ(host_of_url("https://[fe80:0::AB]:9000/"), canonical_host("fe80::ab"));
  EXPECT_EQ(canonical_host("[FE80::AB]"), canonical_host("fe80:0:0::ab"));
  EXPECT_EQ(canonical_host("Build-Server"), "build-server");
  EXPECT_EQ(canonical_host("[not-an-address]"), std::nullopt);
}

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
  last_differs.back() = last_differs.back() == '0' ? '1' : '0';
  for (const std::string& pin : {upper, last_differs, fingerprint.substr(1), fingerprint + " "}) {
    store.insert("h", pin);
    std::optional<PinFailure> failure = verify_server_pin(store, "h", der);
    ASSERT_TRUE(failure) << pin;
    EXPECT_EQ(failure->message(), "quarvane-pinning: FINGERPRINT_MISMATCH host=h expected=" + pin +
                                      " got=" + fingerprint);
  }

  store.mark_poisoned();
  EXPECT_EQ(verify_server_pin(store, "h", der)->message(), "pin store poisoned");
}

TEST(PinStoreTest, InsertReplacesAndInsertIfAbsentKeeps) {
  PinStore store;
  store.insert("a", "1");
  store.insert("a", "2");
  EXPECT_FALSE(store.insert_if_absent("a", "3"));
  EXPECT_TRUE(store.insert_if_absent("b", "4"));
  EXPECT_EQ(store.snapshot(), (PinMap{{"a", "2"}, {"b", "4"}}));
  EXPECT_TRUE(store.remove("a"));
  EXPECT_FALSE(store.remove("a"));
}

TEST(CertVerifierTest, SchemeListsAndDebugTexts) {
  auto store = std::make_shared<PinStore>();
  PinnedVerifier pinned(store);
  AcceptAnyVerifier any;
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
  EXPECT_FALSE(any.verify_server_cert(fake_der("x"), "any"));
}

}  // namespace
}  // namespace quarvane::desktop
