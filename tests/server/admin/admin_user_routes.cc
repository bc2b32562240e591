// User accounts under /api/admin/users, and the resolution of a user name
// for a repository's permission pages. Project administrators list accounts
// and create any but a server administrator's, and resolve names for the
// repositories they administer; the rest is a server administrator's.
#include "core/api_routes.h"
#include "core/body_fields.h"
#include "core/roles.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// The account as the replies show it, without any password. An account with no recorded sign-in
// gets a null last_login_at rather than a missing key.
json user_info(const UserAccount& a) {
  return {{"id", a.id},
          {"username", a.username},
          {"email", a.email},
          {"role", a.role},
          {"is_active", a.is_active},
          {"created_at", format_rfc3339(a.created_at)},
          {"last_login_at", a.last_login_at ? json(format_rfc3339(*a.last_login_at)) : json()}};
}

// Folds A to Z alone and needs no locale. The bytes of a UTF-8 letter such as "É" pass unchanged,
// so it does not match "é" in a search.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Both sides are folded, so "ANN" is found in "Joanna". An empty part is found in every text,
// which makes an empty search no filter.
bool contains_folded(std::string_view text, std::string_view part) {
  auto folded = [](std::string_view s) {
    std::string out(s);
    for (char& c : out)
      c = lower(c);
    return out;
  };
  return folded(text).find(folded(part)) != std::string::npos;
}

// Filters that are present must all hold; one that is absent lets every account through.
ApiResult<json> list_users(const UserDirectory& users, const Request& req) {
  std::optional<bool> active;
  // Tested by presence, so "is_active=" with no value is a 400 and not the same as leaving it out.
  if (req.has_param("is_active")) {
    std::string v = req.get_param_value("is_active");
    if (v != "true" && v != "false")
      return std::unexpected(ApiFailure::bad_request("is_active must be true or false"));
    active = v == "true";
  }
  json out = json::array();
  for (const UserAccount& a : users.list()) {
    // Roles are compared exactly and not checked against a known set: an unknown role gives an
    // empty list, not an error.
    if (req.has_param("role") && a.role != req.get_param_value("role"))
      continue;
    if (active && a.is_active != *active)
      continue;
    // An account is dropped when neither its name nor its email holds the text; one match is
    // enough.
    if (req.has_param("search") && !contains_folded(a.username, req.get_param_value("search")) &&
        !contains_folded(a.email, req.get_param_value("search")))
      continue;
    out.push_back(user_info(a));
  }
  return out;
}

ApiResult<json> create_user(UserDirectory& users, const json& body, std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  UserSpec wanted;
  // Each row ties a body key to the field it fills. The rows run in order and the first failure
  // returns, so a body lacking both email and role is told about the email. Nothing reaches the
  // directory until all four are read.
  for (auto [key, slot] : {std::pair{"username", &wanted.username},
                           {"email", &wanted.email},
                           {"password", &wanted.password},
                           {"role", &wanted.role}}) {
    auto value = required(text_field(body, key), key);
    if (!value)
      return std::unexpected(value.error());
    *slot = std::move(*value);
  }
  // A present but empty string passes the required check above, so it is caught separately here.
  if (wanted.username.empty() || wanted.password.empty())
    return std::unexpected(ApiFailure::bad_request("username and password must not be empty"));
  // The directory itself decides whether the name is free; an empty result is answered as a
  // conflict.
  auto added = users.add(wanted, now);
  if (!added)
    return std::unexpected(ApiFailure::conflict("Username already exists"));
  return user_info(*added);
}

// Every field of an account is required: a present null is refused, an
// absent key keeps the value.
ApiResult<json> update_user(UserDirectory& users, std::int64_t id, const json& body) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  // Runs before the fields are read, so a null gets a 400 that names its field instead of going on
  // to the update.
  for (const char* key : {"email", "role", "is_active"}) {
    if (body.contains(key) && body[key].is_null())
      return std::unexpected(ApiFailure::bad_request(std::string(key) + " cannot be null"));
  }
  auto email = text_field(body, "email");
  auto role = text_field(body, "role");
  auto active = bool_field(body, "is_active");
  // With several bad fields the reply names the first in the order email, role, is_active.
  if (!email || !role || !active)
    return std::unexpected(!email ? email.error() : !role ? role.error() : active.error());
  // Absent keys travel as empty optionals. A body of {"is_active": false} therefore passes no
  // email and no role, and just the flag changes.
  auto updated = users.update(id, {*email, *role, *active});
  if (!updated)
    return std::unexpected(ApiFailure::not_found("User not found"));
  return user_info(*updated);
}

// The body is checked before the account is looked up, so a bad body for an unknown id gets a 400,
// not a 404.
ApiResult<json> reset_password(UserDirectory& users, std::int64_t id, const json& body) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto next = required(text_field(body, "new_password"), "new_password");
  if (!next)
    return std::unexpected(next.error());
  if (next->empty())
    return std::unexpected(ApiFailure::bad_request("new_password must not be empty"));
  if (!users.reset_password(id, *next))
    return std::unexpected(ApiFailure::not_found("User not found"));
  // Success carries a JSON null as its data, which keeps it distinct from the error side of the
  // result.
  return json(nullptr);
}

}  // namespace

void install_admin_user_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Get("/api/admin/users", api.admin([&rep](const Request& req, Reply& reply, const Actor&) {
    answer(reply, list_users(rep.users, req));
  }));
  s.Post("/api/admin/users",
         api.admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           // Project administrators pass this route's guard too, so the role they ask for is
           // checked here, before any account is made. A body that is no object skips the test and
           // is refused by create_user. The contains test keeps operator[] from inserting a null
           // role.
           if (!is_server_admin(actor) && body->is_object() && body->contains("role") &&
               (*body)["role"] == "admin") {
             return reply_failure(
                 reply, ApiFailure::forbidden(
                            "Only a server administrator can create a server administrator"));
           }
           auto created = create_user(rep.users, *body, rep.clock.now());
           // Only a created account is audited. The detail is picked from the created record, not
           // the request body, so the password stays out of the entry.
           if (created) {
             audit_change(rep, actor,
                          {"create",
                           "user",
                           (*created)["id"].get<std::int64_t>(),
                           {{"username", (*created)["username"]}, {"role", (*created)["role"]}}});
           }
           answer(reply, created);
         }));
  s.Put("/api/admin/users/([^/]+)",
        api.server_admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
          auto id = path_id(req.matches[1].str(), "User");
          auto body = json_body(req);
          // A bad id is reported ahead of a bad body.
          if (!id || !body)
            return reply_failure(reply, !id ? id.error() : body.error());
          // The audit detail is the body as sent, which shows the fields that were asked for
          // rather than the account that results.
          answer_audited(rep, reply, actor, update_user(rep.users, *id, *body),
                         {"update", "user", *id, *body});
        }));
  s.Post("/api/admin/users/([^/]+)/reset-password",
         api.server_admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
           auto id = path_id(req.matches[1].str(), "User");
           auto body = json_body(req);
           if (!id || !body)
             return reply_failure(reply, !id ? id.error() : body.error());
           // The new password is the one thing of this change never kept.
           answer_audited(rep, reply, actor, reset_password(rep.users, *id, *body),
                          {"reset_password", "user", *id, nullptr});
         }));
  s.Delete("/api/admin/users/([^/]+)", api.server_admin([&rep](const Request& req, Reply& reply,
                                                               const Actor& actor) {
    auto id = path_id(req.matches[1].str(), "User");
    if (!id)
      return reply_failure(reply, id.error());
    // Compared before the lookup, so an administrator cannot lock themselves out this way.
    if (*id == actor.id)
      return reply_failure(reply, ApiFailure::bad_request("You cannot delete your own account"));
    // A deletion deactivates: the account can no longer sign in or use a
    // token it holds, and an administrator may reactivate it later. Its
    // locks go with it, so nobody waits on files no one can check in.
    auto gone = rep.users.find(*id);
    // The account is fetched ahead of the change because the audit entry below needs its name. A
    // change holding is_active alone leaves email and role as they are.
    if (!gone || !rep.users.update(*id, AccountChange{.is_active = false}))
      return reply_failure(reply, ApiFailure::not_found("User not found"));
    // One instant serves both the listing and the releases, so a lock counted as live is not
    // judged by a later clock.
    const std::int64_t now = rep.clock.now();
    // The account is switched off before its locks are released. Each release's result is dropped
    // on purpose: a failed one neither stops the loop nor alters the reply.
    for (const auto& held : rep.repos.live_locks(std::nullopt, *id, now))
      (void)rep.repos.force_release(held["id"].get<std::string>(), now);
    audit_change(rep, actor, {"delete", "user", *id, {{"username", gone->username}}});
    reply_data(reply, nullptr);
  }));
  s.Post("/api/admin/permissions/([^/]+)/resolve-user",
         api.repository_admin([&rep](const Request& req, Reply& reply, const Actor&) {
           auto repo = known_repository(rep.repos, req.matches[1].str());
           // The repository is settled before the body is read, so its error comes first.
           if (!repo)
             return reply_failure(reply, repo.error());
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           auto name = required(text_field(*body, "username"), "username");
           if (!name)
             return reply_failure(reply, name.error());
           auto user = rep.users.find_name(*name);
           if (!user)
             return reply_failure(reply, ApiFailure::not_found("User not found"));
           // Gives the id and name alone, leaving out the email and role that the account list
           // shows. The name is the one in the account, not the text that was sent.
           reply_data(reply, {{"id", user->id}, {"username", user->username}});
         }));
}

}  // namespace quarvane::test_server
