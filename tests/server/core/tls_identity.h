// TlsIdentity: the server's certificate and private key, generated at start
// (self-signed, EC P-256, for 127.0.0.1 and localhost) or loaded from PEM
// files, with the fingerprint clients pin: SHA-256 of the DER certificate as
// lowercase hex pairs joined by ":". Immutable once built; share freely.
#ifndef QUARVANE_TESTS_SERVER_CORE_TLS_IDENTITY_H_
#define QUARVANE_TESTS_SERVER_CORE_TLS_IDENTITY_H_

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace quarvane::test_server {

class TlsIdentity {
 public:
  // A fresh key pair and a certificate valid from an hour ago for 30 days.
  static std::expected<std::shared_ptr<const TlsIdentity>, std::string> generate();
  // PEM certificate and PEM private key.
  static std::expected<std::shared_ptr<const TlsIdentity>, std::string> load(
      const std::filesystem::path& cert_path, const std::filesystem::path& key_path);

  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  X509* certificate() const { return cert_; }
  EVP_PKEY* private_key() const { return key_; }
  // 95 characters, e.g. "ab:cd:...".
  const std::string& fingerprint() const { return fingerprint_; }
  std::string certificate_pem() const;

 private:
  TlsIdentity(X509* cert, EVP_PKEY* key);
  X509* cert_;
  EVP_PKEY* key_;
  std::string fingerprint_;
};

// The pinned form of any certificate's fingerprint.
std::string certificate_fingerprint(X509* cert);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_TLS_IDENTITY_H_
