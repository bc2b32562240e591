/*
 * These tests drive a running test server's file endpoints over HTTP and compare the replies with
 * contents and hashes computed locally. Data goes in as chunk uploads named by SHA-256, followed
 * by a commit that lists the chunks by offset and size, and is read back through content, list,
 * history and status queries. Steps within a test depend on their order, because revisions, locks
 * and what a user was last served build up on the server. Requests use the fixture's helpers or
 * its client, except for the truncated upload, which writes raw bytes to its own TLS socket.
 */
#include "test_server_test_support.h"

namespace quarvane::test_server {
namespace {

// Sends `bytes` on a fresh TLS connection and closes it without waiting
// for a reply.
bool send_over_tls(int port, const std::string& bytes) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool sent = false;
  // If socket() failed, fd is -1, connect fails too and the function returns false.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    // SSL_set_fd does not hand over ownership of the descriptor, so close(fd) below is still
    // needed after SSL_free.
    SSL_set_fd(ssl, fd);
    std::size_t written = 0;
    // True means that the handshake succeeded and the TLS layer took all the bytes, not that the
    // server accepted the request.
    sent = SSL_connect(ssl) == 1 && SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) == 1 &&
           written == bytes.size();
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  close(fd);
  return sent;
}

TEST_F(TestServerTest, CheckedInChunksComeBackByteIdentical) {
  std::string token = login("alice", "alice-pw");
  std::string content = compressible_text(300000, 1);
  std::vector<std::string> hashes;
  // 300000 bytes cut at 100000 give three hashes, for offsets 0, 100000 and 200000. check_in below
  // is given the same chunk size, so these are the hashes it uploads and the query can be repeated
  // afterwards.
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

  // The slash and the space in the path are percent-encoded, so this also checks that the server
  // decodes the query back to the name that was committed.
  const std::string path = "/api/files/1/content?path=Content%2FMaps%2FLevel%201.umap";
  auto plain = get(token, path);
  ASSERT_EQ(plain->status, 200);
  EXPECT_FALSE(plain->has_header("X-Content-Encoding"));
  EXPECT_EQ(plain->body, content);

  // The packed form is requested and announced through X- headers, so the HTTP client leaves the
  // body alone and the test must decompress it itself.
  auto packed = get(token, path + "&revision=1", {{"X-Accept-Compression", "zstd"}});
  ASSERT_EQ(packed->status, 200);
  EXPECT_EQ(packed->get_header_value("X-Content-Encoding"), "zstd");
  auto unpacked = storage::decompress_bounded(bytes_of(packed->body));
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(std::string(unpacked->begin(), unpacked->end()), content);

  // A second revision; the first stays readable by number.
  std::string edited = content.substr(0, 150000);
  // The edit keeps the first 100000 bytes, so its first chunk has a hash the server already
  // stores; only the 50000-byte tail is new content.
  check_in(token, "Content/Maps/Level 1.umap", edited, 100000);
  EXPECT_EQ(get(token, path)->body, edited);
  EXPECT_EQ(get(token, path + "&revision=1")->body, content);

  // The list has one entry per file, not per revision: two check-ins of one path still give one
  // row, which describes revision 2.
  auto list = json::parse(get(token, "/api/files/1/list?limit=100000")->body)["data"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["current_revision"], 2);
  EXPECT_EQ(list[0]["file_size"], 150000);
  EXPECT_EQ(list[0]["content_hash"], common::sha256_hex(edited));
  // since_revision is an exclusive bound: 1 leaves out revision 1 and returns revision 2 alone.
  auto sync = json::parse(get(token, "/api/files/1/sync?since_revision=1")->body)["data"];
  ASSERT_EQ(sync.size(), 1u);
  EXPECT_EQ(sync[0]["revision_number"], 2);
  // History runs newest first, so skipping one entry lands on the first commit.
  auto history = json::parse(get(token, "/api/files/1/history?limit=1&offset=1")->body)["data"];
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["files"][0]["revision_number"], 1);
  std::string first_commit = commit["data"]["commit_hash"];
  // A snapshot shows the files as they stood at the named commit, so the size is 300000 again
  // although the current revision has 150000 bytes.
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
  // This makes two chunks of 60000 bytes, so the expected hash must cover both chunks joined, not
  // either chunk's own hash.
  check_in(token, "b.bin", content.substr(0, 120000), 60000);
  const std::string a_hash = common::sha256_hex(content);
  const std::string b_hash = common::sha256_hex(content.substr(0, 120000));

  // The paths are sent as b then a, and the answers are expected in that request order; the list
  // further down puts a.bin first.
  auto status =
      json::parse(post(token, "/api/files/1/status", {{"paths", {"b.bin", "a.bin"}}})->body);
  EXPECT_EQ(status["data"][0]["server_hash"], b_hash);
  EXPECT_EQ(status["data"][1]["server_hash"], a_hash);
  auto list = json::parse(get(token, "/api/files/1/list")->body)["data"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["content_hash"], a_hash);
  EXPECT_EQ(list[1]["content_hash"], b_hash);

  // The expected compressed body is one zstd frame per chunk, joined in order. It matches only if
  // zstd() here produces the same bytes as the frames the server sends.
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
  // plain.bin refers to the chunk just uploaded, while empty.bin has no chunks at all, so there is
  // no stored frame to send for it. The reply must still decode to zero bytes.
  auto res = post(token, "/api/files/1/commit",
                  {{"commit_hash", nullptr},
                   {"files",
                    {{{"action", "add"},
                      {"chunks", {{{"hash", hash}, {"offset", 0}, {"size", 5000}}}},
                      {"path", "plain.bin"}},
                     {{"action", "add"}, {"chunks", json::array()}, {"path", "empty.bin"}}}},
                   {"message", "m"}});
  ASSERT_EQ(res->status, 200) << res->body;
  // Both pairs must have the same type for the braced list to compile, hence std::string() rather
  // than a bare literal for the empty content.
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
  // Deletion adds a record rather than erasing the file: the path shows up under deletions and
  // stays in the list with a flag, while its content answers 404.
  EXPECT_EQ(json::parse(get(token, "/api/files/1/deletions")->body)["data"], json({"a.txt"}));
  EXPECT_EQ(get(token, "/api/files/1/content?path=a.txt")->status, 404);
  auto list = json::parse(get(token, "/api/files/1/list")->body)["data"];
  EXPECT_EQ(list[0]["is_deleted"], true);
}

// A deleted repository is kept for its restore, not for work: its files,
// locks and check-ins are gone from clients until an administrator
// restores it.
TEST_F(TestServerTest, ADeletedRepositoryServesNothingUntilRestored) {
  std::string alice = login("alice", "alice-pw");
  std::string root = login("root", "root-pw");
  check_in(alice, "a.txt", "hello", 100);
  ASSERT_EQ(client()->Delete("/api/repositories/1", bearer(root))->status, 200);

  const json commit = {
      {"commit_hash", nullptr},
      {"files", {{{"action", "delete"}, {"chunks", json::array()}, {"path", "a.txt"}}}},
      {"message", "rm"}};
  struct Case {
    const char* method;
    const char* path;
    json body;
  };
  // The GET rows carry a null body that the loop does not send. The POST rows have well-formed
  // bodies, so a 404 comes from the repository's state and not from a malformed request.
  const Case cases[] = {
      {"GET", "/api/files/1/list", nullptr},
      {"GET", "/api/files/1/sync?since_revision=0", nullptr},
      {"GET", "/api/files/1/history", nullptr},
      {"GET", "/api/files/1/content?path=a.txt", nullptr},
      {"POST", "/api/files/1/status", {{"paths", {"a.txt"}}}},
      {"POST", "/api/files/1/checkout", {{"paths", {"a.txt"}}, {"force", false}}},
      {"GET", "/api/locks/1/status", nullptr},
      {"POST", "/api/locks/1/heartbeat", {{"paths", {"a.txt"}}}},
      {"POST", "/api/files/1/chunks/exists", {{"hashes", {common::sha256_hex("hello")}}}},
      {"POST", "/api/files/1/commit", commit},
  };
  for (const Case& c : cases) {
    auto res = std::string(c.method) == "GET" ? get(alice, c.path) : post(alice, c.path, c.body);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 404) << c.method << " " << c.path << ": " << res->body;
  }
  // Chunk upload is tested apart from the table because it is a PUT with a binary body. The
  // content is new, so the server cannot answer from a chunk it already holds.
  const std::string more = "more";
  auto chunk = put_chunk(alice, common::sha256_hex(more), zstd(more), more.size());
  ASSERT_TRUE(chunk);
  EXPECT_EQ(chunk->status, 404) << chunk->body;
  // The repository record survives deletion and is returned to root when inactive ones are asked
  // for.
  auto listed = json::parse(get(root, "/api/repositories?include_inactive=true")->body)["data"];
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["is_active"], false);

  ASSERT_EQ(post(root, "/api/repositories/1/restore", json::object())->status, 200);
  // Alice's old token works again without a new login, and the file she checked in before the
  // deletion is still there.
  auto list = get(alice, "/api/files/1/list");
  ASSERT_EQ(list->status, 200) << list->body;
  EXPECT_EQ(json::parse(list->body)["data"][0]["path"], "a.txt");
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
  // Several refused uploads used this valid hash, so an empty "existing" list shows that none of
  // them left data behind.
  auto exists = post(token, "/api/files/1/chunks/exists", {{"hashes", {hash}}});
  EXPECT_EQ(json::parse(exists->body)["data"]["existing"].size(), 0u);
  // The limit is 1000 hashes per query, and repeats count towards it: 1001 copies of one hash are
  // refused although they name a single chunk.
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
  // Builds a chunk reference with the true hash and size, so a case goes wrong only through its
  // offset or an unknown hash. The compressed size is 0 here and in the commit that succeeds, so
  // that value does not cause the refusals.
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
  // One history entry shows that the retry was recognised and not recorded as a second commit; the
  // refused commits left no entry either.
  EXPECT_EQ(json::parse(get(token, "/api/files/1/history")->body)["data"].size(), 1u);
}

TEST_F(TestServerTest, AnUploadCutShortStoresNothing) {
  std::string token = login("alice", "alice-pw");
  std::string plain = compressible_text(300000, 4);
  std::string hash = common::sha256_hex(plain);
  // The header promises 300000 bytes but only 150000 follow before the connection closes. It omits
  // the compression and chunk size headers, as does the full upload at the end, whose success
  // shows that their absence is no reason for refusal.
  std::string head = "PUT /api/files/1/chunks/" + hash + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                     "Authorization: Bearer " + token +
                     "\r\nContent-Length: " + std::to_string(plain.size()) + "\r\n\r\n";
  EXPECT_TRUE(send_over_tls(server_->port(), head + plain.substr(0, plain.size() / 2)));
  // The reply is compared as text. This works because nlohmann::json keeps object keys sorted, so
  // dump() has a predictable order.
  EXPECT_EQ(post(token, "/api/files/1/chunks/exists", {{"hashes", {hash}}})->body,
            json({{"success", true}, {"data", {{"existing", json::array()}, {"missing", {hash}}}}})
                .dump());
  httplib::Headers h = bearer(token);
  auto whole = client()->Put("/api/files/1/chunks/" + hash, h, plain, "application/octet-stream");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200) << whole->body;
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
  // The state is relative to whoever's token is used. EXPECT is used here because gtest's ASSERT
  // macros return void, which a lambda returning a string cannot do.
  auto state = [&](const std::string& token, const std::string& path) {
    auto res = post(token, "/api/files/1/status", {{"paths", {path}}});
    EXPECT_EQ(res->status, 200) << res->body;
    return json::parse(res->body)["data"][0]["state"].get<std::string>();
  };
  EXPECT_EQ(state(alice, "a.txt"), "pristine");   // she committed the latest
  EXPECT_EQ(state(bob, "a.txt"), "out_of_date");  // he was never served it
  // Downloading the current content is what moves Bob to pristine; the server remembers which
  // revision it served him.
  EXPECT_EQ(get(bob, "/api/files/1/content?path=a.txt")->status, 200);
  EXPECT_EQ(state(bob, "a.txt"), "pristine");
  check_in(alice, "a.txt", "second", 100);
  EXPECT_EQ(state(bob, "a.txt"), "out_of_date");
  EXPECT_EQ(get(bob, "/api/files/1/content?path=a.txt&revision=1")->status, 200);
  EXPECT_EQ(state(bob, "a.txt"), "out_of_date");  // an older revision is not the latest
  // The lock alone makes the file "modified" for its holder, with no new content sent. For Bob it
  // outranks "out_of_date", which would otherwise still apply.
  post(alice, "/api/files/1/checkout", {{"paths", {"a.txt"}}});
  EXPECT_EQ(state(alice, "a.txt"), "modified");
  EXPECT_EQ(state(bob, "a.txt"), "locked");
  EXPECT_EQ(state(bob, "gone.txt"), "deleted");
  EXPECT_EQ(state(bob, "never.txt"), "untracked");
  post(alice, "/api/locks/1/release", {{"paths", {"a.txt"}}});
  EXPECT_EQ(state(alice, "a.txt"), "pristine");
}

}  // namespace
}  // namespace quarvane::test_server
