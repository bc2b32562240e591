#include "test_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

namespace quarvane::test_server {
namespace {

using nlohmann::json;

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string zstd(const std::string& plain) {
  auto packed = storage::compress(bytes_of(plain), 3);
  EXPECT_TRUE(packed);
  return std::string(reinterpret_cast<const char*>(packed->data()), packed->size());
}

std::string compressible_text(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(gen() & 0x3f);  // compressible
  return s;
}

// The certificate a fresh TLS connection is shown, fingerprinted.
std::string presented_fingerprint(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  std::string fingerprint;
  if (SSL_connect(ssl) == 1) {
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

// Notes every wait the server asks for and returns at once.
class NotingPacer : public Pacer {
 public:
  void pause(std::int64_t ms, const std::atomic<bool>&) override {
    std::lock_guard lock(mu_);
    waits_.push_back(ms);
  }
  std::vector<std::int64_t> waits() const {
    std::lock_guard lock(mu_);
    return waits_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    waits_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::int64_t> waits_;
};

// Sends `bytes` on a fresh TLS connection and closes it without waiting
// for a reply.
bool send_over_tls(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool sent = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::size_t written = 0;
    sent = SSL_connect(ssl) == 1 && SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) == 1 &&
           written == bytes.size();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  close(fd);
  return sent;
}

// Sends `bytes` on a fresh TLS connection and returns what the server
// answers until it closes the connection or stays silent for `quiet_ms`.
std::string exchange_over_tls(int port, const std::string& bytes, int quiet_ms) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answered;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    timeval quiet{quiet_ms / 1000, (quiet_ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::size_t written = 0;
    if (SSL_connect(ssl) == 1 && SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) == 1) {
      char buffer[4096];
      std::size_t got = 0;
      while (SSL_read_ex(ssl, buffer, sizeof buffer, &got) == 1)
        answered.append(buffer, got);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  close(fd);
  return answered;
}

// How many replies `answered` holds, by their status lines.
std::vector<std::string> status_lines(const std::string& answered) {
  std::vector<std::string> lines;
  for (std::size_t at = answered.find("HTTP/1.1 "); at != std::string::npos;
       at = answered.find("HTTP/1.1 ", at + 1)) {
    lines.push_back(answered.substr(at, answered.find("\r\n", at) - at));
  }
  return lines;
}

class TestServerTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(std::function<void(ServerOptions&)> tweak) {
    client_.reset();
    server_.reset();
    ServerOptions options;
    options.users = {
        {"alice", "alice-pw", "user"}, {"bob", "bob-pw", "user"}, {"root", "root-pw", "admin"}};
    options.repositories = {"game"};
    options.quiet = true;
    options.threads = 8;
    if (tweak)
      tweak(options);
    auto server = TestServer::create(options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    auto port = server_->start();
    ASSERT_TRUE(port) << port.error();
  }

  // One client per server: building one loads the system's trust store,
  // which costs more than the requests themselves.
  httplib::SSLClient* client() {
    if (!client_) {
      client_ = std::make_unique<httplib::SSLClient>("127.0.0.1", server_->port());
      client_->enable_server_certificate_verification(false);
      client_->set_read_timeout(300);  // a hang guard only, as long as the test runner's
      client_->set_tcp_nodelay(true);
      client_->set_keep_alive(true);
    }
    return client_.get();
  }

  std::string login(const std::string& user, const std::string& password) {
    auto res =
        client()->Post("/api/auth/login", json{{"username", user}, {"password", password}}.dump(),
                       "application/json");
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
    headers.insert(extra.begin(), extra.end());
    return client()->Get(path, headers);
  }

  httplib::Result put_chunk(const std::string& token, const std::string& hash,
                            const std::string& frame, std::size_t plain_size) {
    httplib::Headers h = bearer(token);
    h.emplace("X-Compressed", "true");
    h.emplace("X-Chunk-Size", std::to_string(plain_size));
    return client()->Put("/api/files/1/chunks/" + hash, h, frame, "application/octet-stream");
  }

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
    auto res = post(token, "/api/files/1/commit",
                    {{"commit_hash", nullptr},
                     {"files", {{{"action", "upload"}, {"chunks", chunks}, {"path", path}}}},
                     {"message", "add " + path}});
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body);
  }

  std::unique_ptr<TestServer> server_;
  std::unique_ptr<httplib::SSLClient> client_;
};

TEST_F(TestServerTest, ServerInfoReportsThePresentedCertificate) {
  auto res = client()->Get("/api/server-info");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  json info = json::parse(res->body);
  EXPECT_TRUE(info["version"].is_string());
  EXPECT_EQ(info["tls_mode"], "self-signed");
  std::string fingerprint = info["tls_fingerprint"];
  EXPECT_EQ(fingerprint.size(), 95u);
  EXPECT_EQ(fingerprint, presented_fingerprint(server_->port()));
  EXPECT_FALSE(info.contains("success"));  // bare, not enveloped
}

TEST_F(TestServerTest, LoginAnswersBareResponseWithSignedClaims) {
  auto res = client()->Post("/api/auth/login", R"({"password":"alice-pw","username":"alice"})",
                            "application/json");
  ASSERT_EQ(res->status, 200);
  json reply = json::parse(res->body);
  EXPECT_EQ(reply["user"]["id"], 1);
  EXPECT_EQ(reply["user"]["username"], "alice");
  EXPECT_EQ(reply["user"]["role"], "user");
  EXPECT_EQ(reply["must_change_password"], false);
  std::string token = reply["token"];
  std::size_t a = token.find('.'), b = token.rfind('.');
  auto payload =
      common::base64_decode(token.substr(a + 1, b - a - 1), common::Base64Alphabet::kUrlSafe);
  ASSERT_TRUE(payload);
  json claims = json::parse(payload->begin(), payload->end());
  EXPECT_EQ(claims["sub"], "1");
  EXPECT_EQ(claims["username"], "alice");
  EXPECT_EQ(claims["email"], "alice@quarvane.test");
  EXPECT_EQ(claims["role"], "user");
  EXPECT_GT(claims["exp"].get<std::int64_t>(), claims["iat"].get<std::int64_t>());

  auto wrong = client()->Post("/api/auth/login", R"({"password":"nope","username":"alice"})",
                              "application/json");
  EXPECT_EQ(wrong->status, 401);
  EXPECT_TRUE(json::parse(wrong->body)["error"].is_string());
}

TEST_F(TestServerTest, BearerTokenFailuresAre401WithErrorBody) {
  std::string token = login("alice", "alice-pw");
  ASSERT_FALSE(token.empty());
  struct Case {
    httplib::Headers headers;
    const char* error;
  } cases[] = {
      {{}, "Missing bearer token"},
      {{{"Authorization", "Basic abc"}}, "Missing bearer token"},
      {{{"Authorization", "Bearer garbage"}}, "Invalid token"},
      {{{"Authorization", "Bearer " + token.substr(0, token.size() - 2) + "xx"}},
       "Invalid token signature"},
  };
  for (const auto& c : cases) {
    auto res = client()->Get("/api/repositories", c.headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    EXPECT_EQ(json::parse(res->body)["error"], c.error);
  }
  EXPECT_EQ(get(token, "/api/repositories")->status, 200);

  // Refresh gives a working token; logout revokes the one it was sent with.
  auto refreshed = client()->Post("/api/auth/refresh", bearer(token), "", "application/json");
  ASSERT_EQ(refreshed->status, 200);
  std::string fresh = json::parse(refreshed->body)["token"];
  EXPECT_EQ(client()->Post("/api/auth/logout", bearer(token), "", "application/json")->status, 200);
  EXPECT_EQ(get(token, "/api/repositories")->status, 401);
  EXPECT_EQ(get(fresh, "/api/repositories")->status, 200);

  // Past its lifetime a token is refused, and cannot be refreshed.
  control("/__test/clock", {{"advance_seconds", 2 * 86400}});
  auto expired = get(fresh, "/api/repositories");
  EXPECT_EQ(expired->status, 401);
  EXPECT_EQ(json::parse(expired->body)["error"], "Token expired");
  EXPECT_EQ(client()->Post("/api/auth/refresh", bearer(fresh), "", "application/json")->status,
            401);
}

TEST_F(TestServerTest, ChangePasswordNeedsTheCurrentOne) {
  std::string token = login("alice", "alice-pw");
  auto wrong = post(token, "/api/auth/change-password",
                    {{"username", "alice"}, {"current_password", "x"}, {"new_password", "n"}});
  EXPECT_EQ(wrong->status, 400);
  auto ok = post(token, "/api/auth/change-password",
                 {{"username", "alice"}, {"current_password", "alice-pw"}, {"new_password", "n"}});
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(login("alice", "alice-pw").empty());
  EXPECT_FALSE(login("alice", "n").empty());
}

TEST_F(TestServerTest, CheckedInChunksComeBackByteIdentical) {
  std::string token = login("alice", "alice-pw");
  std::string content = compressible_text(300000, 1);
  std::vector<std::string> hashes;
  for (std::size_t offset = 0; offset < content.size(); offset += 100000) {
    hashes.push_back(common::sha256_hex(content.substr(offset, 100000)));
  }
  auto before = post(token, "/api/files/1/chunks/exists", {{"hashes", hashes}});
  ASSERT_EQ(before->status, 200);
  EXPECT_EQ(json::parse(before->body)["data"]["missing"].size(), 3u);

  json commit = check_in(token, "Content/Maps/Level 1.umap", content, 100000);
  EXPECT_EQ(commit["data"]["files_committed"], 1);
  EXPECT_EQ(commit["data"]["revisions"][0]["path"], "Content/Maps/Level 1.umap");
  EXPECT_EQ(commit["data"]["revisions"][0]["revision_number"], 1);

  auto after = post(token, "/api/files/1/chunks/exists", {{"hashes", hashes}});
  EXPECT_EQ(json::parse(after->body)["data"]["existing"].size(), 3u);

  const std::string path = "/api/files/1/content?path=Content%2FMaps%2FLevel%201.umap";
  auto plain = get(token, path);
  ASSERT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->has_header("X-Content-Encoding"));
  EXPECT_EQ(plain->body, content);

  auto packed = get(token, path + "&revision=1", {{"X-Accept-Compression", "zstd"}});
  ASSERT_EQ(packed->status, 200);
  EXPECT_EQ(packed->get_header_value("X-Content-Encoding"), "zstd");
  auto unpacked = storage::decompress_bounded(bytes_of(packed->body));
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), content);

  // A second revision; the first stays readable by number.
  std::string edited = content.substr(0, 150000);
  check_in(token, "Content/Maps/Level 1.umap", edited, 100000);
  EXPECT_EQ(get(token, path)->body, edited);
  EXPECT_EQ(get(token, path + "&revision=1")->body, content);

  auto list = json::parse(get(token, "/api/files/1/list?limit=100000")->body)["data"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["current_revision"], 2);
  EXPECT_EQ(list[0]["file_size"], 150000);
  EXPECT_EQ(list[0]["content_hash"], common::sha256_hex(edited));
  auto sync = json::parse(get(token, "/api/files/1/sync?since_revision=1")->body)["data"];
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0]["revision_number"], 2);
  auto history = json::parse(get(token, "/api/files/1/history?limit=1&offset=1")->body)["data"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["files"][0]["revision_number"], 1);
  std::string first_commit = commit["data"]["commit_hash"];
  auto snap =
      json::parse(get(token, "/api/files/1/snapshot?commit_hash=" + first_commit)->body)["data"];
  ASSERT_EQ(snap.size(), 1u);
  EXPECT_EQ(snap[0]["revision_number"], 1);
  EXPECT_EQ(snap[0]["file_size"], 300000);
}

// A file's whole-content hash is worked out when a reply first names it, and
// a download is sent chunk by chunk: both must still give the whole file.
TEST_F(TestServerTest, ManyChunkFilesAreHashedWholeAndServedFromAnyOffset) {
  std::string token = login("alice", "alice-pw");
  std::string content = compressible_text(250000, 4);
  check_in(token, "a.bin", content, 100000);
  check_in(token, "b.bin", content.substr(0, 120000), 60000);
  const std::string a_hash = common::sha256_hex(content);
  const std::string b_hash = common::sha256_hex(content.substr(0, 120000));

  auto status =
      json::parse(post(token, "/api/files/1/status", {{"paths", {"b.bin", "a.bin"}}})->body);
  EXPECT_EQ(status["data"][0]["server_hash"], b_hash);
  EXPECT_EQ(status["data"][1]["server_hash"], a_hash);
  auto list = json::parse(get(token, "/api/files/1/list")->body)["data"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["content_hash"], a_hash);
  EXPECT_EQ(list[1]["content_hash"], b_hash);

  std::string frames;
  for (std::size_t offset = 0; offset < content.size(); offset += 100000)
    frames += zstd(content.substr(offset, 100000));
  struct Case {
    const char* compression;
    const std::string& whole;
  } cases[] = {{"", content}, {"zstd", frames}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compression);
    // Across the first chunk's end into the third chunk.
    const std::size_t from = 99990, to = c.whole.size() - 7;
    auto res = get(token, "/api/files/1/content?path=a.bin",
                   {{"X-Accept-Compression", c.compression},
                    {"Range", "bytes=" + std::to_string(from) + "-" + std::to_string(to)}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("Content-Range"), "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(to) + "/" +
                                                          std::to_string(c.whole.size()));
    EXPECT_EQ(res->body, c.whole.substr(from, to - from + 1));
  }
}

TEST_F(TestServerTest, ZstdDownloadsOfEmptyAndPlainUploadedFilesDecode) {
  std::string token = login("alice", "alice-pw");
  std::string plain = compressible_text(5000, 9);
  std::string hash = common::sha256_hex(plain);
  httplib::Headers h = bearer(token);
  h.emplace("X-Chunk-Size", std::to_string(plain.size()));  // sent without X-Compressed
  ASSERT_EQ(
      client()->Put("/api/files/1/chunks/" + hash, h, plain, "application/octet-stream")->status,
      200);
  auto res = post(token, "/api/files/1/commit",
                  {{"commit_hash", nullptr},
                   {"files",
                    {{{"action", "add"},
                      {"chunks", {{{"hash", hash}, {"offset", 0}, {"size", 5000}}}},
                      {"path", "plain.bin"}},
                     {{"action", "add"}, {"chunks", json::array()}, {"path", "empty.bin"}}}},
                   {"message", "m"}});
  ASSERT_EQ(res->status, 200) << res->body;
  for (const auto& [path, expected] :
       {std::pair{"plain.bin", plain}, std::pair{"empty.bin", std::string()}}) {
    auto got = get(token, std::string("/api/files/1/content?path=") + path,
                   {{"X-Accept-Compression", "zstd"}});
    ASSERT_EQ(got->status, 200);
    EXPECT_EQ(got->get_header_value("X-Content-Encoding"), "zstd");
    auto unpacked = storage::decompress_bounded(bytes_of(got->body));
    ASSERT_TRUE(unpacked) << path << ": " << unpacked.error().message();
    EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), expected) << path;
  }
}

TEST_F(TestServerTest, DeletedFilesAreListedAndNotServed) {
  std::string token = login("alice", "alice-pw");
  check_in(token, "a.txt", "hello", 100);
  auto res =
      post(token, "/api/files/1/commit",
           {{"commit_hash", "c-2"},
            {"files", {{{"action", "delete"}, {"chunks", json::array()}, {"path", "a.txt"}}}},
            {"message", "rm"}});
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(json::parse(get(token, "/api/files/1/deletions")->body)["data"], json({"a.txt"}));
  EXPECT_EQ(get(token, "/api/files/1/content?path=a.txt")->status, 404);
  auto list = json::parse(get(token, "/api/files/1/list")->body)["data"];
  EXPECT_EQ(list[0]["is_deleted"], true);
}

TEST_F(TestServerTest, BadChunksAreRefused) {
  std::string token = login("alice", "alice-pw");
  std::string plain = "chunk bytes";
  std::string hash = common::sha256_hex(plain);
  std::string other = common::sha256_hex(std::string("other"));
  struct Case {
    std::string hash;
    std::string body;
    std::size_t size;
    bool compressed;
    const char* code;
  } cases[] = {
      {other, zstd(plain), plain.size(), true, "HASH_MISMATCH"},
      {hash, zstd(plain), plain.size() + 1, true, "SIZE_MISMATCH"},
      {hash, zstd(plain), plain.size() - 1, true, "INVALID_CHUNK"},  // frame exceeds the size
      {hash, "not zstd at all", plain.size(), true, "INVALID_CHUNK"},
      {hash, plain, plain.size() + 1, false, "SIZE_MISMATCH"},
      {"ABC", zstd(plain), plain.size(), true, "INVALID_HASH"},
  };
  for (const auto& c : cases) {
    httplib::Headers h = bearer(token);
    h.emplace("X-Compressed", c.compressed ? "true" : "false");
    h.emplace("X-Chunk-Size", std::to_string(c.size));
    auto res =
        client()->Put("/api/files/1/chunks/" + c.hash, h, c.body, "application/octet-stream");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << c.code;
    EXPECT_EQ(json::parse(res->body)["code"], c.code);
  }
  auto exists = post(token, "/api/files/1/chunks/exists", {{"hashes", {hash}}});
  EXPECT_EQ(json::parse(exists->body)["data"]["existing"].size(), 0u);
  std::vector<std::string> too_many(1001, hash);
  EXPECT_EQ(post(token, "/api/files/1/chunks/exists", {{"hashes", too_many}})->status, 400);
  std::vector<std::string> most(1000, hash);
  EXPECT_EQ(post(token, "/api/files/1/chunks/exists", {{"hashes", most}})->status, 200);
}

TEST_F(TestServerTest, CommitRefusesMissingChunksAndGaps) {
  std::string token = login("alice", "alice-pw");
  std::string a = "aaaa", b = "bbbbbb";
  put_chunk(token, common::sha256_hex(a), zstd(a), a.size());
  put_chunk(token, common::sha256_hex(b), zstd(b), b.size());
  auto ref = [](const std::string& s, std::size_t offset) {
    return json{{"hash", common::sha256_hex(s)},
                {"offset", offset},
                {"size", s.size()},
                {"compressed_size", 0}};
  };
  struct Case {
    json chunks;
    const char* code;
  } cases[] = {
      {{ref(a, 0), ref(b, 5)}, "BAD_OFFSETS"},
      {{ref(a, 1)}, "BAD_OFFSETS"},
      {{ref(b, 0), ref(a, 0)}, "BAD_OFFSETS"},
      {{ref("missing", 0)}, "MISSING_CHUNK"},
      {{{{"hash", common::sha256_hex(a)}, {"offset", 0}, {"size", 3}}}, "CHUNK_SIZE_MISMATCH"},
  };
  for (const auto& c : cases) {
    auto res = post(token, "/api/files/1/commit",
                    {{"commit_hash", nullptr},
                     {"files", {{{"action", "add"}, {"chunks", c.chunks}, {"path", "f"}}}},
                     {"message", "m"}});
    EXPECT_EQ(res->status, 400) << c.code;
    EXPECT_EQ(json::parse(res->body)["code"], c.code);
  }
  auto ok =
      post(token, "/api/files/1/commit",
           {{"commit_hash", "h"},
            {"files", {{{"action", "add"}, {"chunks", {ref(a, 0), ref(b, 4)}}, {"path", "f"}}}},
            {"message", "m"}});
  ASSERT_EQ(ok->status, 200);
  EXPECT_EQ(get(token, "/api/files/1/content?path=f")->body, a + b);
  // The same batch retried under the same commit hash gets the same revision.
  auto again =
      post(token, "/api/files/1/commit",
           {{"commit_hash", "h"},
            {"files", {{{"action", "add"}, {"chunks", {ref(a, 0), ref(b, 4)}}, {"path", "f"}}}},
            {"message", "m"}});
  EXPECT_EQ(json::parse(again->body)["data"]["revisions"],
            json::parse(ok->body)["data"]["revisions"]);
  EXPECT_EQ(json::parse(get(token, "/api/files/1/history")->body)["data"].size(), 1u);
}

TEST_F(TestServerTest, UnsafeAndMalformedInputGetsA4xx) {
  std::string token = login("alice", "alice-pw");
  auto commit_at = [&](const std::string& path) {
    return post(token, "/api/files/1/commit",
                {{"commit_hash", nullptr},
                 {"files", {{{"action", "upload"}, {"chunks", json::array()}, {"path", path}}}},
                 {"message", "m"}});
  };
  for (const char* path : {"../escape", "/etc/passwd", "a/../../b", "C:/x", "a\\b", ""}) {
    auto res = commit_at(path);
    EXPECT_EQ(res->status, 400) << path;
  }
  EXPECT_EQ(get(token, "/api/files/1/content?path=..%2Fescape")->status, 400);
  EXPECT_EQ(post(token, "/api/files/1/checkout", {{"paths", {"../x"}}})->status, 400);
  EXPECT_EQ(post(token, "/api/files/1/status", {{"paths", {"/abs"}}})->status, 400);

  auto raw = [&](const std::string& path, const std::string& body) {
    return client()->Post(path, bearer(token), body, "application/json")->status;
  };
  EXPECT_EQ(raw("/api/files/1/commit", "{not json"), 400);
  EXPECT_EQ(raw("/api/files/1/commit", R"({"message": 5, "files": []})"), 400);
  EXPECT_EQ(raw("/api/files/1/commit", R"({"message": "m", "files": {}})"), 400);
  EXPECT_EQ(raw("/api/files/1/checkout", R"({"paths": [1]})"), 400);
  EXPECT_EQ(raw("/api/files/1/checkout", R"({"paths": ["a"], "force": "yes"})"), 400);
  EXPECT_EQ(raw("/api/auth/login", R"({"username": 1})"), 400);
  EXPECT_EQ(get(token, "/api/files/1/list?limit=abc")->status, 400);
  EXPECT_EQ(get(token, "/api/files/99/list")->status, 404);
  EXPECT_EQ(get(token, "/api/files/x/list")->status, 404);
  EXPECT_EQ(get(token, "/api/repositories")->status, 200);
  auto unknown = get(token, "/api/no/such/route");  // on the same worker, after a 200
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(json::parse(unknown->body)["error"], "Not found");
  EXPECT_EQ(json::parse(get(token, "/api/files/99/list")->body)["error"], "Repository not found");
}

TEST_F(TestServerTest, OversizeBodyIs413) {
  start([](ServerOptions& o) { o.max_body_bytes = 4096; });
  std::string token = login("alice", "alice-pw");
  std::string big(10000, 'x');
  auto res = client()->Put("/api/files/1/chunks/" + common::sha256_hex(big), bearer(token), big,
                           "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

// An upload whose client goes away half way through the body stores
// nothing, and the server goes on taking uploads on other connections.
TEST_F(TestServerTest, AnUploadCutShortStoresNothing) {
  std::string token = login("alice", "alice-pw");
  std::string plain = compressible_text(300000, 4);
  std::string hash = common::sha256_hex(plain);
  std::string head = "PUT /api/files/1/chunks/" + hash + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     "Authorization: Bearer " + token +
                     "\r\nContent-Length: " + std::to_string(plain.size()) + "\r\n\r\n";
  EXPECT_TRUE(send_over_tls(server_->port(), head + plain.substr(0, plain.size() / 2)));
  EXPECT_EQ(post(token, "/api/files/1/chunks/exists", {{"hashes", {hash}}})->body,
            json({{"success", true}, {"data", {{"existing", json::array()}, {"missing", {hash}}}}})
                .dump());
  httplib::Headers h = bearer(token);
  auto whole = client()->Put("/api/files/1/chunks/" + hash, h, plain, "application/octet-stream");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200) << whole->body;
}

TEST_F(TestServerTest, LocksBlockOtherUsersUnlessForced) {
  std::string alice = login("alice", "alice-pw");
  std::string bob = login("bob", "bob-pw");
  auto mine = json::parse(post(alice, "/api/files/1/checkout", {{"paths", {"a", "b"}}})->body);
  EXPECT_EQ(mine["data"]["locks_acquired"], 2);
  EXPECT_EQ(mine["data"]["locks_failed"], 0);
  auto theirs = json::parse(
      post(bob, "/api/files/1/checkout", {{"force", false}, {"paths", {"a", "c"}}})->body);
  EXPECT_EQ(theirs["data"]["locks_acquired"], 1);
  EXPECT_EQ(theirs["data"]["locks_failed"], 1);

  auto locks = json::parse(get(bob, "/api/locks/1/status")->body)["data"];
  ASSERT_EQ(locks.size(), 3u);
  EXPECT_TRUE(locks[0]["id"].is_string());
  EXPECT_EQ(locks[0]["file_path"], "a");
  EXPECT_EQ(locks[0]["username"], "alice");
  EXPECT_EQ(locks[0]["user_id"], 1);
  EXPECT_TRUE(locks[0]["expires_at"].is_string());

  // Bob cannot commit over Alice's lock, nor release it; with force he takes it.
  auto blocked =
      post(bob, "/api/files/1/commit",
           {{"commit_hash", nullptr},
            {"files", {{{"action", "upload"}, {"chunks", json::array()}, {"path", "a"}}}},
            {"message", "m"}});
  EXPECT_EQ(blocked->status, 409);
  post(bob, "/api/locks/1/release", {{"paths", {"a"}}});
  EXPECT_EQ(json::parse(get(bob, "/api/locks/1/status")->body)["data"][0]["username"], "alice");
  auto forced =
      json::parse(post(bob, "/api/files/1/checkout", {{"force", true}, {"paths", {"a"}}})->body);
  EXPECT_EQ(forced["data"]["locks_acquired"], 1);

  // Heartbeat (a bare array of paths) extends only the caller's own locks.
  auto beat =
      client()->Post("/api/locks/1/heartbeat", bearer(alice), R"(["a","b"])", "application/json");
  EXPECT_EQ(json::parse(beat->body)["data"], 1);
  auto status = json::parse(post(alice, "/api/files/1/status", {{"paths", {"a", "zzz"}}})->body);
  EXPECT_EQ(status["data"][0]["locked_by"], "bob");
  EXPECT_EQ(status["data"][1]["state"], "untracked");
  EXPECT_TRUE(status["data"][1]["locked_by"].is_null());

  // Locks run out without a heartbeat.
  control("/__test/clock", {{"advance_seconds", 3601}});
  EXPECT_TRUE(json::parse(get(alice, "/api/locks/1/status")->body)["data"].empty());
}

TEST_F(TestServerTest, DeactivatingAUserReleasesTheirLocks) {
  std::string alice = login("alice", "alice-pw");
  std::string bob = login("bob", "bob-pw");
  std::string root = login("root", "root-pw");
  post(alice, "/api/files/1/checkout", {{"paths", {"a", "b"}}});
  post(bob, "/api/files/1/checkout", {{"paths", {"c"}}});
  auto gone = client()->Delete("/api/admin/users/1", bearer(root));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 200) << gone->body;
  auto locks = json::parse(get(bob, "/api/locks/1/status")->body)["data"];
  ASSERT_EQ(locks.size(), 1u) << locks.dump();
  EXPECT_EQ(locks[0]["username"], "bob");
  // Bob can now take what Alice held without forcing it.
  auto taken = json::parse(post(bob, "/api/files/1/checkout", {{"paths", {"a"}}})->body);
  EXPECT_EQ(taken["data"]["locks_acquired"], 1);
}

TEST_F(TestServerTest, AGetWithABodyKeepsItsConnection) {
  std::string alice = login("alice", "alice-pw");
  httplib::Request with_body;
  with_body.method = "GET";
  with_body.path = "/api/__echo/first";
  with_body.headers = {{"Content-Type", "application/json"}};
  with_body.body = R"({"looks": "like a request line"})";
  auto first = client()->send(with_body);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200) << first->body;
  auto second = get(alice, "/api/__echo/second");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 200) << second->body;
  auto log = json::parse(client()->Get("/__test/requests")->body)["requests"];
  ASSERT_EQ(log.size(), 3u) << log.dump();  // the sign-in, then both requests
  EXPECT_EQ(log[1]["path"], "/api/__echo/first");
  EXPECT_EQ(log[2]["path"], "/api/__echo/second");
  EXPECT_EQ(log[1]["headers"]["remote_port"], log[2]["headers"]["remote_port"]);
}

TEST_F(TestServerTest, StatusFaultFailsNextRequestsThenSwitchesOff) {
  std::string token = login("alice", "alice-pw");
  control("/__test/faults", {{"rules",
                              {{{"route", "GET /api/repositories"},
                                {"fault", "status"},
                                {"status", 500},
                                {"times", 2},
                                {"message", "boom"}}}}});
  for (int i = 0; i < 2; ++i) {
    auto res = get(token, "/api/repositories");
    EXPECT_EQ(res->status, 500);
    EXPECT_EQ(json::parse(res->body)["error"], "boom");
  }
  EXPECT_EQ(get(token, "/api/repositories")->status, 200);
  EXPECT_EQ(get(token, "/api/locks/1/status")->status, 200);
}

TEST_F(TestServerTest, ReplyFaultsShapeTheBody) {
  std::string token = login("alice", "alice-pw");
  struct Case {
    json rule;
    int status;
    std::function<void(const httplib::Response&)> check;
  } cases[] = {
      {{{"fault", "status"}, {"status", 429}, {"body", "text"}, {"message", "slow down"}},
       429,
       [](const httplib::Response& r) {
         EXPECT_EQ(r.body, "slow down");
       }},
      {{{"fault", "status"}, {"status", 403}, {"body", "empty"}},
       403,
       [](const httplib::Response& r) {
         EXPECT_EQ(r.body, "");
       }},
      {{{"fault", "malformed_json"}},
       200,
       [](const httplib::Response& r) {
         EXPECT_TRUE(json::parse(r.body, nullptr, false).is_discarded());
       }},
      {{{"fault", "no_data"}},
       200,
       [](const httplib::Response& r) {
         EXPECT_EQ(r.body, R"({"success":true})");
       }},
      {{{"fault", "duplicate_key"}},
       200,
       [](const httplib::Response& r) {
         EXPECT_EQ(r.body.rfind(R"({"data":)", 0), 0u) << r.body;
         EXPECT_NE(r.body.find(R"(,"data":)"), std::string::npos) << r.body;
       }},
  };
  for (auto& c : cases) {
    c.rule["route"] = "GET /api/locks/*/status";
    control("/__test/faults", {{"rules", {c.rule}}});
    auto res = get(token, "/api/locks/1/status");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << c.rule.dump();
    c.check(*res);
    EXPECT_EQ(get(token, "/api/locks/1/status")->body, R"({"data":[],"success":true})");
  }
}

TEST_F(TestServerTest, ConnectionFaultsCutTheReply) {
  auto pacer = std::make_shared<NotingPacer>();
  start([&](ServerOptions& options) { options.pacer = pacer; });
  std::string token = login("alice", "alice-pw");
  check_in(token, "big.bin", compressible_text(200000, 2), 100000);
  struct Case {
    const char* fault;
    std::vector<std::int64_t> waits;  // what the server waited for before the cut
  };
  for (const Case& c : {Case{"drop", {}}, Case{"truncate", {}}, Case{"stall", {300}}}) {
    control(
        "/__test/faults",
        {{"rules", {{{"route", "/api/files/1/content"}, {"fault", c.fault}, {"stall_ms", 300}}}}});
    pacer->clear();
    auto res = get(token, "/api/files/1/content?path=big.bin");
    EXPECT_FALSE(res) << c.fault << " answered " << res->status;
    EXPECT_EQ(pacer->waits(), c.waits) << c.fault;
    EXPECT_EQ(get(token, "/api/files/1/content?path=big.bin")->body.size(), 200000u) << c.fault;
  }
}

TEST_F(TestServerTest, LatencyAndBandwidthSlowReplies) {
  auto pacer = std::make_shared<NotingPacer>();
  start([&](ServerOptions& options) { options.pacer = pacer; });
  std::string token = login("alice", "alice-pw");
  check_in(token, "f.bin", compressible_text(20000, 3), 20000);
  control("/__test/faults", {{"latency_ms", 100}, {"bandwidth_bytes_per_sec", 100000}});
  pacer->clear();
  auto res = get(token, "/api/files/1/content?path=f.bin");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body.size(), 20000u);
  // 100 ms first, then 20000 B at 100 kB/s in slices, all before the last byte.
  auto waits = pacer->waits();
  ASSERT_GT(waits.size(), 2u);
  EXPECT_EQ(waits.front(), 100);
  EXPECT_EQ(std::accumulate(waits.begin() + 1, waits.end(), std::int64_t{0}), 200);
  auto cleared = client()->Delete("/__test/faults");
  EXPECT_EQ(cleared->status, 200);
  pacer->clear();
  EXPECT_EQ(get(token, "/api/files/1/content?path=f.bin")->body.size(), 20000u);
  EXPECT_TRUE(pacer->waits().empty());
}

TEST_F(TestServerTest, RequestLogShowsWhatTheClientSent) {
  std::string token = login("alice", "alice-pw");
  client()->Delete("/__test/requests");
  httplib::Headers h = bearer(token);
  h.emplace("X-Accept-Compression", "zstd");
  client()->Post("/api/files/1/checkout", h, R"({"force":false,"paths":["x"]})",
                 "application/json");
  auto res = client()->Get("/__test/requests");
  auto entries = json::parse(res->body)["requests"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["method"], "POST");
  EXPECT_EQ(entries[0]["path"], "/api/files/1/checkout");
  EXPECT_EQ(entries[0]["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(entries[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(entries[0]["body"], R"({"force":false,"paths":["x"]})");
  EXPECT_EQ(entries[0]["status"], 200);
}

TEST_F(TestServerTest, RotatedCertificateIsShownAndReportedAsAsked) {
  std::string first = server_->fingerprint();
  auto rotated = control("/__test/certificate", {{"reported_fingerprint", "previous"}});
  std::string second = rotated["fingerprint"];
  EXPECT_NE(first, second);
  EXPECT_EQ(presented_fingerprint(server_->port()), second);
  auto info = json::parse(client()->Get("/api/server-info")->body);
  EXPECT_EQ(info["tls_fingerprint"], first);  // the false report

  control("/__test/certificate", {{"reported_fingerprint", "actual"}});
  std::string third = server_->fingerprint();
  EXPECT_EQ(json::parse(client()->Get("/api/server-info")->body)["tls_fingerprint"], third);
  EXPECT_EQ(presented_fingerprint(server_->port()), third);
}

TEST_F(TestServerTest, DataFolderKeepsRepositoriesAcrossRuns) {
  quarvane::testing::TempDir data;
  start([&](ServerOptions& o) { o.data_folder = data.path(); });
  std::string token = login("alice", "alice-pw");
  check_in(token, "kept.txt", "persistent bytes", 4);
  post(token, "/api/files/1/checkout", {{"paths", {"kept.txt"}}});
  start([&](ServerOptions& o) { o.data_folder = data.path(); });
  token = login("alice", "alice-pw");
  EXPECT_EQ(get(token, "/api/files/1/content?path=kept.txt")->body, "persistent bytes");
  // Its hash was never asked for before the restart, so it is worked out
  // from the chunks the folder kept.
  EXPECT_EQ(json::parse(get(token, "/api/files/1/list")->body)["data"][0]["content_hash"],
            common::sha256_hex(std::string("persistent bytes")));
  EXPECT_EQ(json::parse(get(token, "/api/locks/1/status")->body)["data"].size(), 1u);
  EXPECT_EQ(json::parse(get(token, "/api/repositories")->body)["data"].size(), 1u);
}

TEST_F(TestServerTest, FileStatusNamesEachStateAsTheCallerSeesIt) {
  std::string alice = login("alice", "alice-pw");
  std::string bob = login("bob", "bob-pw");
  check_in(alice, "a.txt", "first", 100);
  check_in(alice, "gone.txt", "bye", 100);
  post(alice, "/api/files/1/commit",
       {{"commit_hash", nullptr},
        {"files", {{{"action", "delete"}, {"chunks", json::array()}, {"path", "gone.txt"}}}},
        {"message", "rm"}});
  auto state = [&](const std::string& token, const std::string& path) {
    auto res = post(token, "/api/files/1/status", {{"paths", {path}}});
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body)["data"][0]["state"].get<std::string>();
  };
  EXPECT_EQ(state(alice, "a.txt"), "pristine");   // she committed the latest
  EXPECT_EQ(state(bob, "a.txt"), "out_of_date");  // he was never served it
  EXPECT_EQ(get(bob, "/api/files/1/content?path=a.txt")->status, 200);
  EXPECT_EQ(state(bob, "a.txt"), "pristine");
  check_in(alice, "a.txt", "second", 100);
  EXPECT_EQ(state(bob, "a.txt"), "out_of_date");
  EXPECT_EQ(get(bob, "/api/files/1/content?path=a.txt&revision=1")->status, 200);
  EXPECT_EQ(state(bob, "a.txt"), "out_of_date");  // an older revision is not the latest
  post(alice, "/api/files/1/checkout", {{"paths", {"a.txt"}}});
  EXPECT_EQ(state(alice, "a.txt"), "modified");
  EXPECT_EQ(state(bob, "a.txt"), "locked");
  EXPECT_EQ(state(bob, "gone.txt"), "deleted");
  EXPECT_EQ(state(bob, "never.txt"), "untracked");
  post(alice, "/api/locks/1/release", {{"paths", {"a.txt"}}});
  EXPECT_EQ(state(alice, "a.txt"), "pristine");
}

class TestServerRolesTest : public TestServerTest {
 protected:
  void SetUp() override {
    start([](ServerOptions& o) {
      o.users.push_back({"lena", "lena-pw", "lead"});
      o.users.push_back({"pat", "pat-pw", "project_admin"});
      o.repositories = {"game", "patch"};
    });
  }

  int status_of(const httplib::Result& res) { return res ? res->status : -1; }

  httplib::Result put(const std::string& token, const std::string& path, const json& body) {
    return client()->Put(path, bearer(token), body.dump(), "application/json");
  }

  httplib::Result remove(const std::string& token, const std::string& path) {
    return client()->Delete(path, bearer(token));
  }

  std::int64_t user_id(const std::string& root, const std::string& name) {
    auto listed = get(root, "/api/admin/users");
    const json users = json::parse(listed->body)["data"];
    for (const json& user : users) {
      if (user["username"] == name)
        return user["id"].get<std::int64_t>();
    }
    ADD_FAILURE() << "no user " << name << " in " << listed->body;
    return 0;
  }
};

TEST_F(TestServerRolesTest, MembersDeleteOnlyTheirOwnCardsAndAssignOnlyThemselves) {
  std::string alice = login("alice", "alice-pw");
  std::string bob = login("bob", "bob-pw");
  std::string lena = login("lena", "lena-pw");
  std::string root = login("root", "root-pw");
  auto card = [&](const std::string& token, const std::string& title) {
    auto res = post(token, "/api/tasks/1/tasks", {{"title", title}});
    EXPECT_EQ(status_of(res), 200) << (res ? res->body : "");
    return json::parse(res->body)["data"]["id"].get<std::int64_t>();
  };
  auto task = [](std::int64_t id) {
    return "/api/tasks/1/tasks/" + std::to_string(id);
  };
  const std::int64_t alice_id = user_id(root, "alice");
  const std::int64_t bob_id = user_id(root, "bob");

  std::int64_t alices = card(alice, "alice's");
  EXPECT_EQ(status_of(remove(bob, task(alices))), 403);
  EXPECT_EQ(status_of(put(bob, task(alices) + "/assignees", {{"user_ids", {alice_id}}})), 403);
  EXPECT_EQ(status_of(put(bob, task(alices) + "/assignees", {{"user_ids", {bob_id}}})), 200);
  EXPECT_EQ(status_of(put(bob, task(alices) + "/assignees", {{"user_ids", json::array()}})), 200);
  EXPECT_EQ(status_of(put(lena, task(alices) + "/assignees", {{"user_ids", {alice_id}}})), 200);
  EXPECT_EQ(status_of(put(bob, task(alices) + "/assignees", {{"user_ids", json::array()}})),
            403);  // taking Alice off is a manager's
  EXPECT_EQ(status_of(put(bob, task(alices), {{"title", "renamed"}})), 200);
  EXPECT_EQ(status_of(remove(alice, task(alices))), 200);
  EXPECT_EQ(status_of(remove(lena, task(card(bob, "bob's")))), 200);
  EXPECT_EQ(status_of(remove(root, task(card(bob, "bob's again")))), 200);

  EXPECT_EQ(status_of(post(bob, "/api/tasks/1/columns", {{"name", "Blocked"}})), 403);
  auto column = post(lena, "/api/tasks/1/columns", {{"name", "Blocked"}});
  ASSERT_EQ(status_of(column), 200) << column->body;
  std::string at = "/api/tasks/1/columns/" + json::parse(column->body)["data"]["id"].dump();
  EXPECT_EQ(status_of(put(bob, at, {{"name", "Stuck"}})), 403);
  EXPECT_EQ(status_of(remove(bob, at)), 403);
  EXPECT_EQ(status_of(remove(root, at)), 200);
}

TEST_F(TestServerRolesTest, OnlyAServerAdministratorPublishesOrUpdatesTheServer) {
  std::string alice = login("alice", "alice-pw");
  std::string pat = login("pat", "pat-pw");
  std::string root = login("root", "root-pw");
  json link = {{"source_repo_id", 1}, {"target_repo_id", 2}, {"path_patterns", {"**"}}};
  EXPECT_EQ(status_of(post(alice, "/api/distribution/links", link)), 403);
  EXPECT_EQ(status_of(post(pat, "/api/distribution/links", link)), 403);
  auto made = post(root, "/api/distribution/links", link);
  ASSERT_EQ(status_of(made), 200) << made->body;
  std::string at = "/api/distribution/links/" + json::parse(made->body)["data"]["id"].dump();
  EXPECT_EQ(status_of(post(alice, at + "/publish", json::object())), 403);
  EXPECT_EQ(status_of(put(alice, at, {{"is_active", false}})), 403);
  EXPECT_EQ(status_of(remove(alice, at)), 403);
  EXPECT_EQ(status_of(get(alice, "/api/distribution/links?repo_id=1")), 200);  // reading is open
  EXPECT_EQ(status_of(post(root, at + "/publish", json::object())), 200);

  EXPECT_EQ(status_of(post(pat, "/api/admin/server/update", json::object())), 403);
  EXPECT_EQ(status_of(post(alice, "/api/admin/server/update", json::object())), 403);
  EXPECT_EQ(status_of(post(root, "/api/admin/server/update", json::object())), 200);
}

TEST_F(TestServerRolesTest, AProjectAdministratorAdministersOnlyTheRepositoriesGranted) {
  std::string alice = login("alice", "alice-pw");
  std::string pat = login("pat", "pat-pw");
  std::string root = login("root", "root-pw");
  EXPECT_EQ(status_of(get(pat, "/api/admin/permissions/1")), 403);
  auto granted =
      post(root, "/api/admin/repositories/1/admins", {{"user_id", user_id(root, "pat")}});
  ASSERT_EQ(status_of(granted), 200) << granted->body;
  EXPECT_EQ(status_of(get(pat, "/api/admin/permissions/1")), 200);
  EXPECT_EQ(status_of(get(pat, "/api/admin/permissions/2")), 403);
  EXPECT_EQ(status_of(get(pat, "/api/admin/repositories/1/build-access")), 200);
  EXPECT_EQ(status_of(get(pat, "/api/admin/repositories/1/admins")), 403);
  EXPECT_EQ(status_of(get(alice, "/api/admin/permissions/1")), 403);

  // What is the whole server's stays a server administrator's.
  EXPECT_EQ(status_of(get(pat, "/api/admin/groups")), 403);
  EXPECT_EQ(status_of(get(pat, "/api/admin/audit")), 403);
  EXPECT_EQ(status_of(post(pat, "/api/repositories", {{"name", "more"}})), 403);
  EXPECT_EQ(status_of(put(pat, "/api/admin/users/1", {{"role", "admin"}})), 403);
  EXPECT_EQ(status_of(post(pat, "/api/admin/users",
                           {{"username", "boss"},
                            {"email", "boss@quarvane.test"},
                            {"password", "boss-pw-long"},
                            {"role", "admin"}})),
            403);
  auto member = post(pat, "/api/admin/users",
                     {{"username", "newbie"},
                      {"email", "newbie@quarvane.test"},
                      {"password", "newbie-pw-long"},
                      {"role", "user"}});
  EXPECT_EQ(status_of(member), 200) << member->body;
  EXPECT_EQ(status_of(get(pat, "/api/admin/users")), 200);
  EXPECT_EQ(status_of(get(root, "/api/admin/groups")), 200);
}

// A request line with a method the server does not know gets a 400, and
// what follows it on the connection is never taken for a request of its
// own: its header is read whole and the connection goes on, or it is closed.
TEST_F(TestServerTest, AnExtensionMethodIsRefusedWithoutDesynchronisingTheConnection) {
  std::string alice = login("alice", "alice-pw");
  const std::string next =
      "GET /api/__echo/after HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Authorization: Bearer " +
      alice + "\r\n\r\n";
  // Header lines that would parse as request lines of their own.
  std::string frob =
      "FROB /api/repositories HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "X-Smuggled: GET /api/__echo/smuggled HTTP/1.1\r\n"
      "Content-Length: 5\r\n\r\nhello";
  auto lines = status_lines(exchange_over_tls(server_->port(), frob + next, 1500));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 12), "HTTP/1.1 400");
  EXPECT_LE(lines.size(), 2u);
  if (lines.size() == 2) {
    EXPECT_EQ(lines[1].substr(0, 12), "HTTP/1.1 200");
  }
  // A body the server cannot measure ends the connection after the 400.
  std::string chunked =
      "FROB / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
      "\r\n5\r\nhello\r\n0\r\n\r\n";
  lines = status_lines(exchange_over_tls(server_->port(), chunked + next, 1500));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 12), "HTTP/1.1 400");
  auto log = json::parse(client()->Get("/__test/requests")->body)["requests"];
  for (const json& entry : log)
    EXPECT_NE(entry["path"], "/api/__echo/smuggled") << log.dump();
}

}  // namespace
}  // namespace quarvane::test_server
