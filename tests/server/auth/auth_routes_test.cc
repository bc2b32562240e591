/*
 * Drives the sign-in endpoints of a running test server over HTTP and checks status codes, JSON
 * bodies and the effect one call has on the next. The tests get a token from the fixture's login
 * helper or straight from the login endpoint, then send it as a bearer header to
 * /api/repositories, which serves as the sample of a guarded route. Later steps lean on earlier
 * ones: a token must be refreshed before logout revokes it, and the clock is moved only once the
 * fresh token has been seen to work.
 */
#include "test_server_test_support.h"

namespace quarvane::test_server {
namespace {

TEST_F(TestServerTest, ServerInfoReportsThePresentedCertificate) {
  auto res = client()->Get("/api/server-info");
  // The result converts to false when no response came back, so it is tested before it is
  // dereferenced.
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
  // The claims are the text between the first and the last dot: in "h.c.s" a is 1 and b is 3, so
  // substr(2, 1) gives "c".
  std::size_t a = token.find('.'), b = token.rfind('.');
  auto payload =
      common::base64_decode(token.substr(a + 1, b - a - 1), common::Base64Alphabet::kUrlSafe);
  ASSERT_TRUE(payload);
  json claims = json::parse(payload->begin(), payload->end());
  // The subject claim is the account id as text, "1", while the reply's user object carries it as
  // the number 1.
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
  // The cases go one step deeper each time: no header, a scheme other than Bearer, a bearer value
  // without dots, and a well-formed token whose last two characters are replaced. That last one
  // keeps its length and its dots, so it gets as far as the signature comparison.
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
  // The unaltered token still passes, so the refusals above come from the headers and not from the
  // route.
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
  // Two days are 172800 seconds. The fresh token is used because the first one is already revoked
  // and would be refused whatever the clock says.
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
  // The bearer token is valid here, so a wrong current password answers 400 and not 401.
  EXPECT_EQ(wrong->status, 400);
  auto ok = post(token, "/api/auth/change-password",
                 {{"username", "alice"}, {"current_password", "alice-pw"}, {"new_password", "n"}});
  EXPECT_EQ(ok->status, 200);
  // The login helper returns an empty string when sign-in fails, which shows that the old password
  // stopped working.
  EXPECT_TRUE(login("alice", "alice-pw").empty());
  EXPECT_FALSE(login("alice", "n").empty());
}

}  // namespace
}  // namespace quarvane::test_server
