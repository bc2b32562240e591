/*
 * Sends the server bad or awkward input over HTTPS and checks both the status it answers and that
 * the connection stays in step afterwards. Most requests go through the fixture's kept-alive
 * client; those that need exact bytes on the wire go through a bare TLS exchange, whose replies
 * are then counted by status line. Where framing matters, the request log under /__test/requests
 * shows what the server took to be a request.
 */
#include "test_server_test_support.h"

namespace quarvane::test_server {
namespace {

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
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us. A zero
    // timeout would mean waiting without limit, so quiet_ms must be positive.
    timeval quiet{quiet_ms / 1000, (quiet_ms % 1000) * 1000};
    // Set before the handshake, so it bounds that too. The limit applies to each receive, not to
    // the whole exchange, so it starts again whenever data arrives.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &quiet, sizeof quiet);
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::size_t written = 0;
    if (SSL_connect(ssl) == 1 && SSL_write_ex(ssl, bytes.data(), bytes.size(), &written) == 1) {
      char buffer[4096];
      std::size_t got = 0;
      // A close, an error and the timeout all end the loop alike; the caller gets what arrived
      // until then, or an empty string if the connection or handshake failed.
      while (SSL_read_ex(ssl, buffer, sizeof buffer, &got) == 1)
        answered.append(buffer, got);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
  }
  // SSL_set_fd leaves the socket with the caller, so SSL_free does not close it.
  close(fd);
  return answered;
}

// How many replies `answered` holds, by their status lines.
std::vector<std::string> status_lines(const std::string& answered) {
  std::vector<std::string> lines;
  for (std::size_t at = answered.find("HTTP/1.1 "); at != std::string::npos;
       at = answered.find("HTTP/1.1 ", at + 1)) {
    // For "HTTP/1.1 400 Bad Request\r\n" at 0 the line end is found at 24, giving 24 characters.
    // Without a line end the count is huge and substr takes the rest.
    lines.push_back(answered.substr(at, answered.find("\r\n", at) - at));
  }
  return lines;
}

TEST_F(TestServerTest, UnsafeAndMalformedInputGetsA4xx) {
  std::string token = login("alice", "alice-pw");
  // Same shape as the commit check_in() sends successfully, but without chunks, so the path is
  // what gets it refused.
  auto commit_at = [&](const std::string& path) {
    return post(token, "/api/files/1/commit",
                {{"commit_hash", nullptr},
                 {"files", {{{"action", "upload"}, {"chunks", json::array()}, {"path", path}}}},
                 {"message", "m"}});
  };
  // Climbing out, absolute, climbing out only once resolved (a/../../b is ../b), a drive letter, a
  // backslash and an empty path.
  for (const char* path : {"../escape", "/etc/passwd", "a/../../b", "C:/x", "a\\b", ""}) {
    auto res = commit_at(path);
    EXPECT_EQ(res->status, 400) << path;
  }
  // The slash is percent-encoded, so the check has to see the decoded path, ../escape.
  EXPECT_EQ(get(token, "/api/files/1/content?path=..%2Fescape")->status, 400);
  EXPECT_EQ(post(token, "/api/files/1/checkout", {{"paths", {"../x"}}})->status, 400);
  EXPECT_EQ(post(token, "/api/files/1/status", {{"paths", {"/abs"}}})->status, 400);

  // Takes the body as text, because the json type could not hold the malformed one.
  auto raw = [&](const std::string& path, const std::string& body) {
    return client()->Post(path, bearer(token), body, "application/json")->status;
  };
  EXPECT_EQ(raw("/api/files/1/commit", "{not json"), 400);
  // From here the bodies are valid JSON with one field of the wrong type, such as an object for
  // the list of files.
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
  // A missing repository keeps its own message; the text for unknown routes must not replace it.
  EXPECT_EQ(json::parse(get(token, "/api/files/99/list")->body)["error"], "Repository not found");
}

TEST_F(TestServerTest, OversizeBodyIs413) {
  // Replaces the server from SetUp(), so the login has to come after it: tokens are signed with a
  // per-run secret.
  start([](ServerOptions& o) { o.max_body_bytes = 4096; });
  std::string token = login("alice", "alice-pw");
  std::string big(10000, 'x');
  // The hash matches the body, which leaves its size, 10000 against a limit of 4096, as the reason
  // to refuse it.
  auto res = client()->Put("/api/files/1/chunks/" + common::sha256_hex(big), bearer(token), big,
                           "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 413);
}

// An upload whose client goes away half way through the body stores
// nothing, and the server goes on taking uploads on other connections.

TEST_F(TestServerTest, AGetWithABodyKeepsItsConnection) {
  std::string alice = login("alice", "alice-pw");
  // Built by hand because the fixture's get() sends no body. If the server left these bytes
  // unread, they would become the start of the next request on the connection.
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
  // Equal ports show that both requests used one connection; a client that had silently
  // reconnected would come from another port.
  EXPECT_EQ(log[1]["headers"]["remote_port"], log[2]["headers"]["remote_port"]);
}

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
  // Both requests leave in one write, so the second is already waiting when the first is refused.
  auto lines = status_lines(exchange_over_tls(server_->port(), frob + next, 1500));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].substr(0, 12), "HTTP/1.1 400");
  // The server may close after the 400 or go on to answer the valid request. A third reply would
  // mean that a header line or the body was read as a request.
  EXPECT_LE(lines.size(), 2u);
  if (lines.size() == 2) {
    EXPECT_EQ(lines[1].substr(0, 12), "HTTP/1.1 200");
  }
  // A body the server cannot measure ends the connection after the 400.
  std::string chunked =
      "FROB / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
      "\r\n5\r\nhello\r\n0\r\n\r\n";
  lines = status_lines(exchange_over_tls(server_->port(), chunked + next, 1500));
  // The valid request behind the chunked body must get no answer.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 12), "HTTP/1.1 400");
  auto log = json::parse(client()->Get("/__test/requests")->body)["requests"];
  // Status lines do not tell which path was answered, so the log has to rule out the smuggled one.
  for (const json& entry : log)
    EXPECT_NE(entry["path"], "/api/__echo/smuggled") << log.dump();
}

}  // namespace
}  // namespace quarvane::test_server
