#include "desktop/net/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "desktop/net/http_clients.h"
#include "desktop/net/tls_test_server.h"
#include "test_server_process.h"

namespace quarvane::desktop {
namespace {

using tls_test::TestServer;

class PinnedClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/api/ping", [this](const httplib::Request& req, httplib::Response& res) {
      ++requests_;
      last_headers_ = req.headers;
      res.set_content("pong", "text/plain");
    });
    server_.routes().Get("/api/moved", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/api/ping");
    });
    ASSERT_TRUE(server_.start());
    auto client = build_shared_http_client(store_);
    ASSERT_TRUE(client) << client.error();
    client_ = std::make_unique<HttpClient>(std::move(*client));
  }

  std::expected<HttpResponse, HttpError> get(const std::string& path,
                                             std::vector<HttpHeader> headers = {}) {
    return client_->send(HttpRequest{"GET", server_.base_url() + path, std::move(headers), {}, {}});
  }

  TestServer server_;
  std::shared_ptr<PinStore> store_ = std::make_shared<PinStore>();
  std::unique_ptr<HttpClient> client_;
  std::atomic<int> requests_ = 0;
  httplib::Headers last_headers_;
};

TEST_F(PinnedClientTest, UnpinnedHostIsRefusedWithTheNoPinText) {
  auto reply = get("/api/ping");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, HttpError::Kind::kRequest);
  ASSERT_TRUE(reply.error().pin_failure);
  EXPECT_EQ(reply.error().pin_failure->kind, PinFailure::Kind::kNoPin);
  std::string text = reply.error().full_text();
  EXPECT_TRUE(
      text.starts_with("error sending request for url (" + server_.base_url() + "/api/ping)"));
  EXPECT_NE(text.find("quarvane-pinning: NO_PIN host=127.0.0.1"), std::string::npos) << text;
  EXPECT_EQ(requests_, 0);
}

TEST_F(PinnedClientTest, PinAddedLaterAppliesToTheNextConnection) {
  ASSERT_FALSE(get("/api/ping"));
  store_->insert(server_.pin_host(), server_.fingerprint());
  auto reply = get("/api/ping");
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body, "pong");
}

TEST_F(PinnedClientTest, WrongPinShowsBothFingerprints) {
  std::string wrong(95, '0');
  store_->insert(server_.pin_host(), wrong);
  auto reply = get("/api/ping");
  ASSERT_FALSE(reply);
  EXPECT_NE(reply.error().full_text().find(
                "quarvane-pinning: FINGERPRINT_MISMATCH host=127.0.0.1 expected=" + wrong +
                " got=" + server_.fingerprint()),
            std::string::npos)
      << reply.error().full_text();
}

TEST_F(PinnedClientTest, EveryNewConnectionIsCheckedAgain) {
  // A resumed TLS session must not carry an old approval over to a host
  // whose pin has changed since.
  store_->insert(server_.pin_host(), server_.fingerprint());
  ASSERT_TRUE(get("/api/ping", {{"Connection", "close", false}}));
  store_->insert(server_.pin_host(), std::string(95, '0'));
  auto reply = get("/api/ping");
  ASSERT_FALSE(reply);
  ASSERT_TRUE(reply.error().pin_failure);
  EXPECT_EQ(reply.error().pin_failure->kind, PinFailure::Kind::kFingerprintMismatch);
}

TEST_F(PinnedClientTest, RedirectsReachTheCallerAndNoHeadersAreAdded) {
  store_->insert(server_.pin_host(), server_.fingerprint());
  auto reply = get("/api/moved");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 302);
  ASSERT_TRUE(get("/api/ping", {{"Authorization", "Bearer t0k", true}}));
  EXPECT_EQ(last_headers_.count("User-Agent"), 0u);
  EXPECT_EQ(last_headers_.count("Accept"), 0u);
  EXPECT_EQ(last_headers_.find("Authorization")->second, "Bearer t0k");
}

TEST_F(PinnedClientTest, UnverifiedClientAcceptsAnyCertificate) {
  auto reply =
      build_unverified_client().send({"GET", server_.base_url() + "/api/ping", {}, {}, {}});
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->body, "pong");
}

TEST_F(PinnedClientTest, PublicClientRefusesASelfSignedServer) {
  auto reply =
      build_public_http_client().send({"GET", server_.base_url() + "/api/ping", {}, {}, {}});
  EXPECT_FALSE(reply);
}

TEST(HttpClientTest, Ipv6ServerCanBePinned) {
  TestServer server(true, "::1");
  if (!server.start())
    GTEST_SKIP() << "no IPv6 loopback";
  server.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("v6", "text/plain");
  });
  auto store = std::make_shared<PinStore>();
  store->insert(*host_of_url(server.base_url() + "/x"), server.fingerprint());
  auto client = build_shared_http_client(store);
  ASSERT_TRUE(client);
  auto reply = client->send({"GET", server.base_url() + "/x", {}, {}, {}});
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->body, "v6");
}

TEST(HttpClientTest, PlainHttpNeedsNoPinAndBadUrlsFailAsBuilderErrors) {
  TestServer server(false);
  server.routes().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
  });
  ASSERT_TRUE(server.start());
  auto client = build_shared_http_client(std::make_shared<PinStore>());
  ASSERT_TRUE(client);
  auto reply = client->send({"POST",
                             server.base_url() + "/echo",
                             {{"Content-Type", "application/json", false}},
                             "{}",
                             {}});
  ASSERT_TRUE(reply) << reply.error().full_text();
  EXPECT_EQ(reply->body, "application/json|{}");

  auto empty = client->send({"GET", "/api/repositories", {}, {}, {}});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, HttpError::Kind::kBuilder);
  EXPECT_TRUE(empty.error().full_text().starts_with("builder error")) << empty.error().full_text();

  auto bad_header = client->send(
      {"GET", server.base_url() + "/echo", {{"Authorization", "Bearer a\nb", true}}, {}, {}});
  ASSERT_FALSE(bad_header);
  EXPECT_EQ(bad_header.error().full_text().find("Bearer"), std::string::npos);
}

TEST(HttpClientTest, AStalledBodyEndsTheRequestWhenAStallLimitIsSet) {
  TestServer server(false);
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  // After its first piece the server sends nothing until the client gave up:
  // were the limit ignored, the test would hang rather than pass on a close.
  server.routes().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [&](std::size_t, httplib::DataSink& sink) {
                                       sink.write("first piece", 11);
                                       std::unique_lock lock(mu);
                                       cv.wait(lock, [&] { return released; });
                                       return false;
                                     });
  });
  ASSERT_TRUE(server.start());
  auto client = build_shared_http_client(std::make_shared<PinStore>());
  ASSERT_TRUE(client);
  HttpRequest request{"GET", server.base_url() + "/big", {}, {}, std::chrono::seconds(0)};
  request.stall_timeout = std::chrono::seconds(1);
  std::string received;
  request.body_sink = [&](std::string_view piece, const HttpResponse&) {
    received += piece;
    return true;
  };
  // libcurl judges the speed over a few seconds' average, so this takes
  // about six seconds; without the limit it would wait for the server.
  auto reply = client->send(request);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  EXPECT_EQ(received, "first piece");
  const bool failed = !reply || reply->body_error.has_value();
  EXPECT_TRUE(failed);
}

TEST(HttpClientTest, RefusedConnectionIsARequestError) {
  auto client = build_shared_http_client(std::make_shared<PinStore>());
  auto reply = client->send({"GET", "http://127.0.0.1:1/api/x", {}, {}, {}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().full_text().starts_with(
      "error sending request for url (http://127.0.0.1:1/api/x): "));
}

TEST(HttpClientTest, PublicClientsFollowAtMostFiveRedirects) {
  TestServer server(false);
  server.routes().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    int left = std::stoi(req.matches[1].str());
    if (left == 0) {
      res.set_content("end", "text/plain");
    } else {
      res.set_redirect("/r/" + std::to_string(left - 1));
    }
  });
  ASSERT_TRUE(server.start());
  // The public settings, but connecting directly: a proxy of the machine
  // running the tests must not take part.
  HttpClientSettings settings = public_client_settings();
  settings.use_system_proxy = false;
  auto client = HttpClient::build(settings);
  ASSERT_TRUE(client);
  auto five = client->send({"GET", server.base_url() + "/r/5", {}, {}, {}});
  ASSERT_TRUE(five) << five.error().full_text();
  EXPECT_EQ(five->status, 200);
  EXPECT_EQ(five->body, "end");
  auto six = client->send({"GET", server.base_url() + "/r/6", {}, {}, {}});
  ASSERT_FALSE(six);
  EXPECT_NE(six.error().full_text().find("redirect"), std::string::npos) << six.error().full_text();
  EXPECT_EQ(public_download_client_settings().total_timeout, std::chrono::seconds(600));
  EXPECT_EQ(public_client_settings().total_timeout, std::chrono::seconds(15));
  EXPECT_EQ(unverified_client_settings().max_redirects, 0);
}

TEST(HttpClientTest, SharedClientNeedsAPinStore) {
  EXPECT_FALSE(build_shared_http_client(nullptr));
}

// The server closes a kept-alive connection as a request's head arrives, as
// its idle limit does when a client reuses the connection at that moment.
TEST(HttpClientTest, ARequestMeetingAConnectionTheServerClosedGoesOutOnceMoreOnANewOne) {
  // However slow the machine, the pooled connection is still open at both
  // ends when the second request goes out: neither idle limit has passed.
  auto server = test_server::TestServerProcess::start({.extra_args = {"--keep-alive", "3600"}});
  ASSERT_TRUE(server) << server.error();
  auto store = std::make_shared<PinStore>();
  store->insert("127.0.0.1", (*server)->fingerprint());
  HttpClientSettings settings = shared_client_settings(store);
  settings.max_idle_reuse = std::chrono::hours(1);
  auto client = HttpClient::build(settings);
  ASSERT_TRUE(client) << client.error();
  auto close_next = [&](const std::string& method) {
    return (*server)->set_faults(
        {{"rules", {{{"route", method + " /api/__echo/after"}, {"fault", "close_before_body"}}}}});
  };
  // A body larger than the socket buffers fails while it is being sent; a
  // small request goes out whole and nothing comes back. (A POST never meets
  // a pooled connection: it opens its own, below.)
  struct Case {
    std::string method;
    std::size_t body_size;
  };
  const std::vector<Case> cases = {
      {"PUT", 8u << 20}, {"DELETE", 8u << 20}, {"GET", 0}, {"PUT", 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.body_size));
    auto before = client->send({"GET", (*server)->url() + "/api/__echo/before", {}, {}, {}});
    ASSERT_TRUE(before) << before.error().full_text();
    ASSERT_TRUE((*server)->clear_requests());
    ASSERT_TRUE(close_next(c.method));

    HttpRequest request{c.method, (*server)->url() + "/api/__echo/after?bytes=2", {}, {}, {}};
    if (c.body_size > 0)
      request.body = std::string(c.body_size, 'q');
    auto after = client->send(request);
    ASSERT_TRUE(after) << after.error().full_text();
    EXPECT_EQ(after->status, 200);
    EXPECT_EQ(after->body.size(), 2u);
    auto log = (*server)->requests();
    ASSERT_TRUE(log) << log.error();
    ASSERT_EQ(log->size(), 2u) << log->dump();
    // Each connection's handler records its request as it ends, so on a busy
    // machine the request sent again may be recorded before the closed one.
    auto closed = std::ranges::find_if(
        *log, [](const auto& entry) { return entry.value("fault", "") == "close_before_body"; });
    ASSERT_NE(closed, log->end()) << log->dump();
    const auto& again = closed == log->begin() ? (*log)[1] : (*log)[0];
    EXPECT_EQ(again["method"], c.method);
    EXPECT_EQ(again["status"], 200);
    EXPECT_EQ(again["body_size"], c.body_size);
  }

  // On a connection the request opened itself the failure is the server's
  // doing, not the pool's: it is reported, and nothing goes out again. A
  // POST always opens its own.
  auto before = client->send({"GET", (*server)->url() + "/api/__echo/before", {}, {}, {}});
  ASSERT_TRUE(before) << before.error().full_text();
  ASSERT_TRUE((*server)->clear_requests());
  ASSERT_TRUE(close_next("POST"));
  EXPECT_FALSE(client->send(
      {"POST", (*server)->url() + "/api/__echo/after", {}, std::string(8u << 20, 'q'), {}}));
  auto posted = (*server)->requests();
  ASSERT_TRUE(posted) << posted.error();
  EXPECT_EQ(posted->size(), 1u) << posted->dump();

  auto fresh = HttpClient::build(settings);
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_TRUE((*server)->clear_requests());
  ASSERT_TRUE(close_next("PUT"));
  auto refused = fresh->send(
      {"PUT", (*server)->url() + "/api/__echo/after", {}, std::string(8u << 20, 'q'), {}});
  EXPECT_FALSE(refused);
  auto log = (*server)->requests();
  ASSERT_TRUE(log) << log.error();
  EXPECT_EQ(log->size(), 1u) << log->dump();
}

// The server reads a request, then the kept-alive connection it came on
// drops before any reply. A request that may change the server's state
// again if repeated was acted on at most once: it is never sent again
// unasked (libcurl would, on a new connection, were it sent on a reused
// one). One that may be repeated goes out once more and is answered.
TEST(HttpClientTest, ARequestThatMayNotBeRepeatedReachesTheServerOnce) {
  auto server = test_server::TestServerProcess::start({.extra_args = {"--keep-alive", "3600"}});
  ASSERT_TRUE(server) << server.error();
  auto store = std::make_shared<PinStore>();
  store->insert("127.0.0.1", (*server)->fingerprint());
  HttpClientSettings settings = shared_client_settings(store);
  settings.max_idle_reuse = std::chrono::hours(1);
  auto client = HttpClient::build(settings);
  ASSERT_TRUE(client) << client.error();
  struct Case {
    std::string method;
    bool answered;  // sent again and answered
  };
  for (const Case& c :
       {Case{"POST", false}, Case{"PATCH", false}, Case{"PUT", true}, Case{"DELETE", true}}) {
    SCOPED_TRACE(c.method);
    // A connection in the pool for the request to find.
    auto before = client->send({"GET", (*server)->url() + "/api/__echo/before", {}, {}, {}});
    ASSERT_TRUE(before) << before.error().full_text();
    ASSERT_TRUE((*server)->clear_requests());
    ASSERT_TRUE((*server)->set_faults(
        {{"rules", {{{"route", c.method + " /api/__echo/after"}, {"fault", "drop"}}}}}));

    auto sent = client->send(
        {c.method, (*server)->url() + "/api/__echo/after", {}, std::string("{\"n\":1}"), {}});
    auto log = (*server)->requests();
    ASSERT_TRUE(log) << log.error();
    if (c.answered) {
      ASSERT_TRUE(sent) << sent.error().full_text();
      EXPECT_EQ(sent->status, 200);
      ASSERT_EQ(log->size(), 2u) << log->dump();
      EXPECT_EQ((*log)[1]["status"], 200);
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().kind, HttpError::Kind::kRequest) << sent.error().full_text();
      ASSERT_EQ(log->size(), 1u) << log->dump();
    }
    EXPECT_EQ((*log)[0]["method"], c.method);
    EXPECT_EQ((*log)[0]["fault"], "drop");
  }
}

}  // namespace
}  // namespace quarvane::desktop
