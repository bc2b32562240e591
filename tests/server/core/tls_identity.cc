/*
 * Builds or loads the certificate and key that a TlsIdentity owns, and renders the certificate as
 * a pinned fingerprint and as PEM text. Both factories obtain a raw X509 and EVP_PKEY first and
 * pass them to the private constructor only when both exist, so an object is never half built and
 * its destructor can free both. Until that hand-over, a path that fails must free what it has
 * acquired. The helpers report failure as null or false, which the factories turn into an error
 * text.
 */
#include "core/tls_identity.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <vector>

#include "common/hex.h"
#include "common/sha256.h"

namespace quarvane::test_server {

namespace {

using common::sha256;
using common::to_hex_joined;

// The value is written in OpenSSL's configuration syntax, e.g. "critical,CA:FALSE". The
// certificate stands as both issuer and subject in the context because it signs itself.
bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr)
    return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not the call succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

EVP_PKEY* generate_p256_key() {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr);
  if (pctx == nullptr)
    return nullptr;
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen_init(pctx) != 1 ||
      EVP_PKEY_CTX_set_ec_paramgen_curve_nid(pctx, NID_X9_62_prime256v1) != 1 ||
      EVP_PKEY_keygen(pctx, &key) != 1) {
    key = nullptr;
  }
  EVP_PKEY_CTX_free(pctx);
  return key;
}

// A random positive 64-bit serial, so a rotated certificate never repeats one.
bool set_random_serial(X509* cert) {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    return false;
  // Clearing the top bit (0xff becomes 0x7f) keeps the number below 2^63, so its DER form needs no
  // extra leading zero byte.
  bytes[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (bn == nullptr)
    return false;
  bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
  BN_free(bn);
  return ok;
}

// The order of the chain matters: the subject must be filled in before it is copied as the issuer,
// and signing comes last because the signature covers every field set before it. The version field
// counts from zero, so 2 means X.509 v3, which extensions require. The key stays the caller's to
// free.
X509* self_signed_certificate(EVP_PKEY* key) {
  X509* cert = X509_new();
  if (cert == nullptr)
    return nullptr;
  X509_NAME* name = X509_get_subject_name(cert);
  bool ok = X509_set_version(cert, 2) == 1 && set_random_serial(cert) &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 30L * 24 * 3600) != nullptr &&
            X509_set_pubkey(cert, key) == 1 &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("localhost"), -1, -1,
                                       0) == 1 &&
            X509_set_issuer_name(cert, name) == 1 &&
            add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
            add_extension(cert, NID_basic_constraints, "critical,CA:FALSE") &&
            add_extension(cert, NID_ext_key_usage, "serverAuth") &&
            X509_sign(cert, key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

}  // namespace

// Returns an empty string when the certificate cannot be encoded. Otherwise the 32 digest bytes
// give 64 hex digits and 31 colons, 95 characters.
std::string certificate_fingerprint(X509* cert) {
  // With a null output this call only measures the encoding.
  int len = i2d_X509(cert, nullptr);
  if (len <= 0)
    return {};
  std::vector<std::uint8_t> der(static_cast<std::size_t>(len));
  // i2d_X509 advances the pointer it is given past the bytes written, so it gets a copy.
  unsigned char* out = der.data();
  i2d_X509(cert, &out);
  auto digest = sha256(der);
  return to_hex_joined(digest, ':');
}

TlsIdentity::TlsIdentity(X509* cert, EVP_PKEY* key)
    : cert_(cert), key_(key), fingerprint_(certificate_fingerprint(cert)) {}

TlsIdentity::~TlsIdentity() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::expected<std::shared_ptr<const TlsIdentity>, std::string> TlsIdentity::generate() {
  EVP_PKEY* key = generate_p256_key();
  if (key == nullptr)
    return std::unexpected("cannot generate an EC P-256 key");
  X509* cert = self_signed_certificate(key);
  if (cert == nullptr) {
    EVP_PKEY_free(key);
    return std::unexpected("cannot build the self-signed certificate");
  }
  // The constructor is private, which std::make_shared could not reach.
  return std::shared_ptr<const TlsIdentity>(new TlsIdentity(cert, key));
}

std::expected<std::shared_ptr<const TlsIdentity>, std::string> TlsIdentity::load(
    const std::filesystem::path& cert_path, const std::filesystem::path& key_path) {
  FILE* cf = std::fopen(cert_path.c_str(), "rb");
  if (cf == nullptr)
    return std::unexpected("cannot open certificate " + cert_path.string());
  // Only the first certificate in the file is read; a chain after it is ignored.
  X509* cert = PEM_read_X509(cf, nullptr, nullptr, nullptr);
  std::fclose(cf);
  if (cert == nullptr)
    return std::unexpected("not a PEM certificate: " + cert_path.string());
  FILE* kf = std::fopen(key_path.c_str(), "rb");
  if (kf == nullptr) {
    X509_free(cert);
    return std::unexpected("cannot open private key " + key_path.string());
  }
  EVP_PKEY* key = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
  std::fclose(kf);
  // A key that cannot be parsed and one that belongs to another certificate both end here;
  // EVP_PKEY_free accepts null.
  if (key == nullptr || X509_check_private_key(cert, key) != 1) {
    X509_free(cert);
    EVP_PKEY_free(key);
    return std::unexpected("private key does not match the certificate: " + key_path.string());
  }
  return std::shared_ptr<const TlsIdentity>(new TlsIdentity(cert, key));
}

std::string TlsIdentity::certificate_pem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  if (bio == nullptr)
    return {};
  PEM_write_bio_X509(bio, cert_);
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied out before the BIO is
  // freed.
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return pem;
}

}  // namespace quarvane::test_server
