#include "cli/api/api_client.h"

#include <gtest/gtest.h>

#include "cli/api/server_test_env.h"
#include "common/atomic_file.h"
#include "common/sha256.h"

namespace quarvane::cli {
namespace {

using Kind = CliError::Kind;

class ApiClientTest : public ServerTest {
 protected:
  ApiClient signed_in() {
    ApiClient api = build_pinned_client(server().url() + "//");
    auto user = api.login("alice", "pw");
    EXPECT_TRUE(user) << (user ? "" : user.error().message());
    return api;
  }
  std::string repo_id(ApiClient& api) {
    auto repos = api.list_repositories();
    if (!repos || repos->empty())
      return "";
    return std::to_string(repos->front().id);
  }

  // Checks `path` out, uploads `content` as one chunk and commits it, the way
  // a check-in does; answers the new revision (0 on failure).
  std::int32_t commit_file(ApiClient& api, const std::string& repo, const std::string& path,
                           const std::string& content) {
    auto locked = api.checkout(repo, {path}, false);
    EXPECT_TRUE(locked) << locked.error().message();
    const std::string hash = common::sha256_hex(content);
    HttpRequest put;
    put.method = "PUT";
    put.url = "/api/files/" + repo + "/chunks/" + hash;
    put.headers = {"Content-Type: application/octet-stream", "X-Compressed: false",
                   "X-Chunk-Size: " + std::to_string(content.size())};
    put.body = content;
    auto uploaded = api.send(put);
    EXPECT_TRUE(uploaded && uploaded->status == 200);
    const auto size = JsonValue(static_cast<std::int64_t>(content.size()));
    const JsonValue chunk = JsonValue::object({{"compressed_size", size},
                                               {"hash", JsonValue(hash)},
                                               {"offset", JsonValue(0)},
                                               {"size", size}});
    const JsonValue file = JsonValue::object({{"action", JsonValue("upload")},
                                              {"chunks", JsonValue(JsonValue::Array{chunk})},
                                              {"path", JsonValue(path)}});
    auto committed =
        api.request_with_body("POST", "/api/files/" + repo + "/commit",
                              JsonValue::object({{"commit_hash", JsonValue()},
                                                 {"files", JsonValue(JsonValue::Array{file})},
                                                 {"message", JsonValue("add " + path)}}));
    EXPECT_TRUE(committed) << committed.error().message();
    if (!committed)
      return 0;
    const auto revisions = committed_revisions(*committed);
    EXPECT_EQ(revisions.size(), 1u);
    return revisions.empty() ? 0 : revisions[0].second;
  }
};

TEST_F(ApiClientTest, PinnedServerIsAcceptedAndTokenSentAsBearer) {
  pin();
  ApiClient api = signed_in();
  ASSERT_TRUE(api.token());
  EXPECT_EQ(api.base_url(), server().url());
  auto repos = api.list_repositories();
  ASSERT_TRUE(repos) << repos.error().message();
  ASSERT_EQ(repos->size(), 1u);
  EXPECT_EQ(repos->front().name, "game");

  const auto login = requests_to("POST", "/api/auth/login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_FALSE(login[0]["headers"].contains("authorization"));
  EXPECT_EQ(login[0]["body"], R"({"password":"pw","username":"alice"})");
  EXPECT_EQ(login[0]["headers"].value("content-type", ""), "application/json");
  const auto listed = requests_to("GET", "/api/repositories");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["headers"].value("authorization", ""), "Bearer " + *api.token());
  EXPECT_FALSE(listed[0]["headers"].contains("user-agent"));
}

TEST_F(ApiClientTest, PinFailuresAreTypedAndKeepTheirTexts) {
  struct Case {
    std::optional<std::string> pin;
    PinFailure::Kind kind;
    std::string text;
  };
  const std::string wrong(95, 'a');
  const Case cases[] = {
      {std::nullopt, PinFailure::Kind::kNoPin, "quarvane-pinning: NO_PIN host=127.0.0.1"},
      {wrong, PinFailure::Kind::kFingerprintMismatch,
       "quarvane-pinning: FINGERPRINT_MISMATCH host=127.0.0.1 expected=" + wrong +
           " got=" + server().fingerprint()},
  };
  for (const auto& c : cases) {
    if (c.pin)
      pin(*c.pin);
    ApiClient api = build_pinned_client(server().url());
    auto result = api.login("alice", "pw");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::kHttp);
    EXPECT_NE(result.error().text().find(c.text), std::string::npos) << result.error().text();
    ASSERT_TRUE(api.last_pin_failure());
    EXPECT_EQ(api.last_pin_failure()->kind, c.kind);
    EXPECT_EQ(api.last_pin_failure()->text(), c.text);
  }
  EXPECT_TRUE(requests_to("POST", "/api/auth/login").empty());
}

TEST_F(ApiClientTest, RotatedCertificateIsRefused) {
  pin();
  const std::string old_fingerprint = server().fingerprint();
  auto rotated = server().rotate_certificate();
  ASSERT_TRUE(rotated) << rotated.error();
  ApiClient api = build_pinned_client(server().url());
  auto result = api.login("alice", "pw");
  ASSERT_FALSE(result);
  ASSERT_TRUE(api.last_pin_failure());
  EXPECT_EQ(api.last_pin_failure()->expected, old_fingerprint);
  EXPECT_EQ(api.last_pin_failure()->got, (*rotated)["fingerprint"].get<std::string>());
}

TEST_F(ApiClientTest, EveryNewConnectionIsChecked) {
  auto store = std::make_shared<PinStore>();
  store->insert("127.0.0.1", server().fingerprint());
  HttpClientOptions options;
  options.verifier = std::make_shared<PinnedVerifier>(store);
  ApiClient api(server().url(), HttpClient::create(std::move(options)));
  ASSERT_TRUE(api.login("alice", "pw"));
  // The open connection dies; the next request's new handshake is checked
  // again (no TLS session is resumed past the check).
  store->insert("127.0.0.1", std::string(95, 'b'));
  ASSERT_TRUE(
      server().set_faults({{"rules", {{{"route", "GET /api/repositories"}, {"fault", "drop"}}}}}));
  EXPECT_FALSE(api.list_repositories());
  auto refused = api.list_repositories();
  ASSERT_FALSE(refused);
  ASSERT_TRUE(api.last_pin_failure()) << refused.error().message();
  EXPECT_EQ(api.last_pin_failure()->kind, PinFailure::Kind::kFingerprintMismatch);
}

TEST_F(ApiClientTest, StatusFaultsMapToErrors) {
  pin(server().fingerprint());
  ApiClient api = signed_in();
  struct Case {
    int status;
    const char* body;
    Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {401, "json", Kind::kNotAuthenticated, ""},
      {403, "text", Kind::kServer, "Permission denied: HTTP 403 Forbidden: "},
      {429, "json", Kind::kServer, "Too many requests - please wait a moment and retry"},
      {500, "text", Kind::kServer, "HTTP 500 Internal Server Error: boom"},
      {409, "json", Kind::kServer, "boom"},
  };
  for (const auto& c : cases) {
    auto set = server().set_faults({{"rules",
                                     {{{"route", "GET /api/repositories"},
                                       {"fault", "status"},
                                       {"status", c.status},
                                       {"body", c.body},
                                       {"message", "boom"}}}}});
    ASSERT_TRUE(set) << set.error();
    auto result = api.list_repositories();
    ASSERT_FALSE(result) << c.status;
    EXPECT_EQ(result.error().kind(), c.kind) << c.status;
    EXPECT_EQ(result.error().text().substr(0, c.text.size()), c.text)
        << result.error().text() << " status " << c.status;
  }
}

TEST_F(ApiClientTest, MalformedAndDuplicateKeyRepliesFailToDecode) {
  pin();
  ApiClient api = signed_in();
  for (const char* fault : {"malformed_json", "duplicate_key"}) {
    ASSERT_TRUE(
        server().set_faults({{"rules", {{{"route", "GET /api/repositories"}, {"fault", fault}}}}}));
    auto result = api.list_repositories();
    ASSERT_FALSE(result) << fault;
    EXPECT_EQ(result.error().kind(), Kind::kHttp) << fault;
    EXPECT_TRUE(result.error().text().starts_with("error decoding response body: "))
        << result.error().text();
  }
  ASSERT_TRUE(server().set_faults(
      {{"rules", {{{"route", "GET /api/repositories"}, {"fault", "no_data"}}}}}));
  auto empty = api.list_repositories();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());
}

TEST_F(ApiClientTest, ContentRoundTripThroughCheckoutCommitAndDownload) {
  pin();
  ApiClient api = signed_in();
  const std::string repo = repo_id(api);
  ASSERT_FALSE(repo.empty());
  const std::string path = "Content/My Map #1.umap";
  const std::string content(300'000, 'q');

  const std::int32_t revision = commit_file(api, repo, path, content);
  ASSERT_NE(revision, 0);

  auto bytes = api.download_content(repo, path, revision);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
  auto content_requests = requests_to("GET", "/api/files/" + repo + "/content");
  ASSERT_EQ(content_requests.size(), 1u);
  EXPECT_EQ(content_requests[0]["target"],
            "/api/files/" + repo + "/content?path=Content%2FMy%20Map%20%231.umap&revision=" +
                std::to_string(revision));
  EXPECT_EQ(content_requests[0]["headers"].value("x-accept-compression", ""), "zstd");

  testing::TempDir dir;
  auto written = api.download_content_to_file(repo, path, revision, dir / "map.qvtmp");
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, content.size());
  EXPECT_EQ(*common::read_file(dir / "map.qvtmp"), content);

  auto missing = api.download_content_to_file(repo, "Content/none.umap", 1, dir / "none.qvtmp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), Kind::kServer);
  EXPECT_FALSE(std::filesystem::exists(dir / "none.qvtmp"));

  auto files = api.list_files(repo);
  ASSERT_TRUE(files) << files.error().message();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ(files->front().path, path);
}

TEST_F(ApiClientTest, DownloadsOutliveTheRequestTimeOut) {
  pin();
  ApiClient api = signed_in();
  const std::string repo = repo_id(api);
  // Bytes Zstandard cannot shrink, so the reply stays as long as the file.
  std::string content(4'000, '\0');
  std::uint32_t state = 12345;
  for (char& c : content)
    c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  const std::int32_t revision = commit_file(api, repo, "Content/Slow.uasset", content);
  ASSERT_NE(revision, 0);

  // A client whose whole-request limit is far shorter than the download. The
  // stall limit stays the program's: a loaded machine may pause a paced body.
  HttpClientOptions options;
  options.verifier = std::make_shared<PinnedVerifier>(load_trusted_servers());
  options.request_timeout_ms = 300;
  ApiClient hurried(server().url(), HttpClient::create(std::move(options)));
  hurried.set_token(*api.token());
  // About a second for the body: longer than the whole-request limit.
  ASSERT_TRUE(server().set_faults({{"bandwidth_bytes_per_sec", 4'000}}));
  testing::TempDir dir;
  auto slow = hurried.download_content_to_file(repo, "Content/Slow.uasset", revision, dir / "slow");
  ASSERT_TRUE(slow) << slow.error().message();
  EXPECT_EQ(*common::read_file(dir / "slow"), content);

  // A body cut short fails, and the partial file does not stay behind.
  ASSERT_TRUE(server().set_faults(
      {{"rules", {{{"route", "GET /api/files/*/content"}, {"fault", "truncate"}}}}}));
  auto cut = hurried.download_content_to_file(repo, "Content/Slow.uasset", revision, dir / "cut");
  ASSERT_FALSE(cut);
  EXPECT_FALSE(std::filesystem::exists(dir / "cut"));
}

}  // namespace
}  // namespace quarvane::cli
