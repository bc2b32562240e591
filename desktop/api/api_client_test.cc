/*
 * Checks how ApiClient builds its requests and turns replies or failures into results, over real
 * TLS to a loopback server. A test usually sets an answer with reply(), makes a client call, and
 * then reads the recorded request with seen(). The answer stays in force until the next reply(),
 * so several calls can share it, while each request overwrites the one recorded before. The last
 * two tests need no server and call mark_own_locks and parse_json_value directly.
 */
#include "desktop/api/api_client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "desktop/net/http_clients.h"
#include "desktop/net/tls_test_server.h"
#include "storage/compression.h"

namespace quarvane::desktop {
namespace {

// The defaults describe a 200 with an empty body, which the server gives until a test calls
// reply().
struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Holds copies of the request parts, so a test can read them after the handler has returned. An
// empty `method` means that no request has arrived yet.
struct Seen {
  std::string method;
  std::string target;
  std::string body;
  httplib::Headers headers;
};

// An ApiClient over the shared client against a loopback server whose next
// reply the test sets and whose last request it reads.
class ApiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      // The handler runs on a server thread while the test thread sets replies and reads requests,
      // so both sides take this mutex.
      std::lock_guard lock(mutex_);
      seen_ = Seen{req.method, req.target, req.body, req.headers};
      res.status = reply_.status;
      for (const auto& [name, value] : reply_.headers)
        res.set_header(name, value);
      // An empty body is sent without a JSON content type.
      if (!reply_.body.empty())
        res.set_content(reply_.body, "application/json");
    };
    // One handler answers every path for these four verbs, so a wrong URL still gets the prepared
    // reply. Tests that care about the path must check `target`.
    server_.routes().Get(".*", handler);
    server_.routes().Post(".*", handler);
    server_.routes().Put(".*", handler);
    server_.routes().Delete(".*", handler);
    ASSERT_TRUE(server_.start());
    store_->insert(server_.pin_host(), server_.fingerprint());
    auto http = build_shared_http_client(store_);
    ASSERT_TRUE(http);
    http_ = std::make_unique<HttpClient>(*http);
    // The extra slash is deliberate: the targets checked below begin with a single slash, so the
    // client must drop it when joining.
    client_ = std::make_unique<ApiClient>(server_.base_url() + "/", *http_);
    client_->set_token("tok");
  }

  void reply(int status, std::string body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard lock(mutex_);
    // The whole reply is replaced, so headers from an earlier call do not linger when none are
    // given.
    reply_ = Reply{status, std::move(body), std::move(headers)};
  }
  Seen seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  tls_test::TestServer server_;
  std::shared_ptr<PinStore> store_ = std::make_shared<PinStore>();
  std::unique_ptr<HttpClient> http_;
  std::unique_ptr<ApiClient> client_;
  std::mutex mutex_;
  Reply reply_;
  Seen seen_;
};

TEST_F(ApiClientTest, JoinsTheUrlAndSendsTheBearerTokenAndJsonBody) {
  reply(200, R"({"success":true})");
  // The keys go in as b, a and are expected as a, b, because a JSON object is written in key order
  // rather than in insertion order.
  auto result =
      client_->request_no_data("PUT", "/api/x", json::JsonValue::object({{"b", 1}, {"a", "z"}}));
  ASSERT_TRUE(result) << result.error().display_text();
  Seen request = seen();
  EXPECT_EQ(request.method, "PUT");
  EXPECT_EQ(request.target, "/api/x");
  EXPECT_EQ(request.body, R"({"a":"z","b":1})");
  EXPECT_EQ(request.headers.find("Authorization")->second, "Bearer tok");
  EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");

  // All trailing slashes go but the path prefix stays: "/prefix///" becomes "/prefix", and joined
  // with "/api/y" it gives "/prefix/api/y".
  ApiClient anonymous(server_.base_url() + "/prefix///", *http_);
  EXPECT_EQ(anonymous.base_url(), server_.base_url() + "/prefix");
  // Without a token there is no Authorization header, and without a body no Content-Type.
  ASSERT_TRUE(anonymous.request_no_data("DELETE", "/api/y"));
  EXPECT_EQ(seen().target, "/prefix/api/y");
  EXPECT_EQ(seen().headers.count("Authorization"), 0u);
  EXPECT_EQ(seen().headers.count("Content-Type"), 0u);
}

TEST_F(ApiClientTest, TransportFailuresAreNetworkErrors) {
  // An empty base leaves just "/api/repositories", which is no absolute URL. The failure comes
  // back as an error value of the network kind.
  ApiClient empty("", *http_);
  auto built = empty.request_no_data("GET", "/api/repositories");
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().kind(), CommandError::Kind::kNetworkError);
  EXPECT_TRUE(built.error().message().starts_with("builder error")) << built.error().message();

  // Replaces the right pin for this host with one that cannot match, so the error is a mismatch
  // and not a missing pin.
  store_->insert(server_.pin_host(), std::string(95, 'f'));
  // The pool may still hold a verified connection; a new one must be opened.
  auto fresh = build_shared_http_client(store_);
  ApiClient pinned(server_.base_url(), *fresh);
  auto refused = pinned.request_no_data("GET", "/api/repositories");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "NETWORK_ERROR");
  EXPECT_NE(refused.error().message().find("quarvane-pinning: FINGERPRINT_MISMATCH"),
            std::string::npos);
}

TEST_F(ApiClientTest, FailedStatusesAreMapped) {
  // When the body is JSON with an `error` field, that text becomes the message.
  reply(403, R"({"error":"admins only"})");
  EXPECT_EQ(client_->request_no_data("GET", "/api/admin").error(),
            CommandError::permission_denied("admins only"));
  // A body that is not JSON is quoted after the status line. The byte FF is not valid UTF-8 and
  // becomes U+FFFD, which is EF BF BD in UTF-8.
  reply(500, "bad \xff byte");
  EXPECT_EQ(client_->request_no_data("GET", "/api/x").error().message(),
            "HTTP 500 Internal Server Error: bad \xEF\xBF\xBD byte");
}

TEST_F(ApiClientTest, EnvelopeRules) {
  // These three bodies all carry no data, and each kind of call treats that differently:
  // request_data fails with the caller's text, request_list gives an empty list, and
  // request_no_data succeeds. With status 200, even `success` set to false is not taken as a
  // failure.
  for (const char* body :
       {R"({"success":true})", R"({"success":true,"data":null})", R"({"success":false})"}) {
    SCOPED_TRACE(body);
    reply(200, body);
    EXPECT_EQ(
        client_->request_data<json::JsonValue>("GET", "/api/x", std::nullopt, "No data returned")
            .error(),
        CommandError::server_error("No data returned"));
    EXPECT_EQ(client_->request_list<records::SyncChangeInfo>("GET", "/api/x").value(),
              std::vector<records::SyncChangeInfo>{});
    EXPECT_TRUE(client_->request_no_data("GET", "/api/x"));
  }
  // Each of these is unreadable to request_no_data despite the 200: one lacks `success`, one is
  // empty, one is not JSON, and one holds an object where no data is expected.
  for (const char* body :
       {R"({"data":[]})", "", "not json", R"({"success":true,"data":{"a":1}})"}) {
    SCOPED_TRACE(body);
    reply(200, body);
    auto result = client_->request_no_data("GET", "/api/x");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CommandError::Kind::kNetworkError);
    EXPECT_TRUE(result.error().message().starts_with("error decoding response body: "))
        << result.error().message();
    // The message also gives the position in the body where decoding stopped.
    EXPECT_NE(result.error().message().find(" at line "), std::string::npos);
  }
}

TEST_F(ApiClientTest, UnreadableAnswerToAnActionSaysItMayHaveTakenEffect) {
  // The status says the delete went through, yet the body cannot be decoded as an answer without
  // data. The error must warn of this, since a blind retry could repeat the action.
  reply(200, R"({"success":true,"data":{"id":1}})");
  auto result = client_->request_no_data("DELETE", "/api/tasks/1");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "NETWORK_ERROR");
  EXPECT_TRUE(result.error().message().starts_with(
      "error decoding response body: the server answered with success, "
      "so the request may have taken effect"))
      << result.error().message();
}

TEST_F(ApiClientTest, ListFilesAndFileStatusBecomeLocalEntries) {
  // The middle entry is marked deleted and must be dropped, which is why two of the three remain.
  reply(200, R"({"success":true,"data":[
    {"id":1,"repository_id":2,"path":"a.txt","file_size":5,"created_at":"c","updated_at":"u","current_revision":3,"is_deleted":false},
    {"id":2,"repository_id":2,"path":"gone","file_size":1,"created_at":"c","updated_at":"u","is_deleted":true},
    {"id":3,"repository_id":2,"path":"b.txt","file_size":0,"created_at":"c","updated_at":"u","is_deleted":false}]})");
  // The id holds a slash and a question mark. Both are escaped, so it stays one path segment and
  // cannot start a query.
  auto files = client_->list_files("r/1?x");
  ASSERT_TRUE(files) << files.error().display_text();
  EXPECT_EQ(seen().target, "/api/files/r%2F1%3Fx/list?limit=100000");
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0], (LocalFileEntry{"a.txt", "tracked", "", false, std::nullopt, 3, false, 5,
                                         std::nullopt}));
  // A missing `current_revision` becomes 0, and a file size of 0 becomes no size at all.
  EXPECT_EQ((*files)[1], (LocalFileEntry{"b.txt", "tracked", "", false, std::nullopt, 0, false,
                                         std::nullopt, std::nullopt}));

  reply(
      200,
      R"({"success":true,"data":[{"path":"p","state":"locked","locked_by":""},{"path":"q","state":"ok","current_revision":4}]})");
  // An empty path list is still sent as an empty array, not left out.
  auto status = client_->file_status("7", {});
  ASSERT_TRUE(status) << status.error().display_text();
  EXPECT_EQ(seen().body, R"({"paths":[]})");
  // The empty `locked_by` is kept as an empty name, unlike the second entry, where the field is
  // absent and becomes nullopt.
  EXPECT_EQ((*status)[0],
            (LocalFileEntry{"p", "locked", "", true, "", 0, false, std::nullopt, std::nullopt}));
  EXPECT_EQ((*status)[1], (LocalFileEntry{"q", "ok", "", false, std::nullopt, 4, false,
                                          std::nullopt, std::nullopt}));

  // With no revision given, the sync starts from 0. The reply has no data, and the call still
  // succeeds.
  reply(200, R"({"success":true})");
  ASSERT_TRUE(client_->sync_changes("7", std::nullopt));
  EXPECT_EQ(seen().target, "/api/files/7/sync?since_revision=0");
  ASSERT_TRUE(client_->sync_changes("7", 12));
  EXPECT_EQ(seen().target, "/api/files/7/sync?since_revision=12");
}

TEST_F(ApiClientTest, CheckoutCountsAndRelease) {
  struct Case {
    const char* body;
    LockCounts counts;
  };
  // Counts are read leniently: only a non-negative integer under `data` is used, and anything else
  // counts as 0. So 2.0, -1, a count outside `data` and a body that is no object all give 0
  // without an error.
  const Case cases[] = {
      {R"({"data":{"locks_acquired":3,"locks_failed":1}})", {3, 1}},
      {R"({"data":{"locks_acquired":2.0}})", {0, 0}},
      {R"({"data":{"locks_acquired":-1}})", {0, 0}},
      {R"({"locks_acquired":3})", {0, 0}},
      {"true", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    reply(200, c.body);
    EXPECT_EQ(client_->checkout("1", {"a"}).value(), c.counts);
  }
  EXPECT_EQ(seen().body, R"({"paths":["a"]})");
  // Release ignores what the JSON says but still needs some: an empty body is an error, while "{}"
  // is enough.
  reply(200, "");
  EXPECT_EQ(client_->release_locks("1", {"a"}).error().kind(), CommandError::Kind::kNetworkError);
  reply(200, "{}");
  EXPECT_TRUE(client_->release_locks("1", {"a"}));
  EXPECT_EQ(seen().target, "/api/locks/1/release");
}

TEST_F(ApiClientTest, RefreshTokenReadsTheBareReplyAndReplacesTheToken) {
  // Refresh expects `token` at the top level, so one wrapped in `data` is not found. The failure
  // must leave the old token in place, or the user would be signed out.
  reply(200,
        R"({"success":true,"data":{"token":"new","user":{"id":1,"username":"u","role":"user"}}})");
  auto failed = client_->refresh_token();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("missing field `token`"), std::string::npos)
      << failed.error().message();
  EXPECT_EQ(client_->token(), "tok");

  reply(200, R"({"token":"new","user":{"id":1,"username":"u","role":"user"}})");
  EXPECT_EQ(client_->refresh_token().value(), "new");
  EXPECT_EQ(client_->token(), "new");
  // The refresh request itself still carried the old token; the new one takes over only after the
  // reply has been read.
  EXPECT_EQ(seen().headers.find("Authorization")->second, "Bearer tok");
}

TEST_F(ApiClientTest, SignInSendsItsFieldsInOrderWithoutAToken) {
  reply(200, R"({"token":"t","user":{"id":42,"username":"Bo","role":"user"}})");
  // The client already holds "tok", yet login must not send it. The body keeps username before
  // password, not key order, and the quote in the password is escaped.
  auto signed_in = client_->login("bo", "p\"w");
  ASSERT_TRUE(signed_in) << signed_in.error().display_text();
  EXPECT_EQ(signed_in->token, "t");
  EXPECT_EQ(signed_in->user.id, 42);
  // The reply has no such field, and its absence reads as false.
  EXPECT_FALSE(signed_in->must_change_password);
  Seen request = seen();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/auth/login");
  EXPECT_EQ(request.body, R"({"username":"bo","password":"p\"w"})");
  EXPECT_EQ(request.headers.count("Authorization"), 0u);
  EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");

  // A 401 here means wrong credentials and keeps the server's text, whereas a content download
  // turns a 401 into not_authenticated.
  reply(401, R"({"error":"bad credentials"})");
  EXPECT_EQ(client_->login("bo", "x").error(),
            CommandError::authentication_failed("bad credentials"));
  // Nothing happened that the user would have to check before trying again.
  reply(200, R"({"success":true})");
  auto unreadable = client_->login("bo", "x");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code(), "NETWORK_ERROR");
  EXPECT_TRUE(unreadable.error().message().starts_with(
      "error decoding response body: missing field `token`"))
      << unreadable.error().message();
}

TEST_F(ApiClientTest, PasswordChangeSucceedsOnAnyTwoHundred) {
  // The body is not read on success, so text that is not JSON passes as well.
  for (const char* body : {R"({"success":true})", "", "not json"}) {
    SCOPED_TRACE(body);
    // The first character of an empty C string is its terminator, so the empty body is the one
    // sent with 204.
    reply(body[0] == '\0' ? 204 : 200, body);
    EXPECT_TRUE(client_->change_password("bo", "old", "new"));
  }
  Seen request = seen();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/api/auth/change-password");
  EXPECT_EQ(request.body, R"({"username":"bo","current_password":"old","new_password":"new"})");
  EXPECT_EQ(request.headers.find("Authorization")->second, "Bearer tok");
  EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");

  reply(400, R"({"error":"Current password is incorrect"})");
  auto refused = client_->change_password("bo", "nope", "new");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Current password is incorrect");
}

TEST_F(ApiClientTest, RepositoriesListAndCreate) {
  // The numeric id 7 becomes the string "7", a missing `created_at` becomes empty text and a
  // missing description becomes null.
  reply(200, R"({"success":true,"data":[{"id":7,"name":"Game"}]})");
  auto repos = client_->list_repositories();
  ASSERT_TRUE(repos) << repos.error().display_text();
  EXPECT_EQ(json::to_json((*repos)[0]),
            R"({"created_at":"","description":null,"id":"7","name":"Game"})");

  reply(200, R"({"success":true})");
  // Creating must return the new repository, so success without data is an error. The absent
  // description is sent as null rather than left out.
  auto created = client_->create_repository("Game", std::nullopt);
  EXPECT_EQ(created.error(), CommandError::server_error("No data in response"));
  EXPECT_EQ(seen().body, R"({"description":null,"name":"Game"})");

  // The manifest is handed on as plain JSON, so an array is as good as an object.
  reply(200, R"({"success":true,"data":[1,2]})");
  EXPECT_EQ(json::to_json(client_->get_build_manifest(3, 4).value()), "[1,2]");
  EXPECT_EQ(seen().target, "/api/builds/3/4/manifest");
}

TEST_F(ApiClientTest, ChunkUploadNeedsATokenAndSendsTheBytes) {
  ApiClient anonymous(server_.base_url(), *http_);
  reply(200, R"({"success":true,"data":{"complete":false,"received":1}})");
  // The token is checked before anything is sent: the recorded method is still empty although a
  // good reply was waiting.
  EXPECT_EQ(anonymous.upload_build_chunk(1, "h", 0, "x").error(),
            CommandError::not_authenticated());
  EXPECT_EQ(seen().method, "");

  // The length 2 is given because the data starts with a zero byte, which would otherwise end the
  // string at once. The ampersand in the hash is escaped so that it cannot begin another query
  // parameter.
  auto status = client_->upload_binaries_chunk(5, "ab&c", 42, std::string("\0\1", 2));
  ASSERT_TRUE(status) << status.error().display_text();
  Seen request = seen();
  EXPECT_EQ(request.target, "/api/binaries/5/upload-chunk?hash=ab%26c&offset=42");
  EXPECT_EQ(request.body, std::string("\0\1", 2));
  EXPECT_EQ(request.headers.find("Content-Type")->second, "application/octet-stream");

  // An upload has to report its status, so a success without data is an error here.
  reply(200, R"({"success":true})");
  EXPECT_EQ(client_->upload_build_chunk(5, "h", 0, "x").error(),
            CommandError::server_error("No data returned"));
}

TEST_F(ApiClientTest, ContentDownloadDecompressesOnlyExactZstd) {
  const std::string content = "level data level data level data";
  auto packed =
      storage::compress(std::span<const std::uint8_t>(
                            reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                        3);
  ASSERT_TRUE(packed);
  std::string compressed(packed->begin(), packed->end());
  std::vector<std::uint8_t> plain(content.begin(), content.end());
  // `raw` holds the still compressed bytes, the expected result wherever the client must not
  // decompress.
  std::vector<std::uint8_t> raw(compressed.begin(), compressed.end());

  reply(200, compressed, {{"X-Content-Encoding", "zstd"}});
  // The path is escaped in full, slashes included, and the revision -1 is sent as it stands.
  EXPECT_EQ(client_->download_content("1", "Content/Maps/Level 1.umap", -1).value(), plain);
  Seen request = seen();
  EXPECT_EQ(request.target,
            "/api/files/1/content?path=Content%2FMaps%2FLevel%201.umap&revision=-1");
  EXPECT_EQ(request.headers.find("X-Accept-Compression")->second, "zstd");

  // The bytes are valid zstd, but without the header they are returned untouched. Letters, digits
  // and the marks - _ . ~ need no escaping.
  reply(200, compressed);
  EXPECT_EQ(client_->download_content("1", "a-Z_0.~", 2).value(), raw);
  EXPECT_EQ(seen().target, "/api/files/1/content?path=a-Z_0.~&revision=2");
  // The header value is matched by exact case, so "Zstd" does not trigger decompression.
  reply(200, compressed, {{"X-Content-Encoding", "Zstd"}});
  EXPECT_EQ(client_->download_content("1", "a", 2).value(), raw);
  reply(200, "");
  EXPECT_EQ(client_->download_content("1", "a", 2).value(), std::vector<std::uint8_t>{});

  // The header promises zstd but the body is something else. This counts as a server error, not a
  // network error, and the raw bytes are not returned in its place.
  reply(200, "not zstd", {{"X-Content-Encoding", "zstd"}});
  auto broken = client_->download_content("1", "a", 2);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), CommandError::Kind::kServerError);
  EXPECT_TRUE(broken.error().message().starts_with("Decompression failed: Decompression failed: "));

  // A failed status is read as a JSON error even on this binary route.
  reply(404, R"({"error":"no such file"})");
  EXPECT_EQ(client_->download_content("1", "a", 2).error(),
            CommandError::server_error("no such file"));
  reply(401, "");
  EXPECT_EQ(client_->download_content("1", "a", 2).error(), CommandError::not_authenticated());
}

TEST_F(ApiClientTest, LocksAreMarkedAsOwnedByExactUserId) {
  reply(
      200,
      R"({"success":true,"data":[{"id":"l","file_id":1,"file_path":"a","user_id":42,"username":"ana",
      "acquired_at":"2026-01-02T03:04:05+02:00","expires_at":""}]})");
  // Taken before the call because the empty `expires_at` falls back to the current time, which can
  // then be no earlier than this.
  auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  auto locks = client_->get_locks("9", std::string("42"));
  ASSERT_TRUE(locks) << locks.error().display_text();
  EXPECT_EQ(seen().target, "/api/locks/9/status");
  ASSERT_EQ(locks->size(), 1u);
  EXPECT_TRUE((*locks)[0].is_owned);
  // The offset is removed: 03:04:05 at +02:00 is 01:04:05 in UTC.
  EXPECT_EQ((*locks)[0].acquired_at, *common::parse_rfc3339("2026-01-02T01:04:05Z"));
  EXPECT_GE((*locks)[0].expires_at, now);

  // This entry lacks `username`, and one unreadable entry fails the whole list.
  reply(
      200,
      R"({"success":true,"data":[{"id":"l","file_id":1,"file_path":"a","user_id":42,"acquired_at":"","expires_at":""}]})");
  auto broken = client_->get_locks("9", std::nullopt);
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("missing field `username`"), std::string::npos);
}

TEST(MarkOwnLocksTest, ComparesTheDecimalIdByteForByte) {
  common::UtcTime now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  records::ServerLockInfo lock;
  lock.user_id = 42;
  records::ServerLockInfo negative;
  negative.user_id = -3;
  struct Case {
    records::ServerLockInfo lock;
    std::optional<std::string> user;
    bool owned;
  };
  // The id is written as decimal text and compared exactly: 42 matches "42" but not "042" or "42 "
  // with a space. Without a user nothing is owned, and a negative id keeps its sign.
  const Case cases[] = {{lock, "42", true},
                        {lock, "042", false},
                        {lock, "42 ", false},
                        {lock, std::nullopt, false},
                        {negative, "-3", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(mark_own_locks({c.lock}, c.user, now)[0].is_owned, c.owned)
        << c.user.value_or("none");
  }
  // This lock was never given an expiry, so it gets the time passed in, which makes an exact
  // comparison possible.
  EXPECT_EQ(mark_own_locks({lock}, std::nullopt, now)[0].expires_at, now);
}

TEST(ParseJsonValueTest, PathSets) {
  // The repeated "a" is accepted and collapses, because the result is a set.
  EXPECT_EQ(parse_json_value(R"(["a","b","a"])").value(), (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(parse_json_value("[]").value(), std::set<std::string>{});
  EXPECT_EQ(parse_json_value("{}").error().text(),
            "invalid type: map, expected a sequence at line 1 column 0");
  // One element of the wrong type rejects the whole array, and so does text after the closing
  // bracket.
  EXPECT_FALSE(parse_json_value(R"(["a",1])"));
  EXPECT_FALSE(parse_json_value(R"([] x)"));
}

}  // namespace
}  // namespace quarvane::desktop
