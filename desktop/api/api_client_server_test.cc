// The API client against the test server: the whole road of a request over
// pinned TLS, with the server's own replies and the faults it shows on demand.
#include <gtest/gtest.h>

#include "common/sha256.h"
#include "desktop/api/api_client.h"
#include "desktop/api/token_expiry.h"
#include "desktop/net/http_clients.h"
#include "test_server.h"

namespace quarvane::desktop {
namespace {

// SetUp runs before each test, so no test sees another's files, locks, faults or certificate.
// Members are destroyed in reverse order of declaration, so both clients go before the server they
// talk to.
class ApiClientServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_server::ServerOptions options;
    options.users = {{"ana", "secret", "admin"}};
    options.repositories = {"game"};
    options.quiet = true;
    options.threads = 2;
    auto server = test_server::TestServer::create(options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->start());
    // The pin is stored under the bare host, without the port. Without it the login below would be
    // refused during the TLS handshake.
    store_->insert("127.0.0.1", server_->fingerprint());
    auto http = build_shared_http_client(store_);
    ASSERT_TRUE(http);
    http_ = std::make_unique<HttpClient>(*http);
    client_ = std::make_unique<ApiClient>(server_->url(), *http_);

    // Login comes first because the later calls need its token. Its reply is bare, with `token`
    // and `user` at the top level and no `data` around them.
    auto login = client_->request<json::JsonValue>(
        "POST", "/api/auth/login",
        json::JsonValue::object({{"username", "ana"}, {"password", "secret"}}));
    ASSERT_TRUE(login) << login.error().display_text();
    client_->set_token(*login->find("token")->as_string());
    // The numeric id is turned into decimal text because get_locks compares owners as strings.
    user_id_ = std::to_string(*login->pointer("/user/id")->as_i64());
    auto repos = client_->list_repositories();
    ASSERT_TRUE(repos) << repos.error().display_text();
    ASSERT_EQ(repos->size(), 1u);
    repo_id_ = *(*repos)[0].find("id")->as_string();
  }

  // Wraps a single rule in the `rules` array and posts it over the same client. A failed ASSERT
  // leaves only this helper, not the calling test.
  void fault(const char* rule_json) {
    auto rules = json::parse_json(std::string(R"({"rules":[)") + rule_json + "]}");
    ASSERT_TRUE(rules);
    ASSERT_TRUE(client_->request<json::JsonValue>("POST", "/__test/faults", *rules));
  }

  // Stores `content` as one chunk and commits it at `path`.
  void commit_file(const std::string& path, const std::string& content) {
    // The hash is both the chunk's address in the upload URL and its reference in the commit, so
    // both must come from the same bytes.
    std::string hash = common::sha256_hex(content);
    // The body is raw bytes rather than JSON, so this goes through the HTTP client directly and
    // has to set the token header itself.
    HttpRequest put{"PUT",
                    server_->url() + "/api/files/" + repo_id_ + "/chunks/" + hash,
                    {{"Authorization", "Bearer " + *client_->token(), true},
                     {"Content-Type", "application/octet-stream", false},
                     {"X-Compressed", "false", false}},
                    content,
                    {}};
    auto stored = http_->send(put);
    ASSERT_TRUE(stored && stored->status == 200)
        << (stored ? stored->body : stored.error().full_text());
    // One chunk covers the whole file, hence offset 0 and a size equal to the content length.
    json::JsonValue chunk = json::JsonValue::object(
        {{"hash", hash}, {"offset", 0}, {"size", static_cast<std::int64_t>(content.size())}});
    json::JsonValue file = json::JsonValue::object(
        {{"path", path}, {"action", "upload"}, {"chunks", json::JsonValue::array({chunk})}});
    auto committed = client_->request<json::JsonValue>(
        "POST", "/api/files/" + repo_id_ + "/commit",
        json::JsonValue::object({{"message", "add"}, {"files", json::JsonValue::array({file})}}));
    ASSERT_TRUE(committed) << committed.error().display_text();
  }

  std::unique_ptr<test_server::TestServer> server_;
  std::shared_ptr<PinStore> store_ = std::make_shared<PinStore>();
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<ApiClient> client_;
  std::string user_id_;
  std::string repo_id_;
};

TEST_F(ApiClientServerTest, FilesRoundTripWithCompressedDownloadAndOwnLocks) {
  // The slashes and the space in this path must survive percent-encoding in the download query.
  const std::string path = "Content/Maps/Level 1.umap";
  const std::string content(20000, 'q');
  commit_file(path, content);

  auto files = client_->list_files(repo_id_);
  ASSERT_TRUE(files) << files.error().display_text();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].path, path);
  EXPECT_EQ((*files)[0].file_size, 20000);

  // The version comes from the listing, so the download asks for the very revision just committed.
  auto bytes = client_->download_content(repo_id_, path, (*files)[0].version);
  ASSERT_TRUE(bytes) << bytes.error().display_text();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);

  auto counts = client_->checkout(repo_id_, {path});
  ASSERT_TRUE(counts) << counts.error().display_text();
  EXPECT_EQ(counts->acquired, 1u);
  // Ownership depends on the user id passed here, while `locked_by` holds the user name.
  auto locks = client_->get_locks(repo_id_, user_id_);
  ASSERT_TRUE(locks) << locks.error().display_text();
  ASSERT_EQ(locks->size(), 1u);
  EXPECT_TRUE((*locks)[0].is_owned);
  EXPECT_EQ((*locks)[0].locked_by, "ana");
  auto status = client_->file_status(repo_id_, {path});
  ASSERT_TRUE(status) << status.error().display_text();
  EXPECT_TRUE((*status)[0].is_locked);
  ASSERT_TRUE(client_->release_locks(repo_id_, {path}));
  // An empty list shows that the release reached the server, not merely that the call returned
  // success.
  EXPECT_TRUE(client_->get_locks(repo_id_, user_id_)->empty());
}

TEST_F(ApiClientServerTest, TokenRefreshAndExpiry) {
  std::string before = *client_->token();
  auto renewed = client_->refresh_token();
  ASSERT_TRUE(renewed) << renewed.error().display_text();
  // A refresh both returns the new token and installs it in the client.
  EXPECT_EQ(client_->token(), *renewed);
  std::optional<std::int64_t> left = token_expiry(*renewed);
  ASSERT_TRUE(left);
  EXPECT_GT(*left, 86000);

  // set_token accepts any text; the bad token shows up only when the next request is turned down.
  client_->set_token("not-a-token");
  EXPECT_EQ(client_->list_repositories().error(), CommandError::not_authenticated());
}

TEST_F(ApiClientServerTest, ServerFaultsMapToCommandErrors) {
  // A 429 gets a fixed text of the client's own, while the 403 below passes on the server's
  // message.
  fault(R"({"route":"GET /api/repositories","fault":"status","status":429})");
  EXPECT_EQ(client_->list_repositories().error(),
            CommandError::server_error("Too many requests - please wait a moment and retry"));

  fault(R"({"route":"GET /api/repositories","fault":"status","status":403,"message":"nope"})");
  EXPECT_EQ(client_->list_repositories().error(), CommandError::permission_denied("nope"));

  // A reply without data counts as an empty list, not as an error.
  fault(R"({"route":"GET /api/repositories","fault":"no_data"})");
  EXPECT_TRUE(client_->list_repositories()->empty());

  fault(R"({"route":"GET /api/repositories","fault":"malformed_json"})");
  auto malformed = client_->list_repositories();
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code(), "NETWORK_ERROR");
  EXPECT_TRUE(malformed.error().message().starts_with("error decoding response body: "));

  // A repeated key makes the whole reply unreadable; neither of the two values is picked.
  fault(R"({"route":"GET /api/repositories","fault":"duplicate_key"})");
  auto duplicate = client_->list_repositories();
  ASSERT_FALSE(duplicate);
  EXPECT_NE(duplicate.error().message().find("duplicate field"), std::string::npos)
      << duplicate.error().message();
}

TEST_F(ApiClientServerTest, PinCheckRefusesUnknownAndRotatedCertificates) {
  // This client has an empty pin store and no token. The error names the missing pin, so the
  // connection is refused before any question of login.
  auto unpinned = build_shared_http_client(std::make_shared<PinStore>());
  ApiClient stranger(server_->url(), *unpinned);
  auto refused = stranger.list_repositories();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("quarvane-pinning: NO_PIN host=127.0.0.1"),
            std::string::npos);

  // The old client asks for the change, since its pin still matches at this point. Afterwards the
  // server's fingerprint() differs from the stored pin.
  ASSERT_TRUE(client_->request<json::JsonValue>("POST", "/__test/certificate",
                                                json::JsonValue::object({})));
  // A new HTTP client has to open its own connection and so meets the new certificate; the old one
  // could reuse a connection it has already verified.
  auto fresh = build_shared_http_client(store_);
  ApiClient rotated(server_->url(), *fresh);
  rotated.set_token(*client_->token());
  auto mismatch = rotated.list_repositories();
  ASSERT_FALSE(mismatch);
  // The `expected` value is the pin still in the store and `got` is the certificate now served, so
  // a mismatch leaves the stored pin unchanged.
  EXPECT_NE(mismatch.error().message().find(
                "quarvane-pinning: FINGERPRINT_MISMATCH host=127.0.0.1 expected=" +
                store_->pin_of("127.0.0.1").value() + " got=" + server_->fingerprint()),
            std::string::npos)
      << mismatch.error().message();
}

}  // namespace
}  // namespace quarvane::desktop
