// Signing in and out under /api/auth/: login and refresh answer a fresh
// token and the account (bare JSON); logout revokes the token's id.
#include <string>

#include "common/uuid.h"
#include "core/api_routes.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// Answers login, refresh, logout and password change on the state shared through `rep`. Login and
// refresh both end in login_response, which signs a token with a new `jti` each time; logout puts
// that id into revoked_tokens, so one token can be revoked without the account's others. `sub`
// carries the account id as text, and `exp` is `iat` plus the configured lifetime, so 1000 and
// 3600 give 4600.
json login_response(const TestServer::Rep& rep, const UserAccount& user) {
  std::int64_t now = rep.clock.now();
  json claims = {{"sub", std::to_string(user.id)},
                 {"username", user.username},
                 {"email", user.email},
                 {"role", user.role},
                 {"iat", now},
                 {"exp", now + rep.options.token_lifetime_seconds},
                 {"jti", common::uuid_v4()}};
  return {
      {"token", rep.jwt.sign(claims)},
      {"user",
       {{"id", user.id}, {"username", user.username}, {"email", user.email}, {"role", user.role}}},
      {"must_change_password", user.must_change_password}};
}

}  // namespace

// The handlers keep a reference to `rep` and run after this returns, so it must outlive the
// server's use of them.
void install_auth_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Post("/api/auth/login", api.open([&rep](const Request& req, Reply& reply) {
    auto body = json_body(req);
    if (!body)
      return reply_failure(reply, body.error());
    // A missing key is added as null by the indexing and so fails is_string. is_object has to be
    // tested first, since indexing an array by key throws.
    if (!body->is_object() || !(*body)["username"].is_string() ||
        !(*body)["password"].is_string()) {
      return reply_failure(reply, ApiFailure::bad_request("username and password are required"));
    }
    auto user = rep.users.authenticate((*body)["username"].get<std::string>(),
                                       (*body)["password"].get<std::string>(), rep.clock.now());
    if (!user)
      return reply_failure(reply, ApiFailure::unauthorized("Invalid username or password"));
    reply_json(reply, login_response(rep, *user));
  }));

  s.Post("/api/auth/refresh", api.authed([&rep](const Request&, Reply& reply, const Actor& actor) {
    // Read again from the directory because the reply needs the email and must_change_password,
    // which the Actor does not show here.
    auto user = rep.users.find(actor.id);
    if (!user)
      return reply_failure(reply, ApiFailure::unauthorized("Unknown user"));
    reply_json(reply, login_response(rep, *user));
  }));

  s.Post("/api/auth/logout", api.authed([&rep](const Request& req, Reply& reply, const Actor&) {
    std::string token = req.get_header_value("Authorization").substr(7);
    auto claims = rep.jwt.verify(token, rep.clock.now());
    // A token that no longer verifies needs no entry, and the caller is told success either way.
    // The mutex covers only the insert.
    if (claims) {
      std::lock_guard lock(rep.revoked_mu);
      rep.revoked_tokens.insert(claims->value("jti", std::string()));
    }
    reply_json(reply, {{"success", true}});
  }));

  s.Post("/api/auth/change-password", api.authed([&rep](const Request& req, Reply& reply,
                                                        const Actor& actor) {
    auto body = json_body(req);
    if (!body)
      return reply_failure(reply, body.error());
    if (!body->is_object() || !(*body)["current_password"].is_string() ||
        !(*body)["new_password"].is_string()) {
      return reply_failure(
          reply, ApiFailure::bad_request("current_password and new_password are required"));
    }
    // Optional, but a name that differs from the caller's, or is not text, is refused before any
    // password is checked.
    if (body->contains("username") && (*body)["username"] != json(actor.username)) {
      return reply_failure(reply, ApiFailure::forbidden("Cannot change another user's password"));
    }
    std::string next = (*body)["new_password"].get<std::string>();
    if (next.empty()) {
      return reply_failure(reply, ApiFailure::bad_request("new_password must not be empty"));
    }
    // The directory checks the current password and makes the change in one call; false is
    // reported as a wrong current password.
    if (!rep.users.change_password(actor.id, (*body)["current_password"].get<std::string>(),
                                   next)) {
      return reply_failure(
          reply, ApiFailure::bad_request("Current password is incorrect", "INVALID_PASSWORD"));
    }
    reply_json(reply, {{"success", true}});
  }));
}

}  // namespace quarvane::test_server
