/*
 * Runs ApiClient against a live TLS test server and checks both ends of an exchange: the value or
 * CliError the caller gets, and the method, target, headers and body the server logged. A typical
 * test calls pin() before it builds a client, signs in, then scripts the server's answers with
 * set_faults and reads the log through requests_to. Pins, fault rules and the log outlive a single
 * call, so the order of steps matters: a test that counts requests may have to clear the log after
 * its own preparations. Tests that change a pin under a running client, or need other time limits,
 * build the HttpClient and its PinnedVerifier themselves.
 */
#include "cli/api/api_client.h"

#include <gtest/gtest.h>

#include "cli/api/server_test_env.h"
#include "cli/trust/pinned_verifier.h"
#include "common/atomic_file.h"
#include "common/sha256.h"
#include "common/uuid.h"
#include "storage/compression.h"

namespace quarvane::cli {
namespace {

using Kind = CliError::Kind;

// The helpers return values, so they use EXPECT: ASSERT's bare return compiles only in a void
// function. After a failed step they carry on or hand back "", 0 or an empty frame, and the
// calling test has to stop on that itself.
class ApiClientTest : public ServerTest {
 protected:
  // A failed login is recorded but the client is still returned, then without a token. Call pin()
  // first, or the certificate check refuses the login.
  ApiClient signed_in() {
    // The two extra slashes exercise the constructor, which strips every trailing "/"; a URL built
    // from base_url() and "/api/..." would otherwise contain "///api".
    ApiClient api = build_pinned_client(server().url() + "//");
    auto user = api.login("alice", "pw");
    EXPECT_TRUE(user) << (user ? "" : user.error().message());
    return api;
  }
  // The first listed repository's id as decimal text, the form ApiClient takes for URLs; "" when
  // the listing fails or is empty.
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
    // The streamed text is evaluated only when the expectation fails, so error() is not touched on
    // a result that holds a value.
    EXPECT_TRUE(locked) << locked.error().message();
    // The chunk is named by the hash of the plain bytes, not of the frame, and the size sent
    // beside it is the plain length too.
    const std::string hash = common::sha256_hex(content);
    const std::vector<std::uint8_t> frame = compressed(content);
    // ChunkUpload only views the hash and the frame. Both are locals that outlive this call, which
    // returns after the reply has arrived.
    auto uploaded = api.upload_chunk(repo, {hash, content.size(), frame});
    EXPECT_TRUE(uploaded) << uploaded.error().message();
    // The chunk's fields go by position: compressed size, hash, offset, plain size. One chunk at
    // offset 0 with the full length covers the whole file.
    auto committed = api.commit(
        repo, {common::uuid_v4(),
               {{std::string(kCommitUpload), {{frame.size(), hash, 0, content.size()}}, path}},
               "add " + path});
    EXPECT_TRUE(committed) << committed.error().message();
    if (!committed)
      return 0;
    EXPECT_EQ(committed->size(), 1u);
    // The size check above does not stop the function, so an empty list needs its own guard before
    // front().
    return committed->empty() ? 0 : committed->front().second;
  }

  // One Zstandard frame of `content`, in the form upload_chunk sends. A failed compression is
  // recorded and gives an empty vector.
  static std::vector<std::uint8_t> compressed(std::string_view content) {
    auto frame = storage::compress(
        {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, 3);
    EXPECT_TRUE(frame);
    return frame ? std::move(*frame) : std::vector<std::uint8_t>{};
  }
};

TEST_F(ApiClientTest, PinnedServerIsAcceptedAndTokenSentAsBearer) {
  pin();
  ApiClient api = signed_in();
  ASSERT_TRUE(api.token());
  // signed_in() passed the URL with "//" at its end; equality here shows that both slashes were
  // removed.
  EXPECT_EQ(api.base_url(), server().url());
  auto repos = api.list_repositories();
  ASSERT_TRUE(repos) << repos.error().message();
  ASSERT_EQ(repos->size(), 1u);
  EXPECT_EQ(repos->front().name, "game");

  const auto login = requests_to("POST", "/api/auth/login");
  ASSERT_EQ(login.size(), 1u);
  // The token exists only once the login reply is read, so the login itself must go out without an
  // authorization header.
  EXPECT_FALSE(login[0]["headers"].contains("authorization"));
  // The body is compared as text: compact JSON, with "password" before "username" although login()
  // takes them the other way round.
  EXPECT_EQ(login[0]["body"], R"({"password":"pw","username":"alice"})");
  EXPECT_EQ(login[0]["headers"].value("content-type", ""), "application/json");
  const auto listed = requests_to("GET", "/api/repositories");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["headers"].value("authorization", ""), "Bearer " + *api.token());
  EXPECT_FALSE(listed[0]["headers"].contains("user-agent"));
}

// A repository id is one segment of a request's path whatever it holds: ".."
// goes out as data, never as a step up to another route.
TEST_F(ApiClientTest, ARepositoryIdOfDotsStaysOneSegment) {
  pin();
  ApiClient api = signed_in();
  // Removes the sign-in from the log, so that the single entry expected below can only be the
  // listing.
  ASSERT_TRUE(server().clear_requests());
  (void)api.list_files("..");
  // The listing's own result is ignored, since the test is about the target that was sent, however
  // the server answers for such an id.
  auto log = server().requests();
  ASSERT_TRUE(log);
  ASSERT_EQ(log->size(), 1u);
  const std::string target = (*log)[0].value("target", "");
  // Left bare, "/api/files/../list" becomes "/api/list" once dot segments are removed, which is
  // why the dots are escaped although they are ordinary URL characters.
  EXPECT_TRUE(target.starts_with("/api/files/%2E%2E/list?")) << target;
}

TEST_F(ApiClientTest, PinFailuresAreTypedAndKeepTheirTexts) {
  struct Case {
    std::optional<std::string> pin;
    PinFailure::Kind kind;
    std::string text;
  };
  const std::string wrong(95, 'a');
  // The order counts: the first case needs a host without any pin, and the pin set by the second
  // stays in place afterwards.
  const Case cases[] = {
      {std::nullopt, PinFailure::Kind::kNoPin, "quarvane-pinning: NO_PIN host=127.0.0.1"},
      {wrong, PinFailure::Kind::kFingerprintMismatch,
       "quarvane-pinning: FINGERPRINT_MISMATCH host=127.0.0.1 expected=" + wrong +
           " got=" + server().fingerprint()},
  };
  for (const auto& c : cases) {
    if (c.pin)
      pin(*c.pin);
    // A new client for each case, built after the pin is set, so that no connection or pin from
    // the previous round is involved.
    ApiClient api = build_pinned_client(server().url());
    auto result = api.login("alice", "pw");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), Kind::kHttp);
    // The pin text is searched for, not compared whole, because format_error_chain may put other
    // links of the chain around it. The typed failure below carries exactly this text.
    EXPECT_NE(result.error().text().find(c.text), std::string::npos) << result.error().text();
    ASSERT_TRUE(api.last_pin_failure());
    EXPECT_EQ(api.last_pin_failure()->kind, c.kind);
    EXPECT_EQ(api.last_pin_failure()->text(), c.text);
  }
  // The certificate is checked during the handshake, before any request is written, so neither
  // login and neither password reached the server.
  EXPECT_TRUE(requests_to("POST", "/api/auth/login").empty());
}

TEST_F(ApiClientTest, RotatedCertificateIsRefused) {
  pin();
  // Copied before the rotation, because the pin keeps this value while the server goes on to
  // present another certificate.
  const std::string old_fingerprint = server().fingerprint();
  auto rotated = server().rotate_certificate();
  ASSERT_TRUE(rotated) << rotated.error();
  ApiClient api = build_pinned_client(server().url());
  auto result = api.login("alice", "pw");
  ASSERT_FALSE(result);
  ASSERT_TRUE(api.last_pin_failure());
  // `expected` is the pinned fingerprint and `got` the presented one; swapping them would mislead
  // a user who has to decide about a new certificate.
  EXPECT_EQ(api.last_pin_failure()->expected, old_fingerprint);
  EXPECT_EQ(api.last_pin_failure()->got, (*rotated)["fingerprint"].get<std::string>());
}

TEST_F(ApiClientTest, EveryNewConnectionIsChecked) {
  // The test keeps its own pointer to the store the verifier reads, so a later insert changes the
  // expected fingerprint under a client that is already running.
  auto store = std::make_shared<PinStore>();
  store->insert("127.0.0.1", server().fingerprint());
  HttpClientOptions options;
  options.verifier = std::make_shared<PinnedVerifier>(store);
  ApiClient api(server().url(), HttpClient::create(std::move(options)));
  // Passes with the right pin and leaves an open connection behind, the one the steps below have
  // to get rid of.
  ASSERT_TRUE(api.login("alice", "pw"));
  // The open connection dies; the next request's new handshake is checked
  // again (no TLS session is resumed past the check).
  store->insert("127.0.0.1", std::string(95, 'b'));
  ASSERT_TRUE(
      server().set_faults({{"rules", {{{"route", "GET /api/repositories"}, {"fault", "drop"}}}}}));
  // This request may fail through the drop itself or through the changed pin on a second attempt.
  // Either way the old connection is gone, and the next request has to shake hands again.
  EXPECT_FALSE(api.list_repositories());
  auto refused = api.list_repositories();
  ASSERT_FALSE(refused);
  // exchange() sets this field anew after every request, so it describes the refused call and not
  // the one before it.
  ASSERT_TRUE(api.last_pin_failure()) << refused.error().message();
  EXPECT_EQ(api.last_pin_failure()->kind, PinFailure::Kind::kFingerprintMismatch);
}

// The server closes a kept-alive connection as a request's head arrives, as
// its idle limit does when the client reuses the connection at that moment.
TEST_F(ApiClientTest, ARequestMeetingAConnectionTheServerClosedGoesOutOnceMoreOnANewOne) {
  // However slow the machine, the pooled connection is still open at both
  // ends when the second request goes out: neither idle limit has passed.
  auto started = test_server::TestServerProcess::start({.extra_args = {"--keep-alive", "3600"}});
  ASSERT_TRUE(started) << started.error();
  test_server::TestServerProcess& patient = **started;
  auto store = std::make_shared<PinStore>();
  store->insert("127.0.0.1", patient.fingerprint());
  // Each call makes a client with an empty connection pool, while the pin store is shared.
  // `pooled` below is kept across the cases; the last check needs a client that has no connection
  // yet.
  auto client = [&] {
    HttpClientOptions options;
    options.verifier = std::make_shared<PinnedVerifier>(store);
    options.max_idle_reuse_s = 3600;
    return HttpClient::create(std::move(options));
  };
  // The rule names the method and the "after" route, so the "before" request that opens the
  // connection does not trigger it. The log below shows it striking the first attempt and sparing
  // the second.
  auto close_next = [&](const std::string& method) {
    return patient.set_faults(
        {{"rules", {{{"route", method + " /api/__echo/after"}, {"fault", "close_before_body"}}}}});
  };
  const std::string after = patient.url() + "/api/__echo/after?bytes=2";
  // A body larger than the socket buffers fails while it is being sent; a
  // small request goes out whole and nothing comes back.
  struct Case {
    std::string method;
    std::size_t body_size;
  };
  // 8u << 20 is 8,388,608 bytes. POST is listed beside PUT because the second attempt is expected
  // for it as well, not just for methods that may be repeated by definition.
  const std::vector<Case> cases = {{"PUT", 8u << 20}, {"POST", 8u << 20}, {"GET", 0}};
  auto pooled = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.body_size));
    // Leaves an idle connection in the pool for the next request to reuse. The log is cleared only
    // afterwards, so it will hold the attempts at "after" and nothing else.
    ASSERT_TRUE(pooled->send({"GET", patient.url() + "/api/__echo/before"}, {}));
    ASSERT_TRUE(patient.clear_requests());
    ASSERT_TRUE(close_next(c.method));
    HttpRequest request{c.method, after, {"Content-Type: application/octet-stream"}};
    // A GET leaves the body unset, which is not the same as sending an empty one.
    if (c.body_size > 0)
      request.body = std::string(c.body_size, 'q');
    auto reply = pooled->send(request, {});
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(reply->status, 200);
    // The echo route answers with as many bytes as `bytes=2` in the URL asks for.
    EXPECT_EQ(reply->body.size(), 2u);
    auto log = patient.requests();
    ASSERT_TRUE(log) << log.error();
    // Exactly two entries: the attempt that met the closing connection and one more. A third would
    // mean the request is repeated without a limit.
    ASSERT_EQ(log->size(), 2u) << log->dump();
    EXPECT_EQ((*log)[0]["fault"], "close_before_body");
    EXPECT_EQ((*log)[1]["status"], 200);
    // The second attempt must carry the full body from its first byte, although part of it may
    // already have been sent on the closed connection.
    EXPECT_EQ((*log)[1]["body_size"], c.body_size);
  }

  // On a connection the request opened itself nothing goes out again.
  ASSERT_TRUE(patient.clear_requests());
  ASSERT_TRUE(close_next("PUT"));
  // The temporary client has no pooled connection, so its failure cannot be put down to a stale
  // one and is reported to the caller.
  EXPECT_FALSE(client()->send(
      {"PUT", after, {"Content-Type: application/octet-stream"}, std::string(8u << 20, 'q')}, {}));
  auto log = patient.requests();
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->size(), 1u) << log->dump();
}

TEST_F(ApiClientTest, StatusFaultsMapToErrors) {
  pin(server().fingerprint());
  ApiClient api = signed_in();
  // `text` is the expected beginning of the error text. An empty one matches anything, which
  // leaves only the kind to be checked.
  struct Case {
    int status;
    const char* body;
    Kind kind;
    std::string text;
  };
  // The same "boom" is treated differently: 409 with a JSON body starts with it directly, 500 with
  // plain text puts the status line in front, and 429 starts with a fixed sentence instead.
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
    // Both sides are cut to the expected length, so for 401 an empty string is compared with an
    // empty string.
    EXPECT_EQ(result.error().text().substr(0, c.text.size()), c.text)
        << result.error().text() << " status " << c.status;
  }
}

TEST_F(ApiClientTest, MalformedAndDuplicateKeyRepliesFailToDecode) {
  pin();
  ApiClient api = signed_in();
  // Both replies arrive but cannot be decoded, so the kind is Http and not Server. A repeated key
  // counts as a fault; neither of its values is picked.
  for (const char* fault : {"malformed_json", "duplicate_key"}) {
    ASSERT_TRUE(
        server().set_faults({{"rules", {{{"route", "GET /api/repositories"}, {"fault", fault}}}}}));
    auto result = api.list_repositories();
    ASSERT_FALSE(result) << fault;
    EXPECT_EQ(result.error().kind(), Kind::kHttp) << fault;
    EXPECT_TRUE(result.error().text().starts_with("error decoding response body: "))
        << result.error().text();
  }
  // A readable reply without `data` is the opposite case: it succeeds with an empty list.
  ASSERT_TRUE(server().set_faults(
      {{"rules", {{{"route", "GET /api/repositories"}, {"fault", "no_data"}}}}}));
  auto empty = api.list_repositories();
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_TRUE(empty->empty());
}

TEST_F(ApiClientTest, TheFileListingReadAsItArrivesAnswersAsTheWholeReplyDecodes) {
  pin();
  ApiClient api = signed_in();
  const std::string repo = repo_id(api);
  // `revision` is pasted in as raw JSON, so a caller can pass "null" as well as a number. Paths
  // are not escaped and must not contain quotes or backslashes.
  auto file = [](int id, const std::string& path, std::string_view revision, bool deleted) {
    return R"({"id":)" + std::to_string(id) + R"(,"repository_id":1,"path":")" + path +
           R"(","current_revision":)" + std::string(revision) +
           R"(,"file_size":7,"content_hash":"ab","is_deleted":)" + (deleted ? "true" : "false") +
           R"(,"created_at":"c","updated_at":"u"})";
  };
  // Long enough to arrive in many pieces.
  std::string many;
  // 30,000 entries make about 5 MB, yet stay below kListingCap, so no warning is due. Revisions
  // run from 0 to 6, and every fifth entry, starting with entry 0, is marked deleted.
  for (int i = 0; i < 30'000; ++i)
    many += (i == 0 ? "" : ",") + file(i, "Content/Maps/Level_" + std::to_string(i) + ".umap",
                                       std::to_string(i % 7), i % 5 == 0);
  // Covers a whole listing, keys in the other order with a null revision, null and absent `data`,
  // a bad entry after 30,000 good ones, a repeated `data` key, a reply cut in the middle and text
  // after the end. Late faults matter most here, because a streaming reader has already handed
  // entries on when it meets them.
  const std::string bodies[] = {
      "{\"success\":true,\"data\":[" + many + "]}",
      "{\"data\":[" + file(1, "a.uasset", "null", false) + "],\"success\":false}",
      R"({"success":true,"data":null})",
      R"({"success":true})",
      "{\"success\":true,\"data\":[" + many + ",\n" +
          R"({"id":9,"repository_id":1,"path":"p","file_size":0,"is_deleted":false,"created_at":1,"updated_at":"u"}]})",
      "{\"success\":true,\"data\":[" + many + "," + file(2, "b", "3", false) + "],\"data\":[]}",
      "{\"success\":true,\"data\":[" + many.substr(0, many.size() / 2),
      "{\"success\":true,\"data\":[" + file(1, "a", "1", false) + "]} trailing",
  };
  for (const std::string& body : bodies) {
    ASSERT_TRUE(server().set_faults({{"rules",
                                      {{{"route", "GET /api/files/*/list"},
                                        {"fault", "reply"},
                                        {"status", 200},
                                        {"reply", body}}}}}));
    auto listed = api.list_files(repo);
    // decode_file_list on the same bytes is the reference: the test does not state which bodies
    // are acceptable, only that both readers agree, down to the text of the first fault.
    auto whole = decode_file_list(body);
    // Keeps failure messages readable: a body over 120 bytes is shown as its first and last 60.
    const std::string what =
        body.size() <= 120 ? body : body.substr(0, 60) + "..." + body.substr(body.size() - 60);
    ASSERT_EQ(listed.has_value(), whole.has_value()) << what;
    if (!whole) {
      EXPECT_EQ(listed.error().kind(), Kind::kHttp) << what;
      EXPECT_EQ(listed.error().text(), "error decoding response body: " + whole.error().text())
          << what;
      continue;
    }
    // Null and absent `data` both count as no entries, the same as an empty list.
    const std::vector<ServerFileInfo> expected =
        whole->data.value_or(std::vector<ServerFileInfo>{});
    ASSERT_EQ(listed->size(), expected.size()) << what;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const ListedServerFile& got = (*listed)[i];
      // The two readers return different record types, so the fields are compared as tuples of
      // references. The content hash and the two timestamps are not part of the comparison.
      EXPECT_EQ(
          std::tie(got.id, got.repository_id, got.path, got.current_revision, got.file_size,
                   got.is_deleted),
          std::tie(expected[i].id, expected[i].repository_id, expected[i].path,
                   expected[i].current_revision, expected[i].file_size, expected[i].is_deleted))
          << what << " entry " << i;
    }
  }
}

TEST_F(ApiClientTest, ContentRoundTripThroughCheckoutCommitAndDownload) {
  pin();
  ApiClient api = signed_in();
  const std::string repo = repo_id(api);
  ASSERT_FALSE(repo.empty());
  // The space and the "#" are there for the URL: a bare "#" would start a fragment and cut off the
  // rest of the path and the revision.
  const std::string path = "Content/My Map #1.umap";
  const std::string content(300'000, 'q');

  const std::int32_t revision = commit_file(api, repo, path, content);
  ASSERT_NE(revision, 0);

  auto bytes = api.download_content(repo, path, revision);
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), content);
  auto content_requests = requests_to("GET", "/api/files/" + repo + "/content");
  ASSERT_EQ(content_requests.size(), 1u);
  // Inside the query the slash is escaped too: "/" becomes %2F, the space %20 and "#" %23.
  EXPECT_EQ(content_requests[0]["target"],
            "/api/files/" + repo + "/content?path=Content%2FMy%20Map%20%231.umap&revision=" +
                std::to_string(revision));
  EXPECT_EQ(content_requests[0]["headers"].value("x-accept-compression", ""), "zstd");

  testing::TempDir dir;
  auto written = api.download_content_to_file(repo, path, revision, dir / "map.qvtmp");
  ASSERT_TRUE(written) << written.error().message();
  // The count is of plain bytes written, 300,000 here, not of the much shorter frame that may have
  // travelled.
  EXPECT_EQ(*written, content.size());
  EXPECT_EQ(*common::read_file(dir / "map.qvtmp"), content);

  // The server refuses this path, so the error keeps its Server kind and no empty destination file
  // may be left for a later rename to pick up.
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
  // A fixed seed gives the same bytes, and so the same hash, on every run. The unsigned product
  // wraps at 2^32, and the shift keeps the top byte because the low bits of such a generator
  // repeat quickly.
  std::uint32_t state = 12345;
  for (char& c : content)
    c = static_cast<char>((state = state * 1103515245u + 12345u) >> 24);
  const std::int32_t revision = commit_file(api, repo, "Content/Slow.uasset", content);
  ASSERT_NE(revision, 0);

  // A client whose whole-request limit is far shorter than the download. The
  // stall limit stays the program's: a loaded machine may pause a paced body.
  HttpClientOptions options;
  options.verifier = std::make_shared<PinnedVerifier>(load_trusted_servers());
  // 4,000 bytes at 4,000 bytes a second take about 1,000 ms, over three times this limit. If it
  // applied to downloads, the transfer would be stopped well before its end.
  options.request_timeout_ms = 300;
  ApiClient hurried(server().url(), HttpClient::create(std::move(options)));
  // Reuses the first client's token, so this client needs no login of its own, which would fall
  // under the short limit.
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

namespace quarvane::cli {
namespace {

TEST_F(ApiClientTest, CheckInRequestsCarryWhatTheServerReads) {
  pin();
  ApiClient api = signed_in();
  const std::string repo = repo_id(api);
  const std::string content(200'000, 'c');
  const std::string hash = common::sha256_hex(content);
  const std::string other = common::sha256_hex("other");
  const std::vector<std::uint8_t> frame = compressed(content);
  ASSERT_TRUE(api.checkout(repo, {"Content/A.uasset", "Content/B.uasset"}, false));

  auto before = api.existing_chunks(repo, std::vector<std::string>{hash, other});
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_TRUE(before->empty());
  auto uploaded = api.upload_chunk(repo, {hash, content.size(), frame});
  ASSERT_TRUE(uploaded) << uploaded.error().message();
  // The answer keeps the order and the duplicates of the question: {other, hash, hash} gives
  // {hash, hash}, as only `hash` has been uploaded.
  auto after = api.existing_chunks(repo, std::vector<std::string>{other, hash, hash});
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(*after, (std::vector<std::string>{hash, hash}));

  // A fixed commit id, unlike the random one in commit_file, lets the whole request body be
  // compared as text below.
  const CommitRequest request{
      "6f1c2f7e-0b1a-4c3d-9e8f-0123456789ab",
      {{std::string(kCommitUpload), {{frame.size(), hash, 0, content.size()}}, "Content/A.uasset"},
       {std::string(kCommitDelete), {}, "Content/B.uasset"}},
      "two files"};
  auto committed = api.commit(repo, request);
  ASSERT_TRUE(committed) << committed.error().message();
  ASSERT_EQ(committed->size(), 1u);  // a file the server never held gets no revision
  EXPECT_EQ(committed->front().first, "Content/A.uasset");

  const auto puts = requests_to("PUT", "/api/files/" + repo + "/chunks/" + hash);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["headers"].value("content-type", ""), "application/octet-stream");
  EXPECT_EQ(puts[0]["headers"].value("x-compressed", ""), "true");
  // This header carries the plain length, 200,000, while the logged body size is that of the
  // frame; the two must not be mixed up.
  EXPECT_EQ(puts[0]["headers"].value("x-chunk-size", ""), std::to_string(content.size()));
  EXPECT_EQ(puts[0]["body_size"], frame.size());
  const auto queries = requests_to("POST", "/api/files/" + repo + "/chunks/exists");
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1]["body"],
            R"({"hashes":[")" + other + R"(",")" + hash + R"(",")" + hash + R"("]})");
  const auto commits = requests_to("POST", "/api/files/" + repo + "/commit");
  ASSERT_EQ(commits.size(), 1u);
  // Keys are in alphabetical order at each level, whatever the order of the struct's fields. A
  // delete still writes its empty "chunks" list.
  EXPECT_EQ(commits[0]["body"],
            R"({"commit_hash":"6f1c2f7e-0b1a-4c3d-9e8f-0123456789ab","files":[{"action":"upload",)"
            R"("chunks":[{"compressed_size":)" +
                std::to_string(frame.size()) + R"(,"hash":")" + hash +
                R"(","offset":0,"size":200000}],"path":"Content/A.uasset"},{"action":"delete",)"
                R"("chunks":[],"path":"Content/B.uasset"}],"message":"two files"})");
}

TEST_F(ApiClientTest, ChunkQueriesGoInBatchesOneAfterTheOther) {
  pin();
  ApiClient api = signed_in();
  const std::string repo = repo_id(api);
  const std::string stored(1000, 's');
  const std::string stored_hash = common::sha256_hex(stored);
  ASSERT_TRUE(api.upload_chunk(repo, {stored_hash, stored.size(), compressed(stored)}));
  std::vector<std::string> hashes;
  // i % 1200 == 7 holds for 7, 1207 and 2407, which puts the stored hash once in each batch:
  // 0-999, 1000-1999 and 2000-2499.
  for (int i = 0; i < 2500; ++i)
    hashes.push_back(i % 1200 == 7 ? stored_hash : common::sha256_hex(std::to_string(i)));
  ASSERT_TRUE(server().clear_requests());

  auto existing = api.existing_chunks(repo, hashes);
  ASSERT_TRUE(existing) << existing.error().message();
  // Three copies show that the answers of all three batches were joined and that duplicates across
  // batches are kept.
  EXPECT_EQ(*existing, std::vector<std::string>(3, stored_hash));
  const auto queries = requests_to("POST", "/api/files/" + repo + "/chunks/exists");
  ASSERT_EQ(queries.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& query : queries)
    sizes.push_back(nlohmann::json::parse(query["body"].get<std::string>())["hashes"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  // No hashes is a valid question: it succeeds with an empty list.
  EXPECT_TRUE(api.existing_chunks(repo, {})->empty());
}

TEST_F(ApiClientTest, CheckInRequestFailuresMapAsEveryCallDoes) {
  pin();
  ApiClient api = signed_in();
  const std::string repo = repo_id(api);
  const std::string content = "chunk";
  const std::string hash = common::sha256_hex(content);
  const std::vector<std::uint8_t> frame = compressed(content);
  struct Case {
    std::string route;
    nlohmann::json rule;
    Kind kind;
    std::string text;
  };
  // The malformed upload reply matters although upload_chunk returns no value: the reply is still
  // decoded, and one that cannot be read counts as a failed upload.
  const Case cases[] = {
      {"PUT /api/files/*/chunks/*",
       {{"fault", "status"}, {"status", 500}, {"body", "text"}, {"message", "full"}},
       Kind::kServer,
       "HTTP 500 Internal Server Error: full"},
      {"PUT /api/files/*/chunks/*",
       {{"fault", "malformed_json"}},
       Kind::kHttp,
       "error decoding response body: "},
      {"POST /api/files/*/chunks/exists",
       {{"fault", "status"}, {"status", 409}, {"body", "json"}, {"message", "busy"}},
       Kind::kServer,
       "busy"},
      {"POST /api/files/*/commit",
       {{"fault", "malformed_json"}},
       Kind::kHttp,
       "error decoding response body: "},
      {"POST /api/files/*/commit",
       {{"fault", "status"}, {"status", 401}, {"body", "json"}},
       Kind::kNotAuthenticated,
       ""},
  };
  for (const Case& c : cases) {
    // The cases are const, so the route is added to a copy of the rule.
    nlohmann::json rule = c.rule;
    rule["route"] = c.route;
    auto set = server().set_faults({{"rules", {rule}}});
    ASSERT_TRUE(set) << set.error();
    // The three operations return different types; each outcome is reduced to a CliResult<void> so
    // that one set of checks serves them all. It starts as a success, so a lost error would fail
    // the check below.
    CliResult<void> result;
    if (c.route.starts_with("PUT")) {
      result = api.upload_chunk(repo, {hash, content.size(), frame});
    } else if (c.route.ends_with("exists")) {
      auto existing = api.existing_chunks(repo, std::vector<std::string>{hash});
      result = existing ? CliResult<void>{} : std::unexpected(existing.error());
    } else {
      // An empty file list is enough here, since the scripted reply decides the outcome.
      auto committed = api.commit(repo, {common::uuid_v4(), {}, "m"});
      result = committed ? CliResult<void>{} : std::unexpected(committed.error());
    }
    ASSERT_FALSE(result) << c.route << " " << c.rule.dump();
    EXPECT_EQ(result.error().kind(), c.kind) << c.route << " " << c.rule.dump();
    EXPECT_TRUE(result.error().text().starts_with(c.text))
        << result.error().text() << " for " << c.route << " " << c.rule.dump();
  }
}

}  // namespace
}  // namespace quarvane::cli
