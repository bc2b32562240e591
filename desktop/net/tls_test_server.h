// A loopback HTTPS (or HTTP) server for the transport and API client tests:
// a fresh self-signed EC P-256 certificate, handlers set by the test, and
// the fingerprint a client must pin. Test-only.
#ifndef QUARVANE_DESKTOP_NET_TLS_TEST_SERVER_H_
#define QUARVANE_DESKTOP_NET_TLS_TEST_SERVER_H_

#include <httplib.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/net/pin_check.h"

namespace quarvane::desktop::tls_test {

struct TestCertificate {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  TestCertificate() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~TestCertificate() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  std::string fingerprint() const {
    unsigned char* der = nullptr;
    int length = i2d_X509(cert, &der);
    std::string result = certificate_fingerprint(
        std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    return result;
  }
};

// Starts listening at construction on `host` (127.0.0.1 or ::1) and a port
// the system picks; stops at destruction.
class TestServer {
 public:
  explicit TestServer(bool tls = true, const std::string& host = "127.0.0.1")
      : tls_(tls), host_(host) {
    if (tls) {
      server_ = std::make_unique<httplib::SSLServer>(certificate_.cert, certificate_.key);
    } else {
      server_ = std::make_unique<httplib::Server>();
    }
  }
  ~TestServer() { stop(); }

  httplib::Server& routes() { return *server_; }

  // False when the address cannot be bound (e.g. no IPv6 on this machine).
  bool start() {
    // Replies are small and written in pieces; without this each waits on
    // the client's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    port_ = server_->bind_to_any_port(host_);
    if (port_ <= 0)
      return false;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running())
      std::this_thread::yield();
    return true;
  }
  void stop() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }

  std::string base_url() const {
    std::string authority = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
    return std::string(tls_ ? "https://" : "http://") + authority + ":" + std::to_string(port_);
  }
  std::string pin_host() const { return *host_of_url(base_url()); }
  std::string fingerprint() const { return certificate_.fingerprint(); }

 private:
  bool tls_;
  std::string host_;
  TestCertificate certificate_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace quarvane::desktop::tls_test

#endif  // QUARVANE_DESKTOP_NET_TLS_TEST_SERVER_H_
