/*
 * Wraps route handlers into httplib handlers that run through Rep::serve, and registers the routes
 * of each family. The wrappers nest: server_admin and admin sit on authed, repository_admin sits
 * on admin, and authed goes through open, so a request is authenticated first, then checked by
 * role, then by repository, and the first refusal ends it. authed_upload stands apart because it
 * reads the body before it calls serve. Handlers capture Rep by reference, so it must outlive the
 * routes installed here.
 */
#include "core/api_routes.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "core/roles.h"
#include "core/route_ids.h"
#include "core/tls_body.h"

namespace quarvane::test_server {

using httplib::Request;

namespace {

// httplib tries handlers in the order they were registered and takes the first match, so a row's
// place counts wherever the patterns of two families overlap.
constexpr void (*kFamilies[])(const ApiRoutes&) = {
    install_server_info_routes, install_auth_routes,    install_repository_routes,
    install_file_routes,        install_content_routes, install_chunk_routes,
    install_lock_routes,        install_echo_routes,    install_plugin_download_routes,
};

// The collaboration families: task boards, commit comments, build lists,
// watch lists, activity views and distribution links.
constexpr void (*kCollaborationFamilies[])(const ApiRoutes&) = {
    install_board_routes,        install_comment_routes, install_build_routes,
    install_binaries_routes,     install_watch_routes,   install_activity_routes,
    install_distribution_routes,
};

// The administration families, every /api/admin/ route behind ApiRoutes::admin.
// One a line, so families added side by side merge.
// clang-format off
constexpr void (*kAdministrationFamilies[])(const ApiRoutes&) = {
    install_admin_user_routes,
    install_admin_group_routes,
    install_admin_permission_routes,
    install_admin_access_routes,
    install_admin_lock_routes,
    install_admin_audit_routes,
    install_admin_webhook_routes,
    install_admin_rule_routes,
    install_admin_repository_routes,
    install_admin_report_routes,
    install_admin_gc_routes,
    install_admin_update_routes,
};
// clang-format on

ApiResult<Actor> authenticate(TestServer::Rep& rep, const Request& req) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // A header of exactly the prefix carries no token and is refused here, as is a scheme written in
  // another case, since the comparison is exact.
  if (!header.starts_with(kBearer) || header.size() == kBearer.size()) {
    return std::unexpected(ApiFailure::unauthorized("Missing bearer token"));
  }
  auto claims = rep.jwt.verify(std::string_view(header).substr(kBearer.size()), rep.clock.now());
  if (!claims)
    return std::unexpected(ApiFailure::unauthorized(claims.error()));
  std::string jti = claims->value("jti", std::string());
  {
    // The lock covers only the lookup in revoked_tokens and is released before the user is looked
    // up.
    std::lock_guard lock(rep.revoked_mu);
    if (rep.revoked_tokens.contains(jti)) {
      return std::unexpected(ApiFailure::unauthorized("Token revoked"));
    }
  }
  std::int64_t id = 0;
  std::string sub = claims->value("sub", std::string());
  std::from_chars(sub.data(), sub.data() + sub.size(), id);
  auto user = rep.users.find(id);
  // The account is looked up on each request and the Actor takes its role from there, not from the
  // claims, so disabling a user or changing a role also affects tokens already issued.
  if (!user || !user->is_active)
    return std::unexpected(ApiFailure::unauthorized(!user ? "Unknown user" : "Account disabled"));
  return Actor{user->id, user->username, user->role};
}

RouteHandler with_actor(TestServer::Rep& rep, AuthedHandler handler) {
  return [&rep, handler = std::move(handler)](const Request& req, Reply& reply) {
    auto actor = authenticate(rep, req);
    if (!actor)
      return reply_failure(reply, actor.error());
    handler(req, reply, *actor);
  };
}

}  // namespace

httplib::Server::Handler ApiRoutes::open(RouteHandler handler) const {
  return [&rep = rep_, handler = std::move(handler)](const Request& req, httplib::Response& res) {
    rep.serve(req, req.body, res, handler, false);
  };
}

httplib::Server::Handler ApiRoutes::control(RouteHandler handler) const {
  return [&rep = rep_, handler = std::move(handler)](const Request& req, httplib::Response& res) {
    rep.serve(req, req.body, res, handler, true);
  };
}

httplib::Server::Handler ApiRoutes::authed(AuthedHandler handler) const {
  return open(with_actor(rep_, std::move(handler)));
}

httplib::Server::Handler ApiRoutes::admin(AuthedHandler handler) const {
  return authed(
      [handler = std::move(handler)](const Request& req, Reply& reply, const Actor& actor) {
        if (!has_admin_role(actor))
          return reply_failure(reply, ApiFailure::forbidden("Admin role required"));
        handler(req, reply, actor);
      });
}

httplib::Server::Handler ApiRoutes::server_admin(AuthedHandler handler) const {
  return authed(
      [handler = std::move(handler)](const Request& req, Reply& reply, const Actor& actor) {
        if (!is_server_admin(actor))
          return reply_failure(reply, ApiFailure::forbidden("Server administrator role required"));
        handler(req, reply, actor);
      });
}

httplib::Server::Handler ApiRoutes::repository_admin(AuthedHandler handler) const {
  return admin([&rep = rep_, handler = std::move(handler)](const Request& req, Reply& reply,
                                                           const Actor& actor) {
    // An id that names no repository is the route's to refuse, for those
    // who may see that it names none.
    auto repo = path_id(req.matches[1].str(), "Repository");
    // A project administrator gets the same 403 for an id that gives no repository and for a
    // repository they do not administer, while a server administrator goes on to the handler
    // either way. The !repo test comes first so that an empty result is not dereferenced.
    if (!is_server_admin(actor) && (!repo || !administers(rep.access, actor, *repo))) {
      return reply_failure(reply, ApiFailure::forbidden("Not an administrator of this repository"));
    }
    handler(req, reply, actor);
  });
}

httplib::Server::HandlerWithContentReader ApiRoutes::authed_upload(UploadHandler handler) const {
  return [&rep = rep_, handler = std::move(handler)](const Request& req, httplib::Response& res,
                                                     const httplib::ContentReader& read) {
    // The lease must last until serve has returned, because text and the span given to the handler
    // both refer to this buffer.
    auto body = rep.upload_buffers.lease();
    BodyRead direct = read_tls_body(req, rep.options.max_body_bytes, kReadTimeoutSeconds, *body);
    if (direct == BodyRead::kCut) {
      res.status = 400;  // as httplib's reader answers a body cut short
      return;
    }
    if (direct == BodyRead::kNotTried) {
      std::string length = req.get_header_value("Content-Length");
      std::uint64_t announced = 0;
      std::from_chars(length.data(), length.data() + length.size(), announced);
      // A missing or non-numeric length leaves announced at 0, and the cap keeps a large one from
      // asking for more than the limit: with max_body_bytes at 1000, an announced 5000 resets with
      // 1000.
      body->reset(
          static_cast<std::size_t>(std::min<std::uint64_t>(announced, rep.options.max_body_bytes)));
      bool whole = read([&](const char* data, std::size_t size) {
        body->append(data, size);
        return true;
      });
      if (!whole)
        return;  // the status (413, 400) is set; the error handler answers
    }
    std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    // The token is checked inside the handler passed to serve, so by then the body has been read,
    // whoever sent it.
    rep.serve(req, text, res,
              with_actor(rep, [&](const Request& r, Reply& reply,
                                  const Actor& actor) { handler(r, body->view(), reply, actor); }),
              false);
  };
}

// A rest of /tree gives /api/files/([^/]+)/tree, where the group takes one path segment and stops
// at the next slash.
std::string repo_route(const char* rest) {
  return std::string("/api/files/([^/]+)") + rest;
}

void TestServer::Rep::install_api_routes() {
  const ApiRoutes api(*this);
  for (auto install : kFamilies)
    install(api);
  for (auto install : kCollaborationFamilies)
    install(api);
  for (auto install : kAdministrationFamilies)
    install(api);
}

}  // namespace quarvane::test_server
