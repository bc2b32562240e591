// The fixture of the server's own end-to-end tests: one TestServer on a
// free loopback port with three accounts and the repository "game", one
// HTTPS client to it, and the requests the tests share.
#ifndef QUARVANE_TESTS_SERVER_TEST_SERVER_TEST_SUPPORT_H_
#define QUARVANE_TESTS_SERVER_TEST_SERVER_TEST_SUPPORT_H_

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "common/sha256.h"
#include "core/tls_identity.h"
#include "storage/compression.h"
#include "temp_dir.h"
#include "test_server.h"

namespace quarvane::test_server {

using nlohmann::json;

// Holds a server and the client bound to its port as a pair that start() replaces together. The
// request helpers share that one client, so a test's requests follow each other on a kept-alive
// connection. Paths with /api/files/1/ address the first repository, "game".
class TestServerTest : public ::testing::Test {
 protected:
  // A view only: the string must outlive the span.
  static std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

  static std::string zstd(const std::string& plain) {
    auto packed = storage::compress(bytes_of(plain), 3);
    EXPECT_TRUE(packed);
    // The frame is binary and may hold zero bytes, so its length is passed along; a string is what
    // the HTTP client takes as a body.
    return std::string(reinterpret_cast<const char*>(packed->data()), packed->size());
  }

  static std::string compressible_text(std::size_t n, unsigned seed) {
    // A fixed seed gives the same bytes on every run and platform, since the standard defines this
    // generator's output.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    // Keeps the low six bits, so only the values 0 to 63 occur and a quarter of each byte is
    // redundant. The result can contain zeros and control characters.
    for (auto& c : s)
      c = static_cast<char>(gen() & 0x3f);  // compressible
    return s;
  }

  // The certificate a fresh TLS connection is shown, fingerprinted.
  static std::string presented_fingerprint(int port) {
    // Opens its own connection because a kept-alive one still stands on the certificate from its
    // own handshake, even after a rotation.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      // An empty result means that no connection or no handshake came about.
      return {};
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string fingerprint;
    if (SSL_connect(ssl) == 1) {
      // This call adds a reference, which X509_free below gives back.
      X509* cert = SSL_get1_peer_certificate(ssl);
      fingerprint = certificate_fingerprint(cert);
      X509_free(cert);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    return fingerprint;
  }

  // The braces make an empty function, which start() tests for because calling one would throw.
  void SetUp() override { start({}); }

  void start(std::function<void(ServerOptions&)> tweak) {
    // The client goes first, closing its connection before the server it talks to is destroyed.
    // Clearing it also makes client() build a new one for the new port.
    client_.reset();
    server_.reset();
    ServerOptions options;
    options.users = {
        {"alice", "alice-pw", "user"}, {"bob", "bob-pw", "user"}, {"root", "root-pw", "admin"}};
    options.repositories = {"game"};
    options.quiet = true;
    options.threads = 8;
    // Runs after the defaults are set, so a test can override any of them.
    if (tweak)
      tweak(options);
    auto server = TestServer::create(options);
    // A failed assertion leaves only start(). After SetUp() GoogleTest then skips the test body,
    // but a test that calls start() itself carries on.
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    auto port = server_->start();
    ASSERT_TRUE(port) << port.error();
  }

  // One client per server: building one loads the system's trust store,
  // which costs more than the requests themselves.
  httplib::SSLClient* client() {
    // Built on first use, when server_ has its port; start() must therefore have succeeded.
    if (!client_) {
      client_ = std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port());
      client_->enable_server_certificate_verification(false);
      client_->set_read_timeout(300);  // a hang guard only, as long as the test runner's
      client_->set_tcp_nodelay(true);
      // Tests that check how one request affects the next on the same connection rely on this.
      client_->set_keep_alive(true);
    }
    return client_.get();
  }

  std::string login(const std::string& user, const std::string& password) {
    auto res =
        client()->Post("/api/auth/login", json{{"username", user}, {"password", password}}.dump(),
                       "application/json");
    // True for any HTTP reply. A refused login is not reported here but yields an empty token.
    EXPECT_TRUE(res);
    if (!res || res->status != 200)
      return {};
    return json::parse(res->body)["token"].get<std::string>();
  }

  httplib::Headers bearer(const std::string& token) {
    return {{"Authorization", "Bearer " + token}};
  }

  httplib::Result post(const std::string& token, const std::string& path, const json& body) {
    return client()->Post(path, bearer(token), body.dump(), "application/json");
  }

  httplib::Result get(const std::string& token, const std::string& path,
                      httplib::Headers extra = {}) {
    auto headers = bearer(token);
    // Headers is a multimap: an extra Authorization would be sent beside the bearer token, not
    // instead of it.
    headers.insert(extra.begin(), extra.end());
    return client()->Get(path, headers);
  }

  // `hash` and `plain_size` describe the uncompressed chunk, while `frame` is its compressed form.
  httplib::Result put_chunk(const std::string& token, const std::string& hash,
                            const std::string& frame, std::size_t plain_size) {
    httplib::Headers h = bearer(token);
    h.emplace("X-Compressed", "true");
    h.emplace("X-Chunk-Size", std::to_string(plain_size));
    return client()->Put("/api/files/1/chunks/" + hash, h, frame, "application/octet-stream");
  }

  // Sends no token, and expects exactly 200 with a JSON reply.
  json control(const std::string& path, const json& body) {
    auto res = client()->Post(path, body.dump(), "application/json");
    EXPECT_TRUE(res);
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body);
  }

  // Uploads `content` as chunks of `piece` bytes and commits it at `path`.
  json check_in(const std::string& token, const std::string& path, const std::string& content,
                std::size_t piece) {
    json chunks = json::array();
    json hashes = json::array();
    // Ten bytes with a piece of 4 give offsets 0, 4 and 8 and sizes 4, 4 and 2, as substr stops at
    // the end. Empty content uploads nothing and commits an empty chunk list. `piece` must not be
    // zero, or the offset would never advance.
    for (std::size_t offset = 0; offset < content.size(); offset += piece) {
      std::string plain = content.substr(offset, piece);
      std::string hash = common::sha256_hex(plain);
      std::string frame = zstd(plain);
      auto res = put_chunk(token, hash, frame, plain.size());
      EXPECT_EQ(res->status, 200) << res->body;
      chunks.push_back({{"compressed_size", frame.size()},
                        {"hash", hash},
                        {"offset", offset},
                        {"size", plain.size()}});
    }
    // Comes after the uploads, since the commit names the chunks only by hash.
    auto res = post(token, "/api/files/1/commit",
                    {{"commit_hash", nullptr},
                     {"files", {{{"action", "upload"}, {"chunks", chunks}, {"path", path}}}},
                     {"message", "add " + path}});
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body);
  }

  // Members are destroyed in reverse order, so the client goes before the server here too, as in
  // start().
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<httplib::SSLClient> client_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_TEST_SERVER_TEST_SUPPORT_H_
