/*
 * Runs the built server as a child process and checks that the handle agrees with what a client
 * sees over HTTPS. The first test is one sequence on one server: identity, an injected fault, the
 * request log, then a certificate rotation, and its log indexes depend on the exact requests sent
 * before them. The second covers a start that must fail.
 */
#include "test_server_process.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace quarvane::test_server {
namespace {

using nlohmann::json;

TEST(TestServerProcessTest, StartsIdentifiesAndObeysTheControlEndpoint) {
  auto server =
      TestServerProcess::start({.users = {"alice:alice-pw:user"}, .repositories = {"game"}});
  ASSERT_TRUE(server) << server.error();
  auto& s = **server;
  EXPECT_EQ(s.url(), "https://127.0.0.1:" + std::to_string(s.port()));
  EXPECT_EQ(s.fingerprint().size(), 95u);

  httplib::SSLClient client("127.0.0.1", s.port());
  client.enable_server_certificate_verification(false);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(300);  // a hang guard only, as long as the test runner's
  auto info = client.Get("/api/server-info");
  ASSERT_TRUE(info);
  EXPECT_EQ(json::parse(info->body)["tls_fingerprint"], s.fingerprint());

  // The rule carries no count and is expected to fire once: the first login gets 401, the same
  // login then gets 200.
  ASSERT_TRUE(s.set_faults(
      {{"rules", {{{"route", "POST /api/auth/login"}, {"fault", "status"}, {"status", 401}}}}}));
  auto body = R"({"password":"alice-pw","username":"alice"})";
  EXPECT_EQ(client.Post("/api/auth/login", body, "application/json")->status, 401);
  EXPECT_EQ(client.Post("/api/auth/login", body, "application/json")->status, 200);

  auto log = s.requests();
  ASSERT_TRUE(log) << log.error();
  // Server-info, the faulted login and the good login; control requests do not count.
  ASSERT_EQ(log->size(), 3u);
  EXPECT_EQ((*log)[1]["fault"], "status");
  EXPECT_EQ((*log)[2]["body"], body);
  ASSERT_TRUE(s.clear_requests());
  EXPECT_TRUE(s.requests()->empty());

  // A copy is needed: fingerprint() returns a reference to the member that rotate_certificate()
  // overwrites.
  std::string before = s.fingerprint();
  auto rotated = s.rotate_certificate("previous");
  ASSERT_TRUE(rotated) << rotated.error();
  EXPECT_NE(s.fingerprint(), before);
  EXPECT_TRUE(s.advance_clock(60));
  EXPECT_TRUE(s.add_user({{"username", "bob"}, {"password", "pw"}}));
  EXPECT_TRUE(s.create_repository("second"));
}

TEST(TestServerProcessTest, BadArgumentsFailToStart) {
  auto server = TestServerProcess::start({.extra_args = {"--listen", "0.0.0.0:0"}});
  EXPECT_FALSE(server);
}

}  // namespace
}  // namespace quarvane::test_server
