// The server's JSON API under /api/, one file per command family
// (<family>_routes.cc), each installing its endpoints through ApiRoutes so
// that every one of them runs in the same request pipeline. Sign-in replies
// and /api/server-info are bare, everything else is in the {"success",
// "data"} envelope, failures are {"error", "code"}. A new family is its file,
// its line below and its row in the family table (api_routes.cc).
#ifndef QUARVANE_TESTS_SERVER_CORE_API_ROUTES_H_
#define QUARVANE_TESTS_SERVER_CORE_API_ROUTES_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "core/server_core.h"

namespace quarvane::test_server {

using AuthedHandler = std::function<void(const httplib::Request&, Reply&, const Actor&)>;
// `body` is the request's body, read into a buffer reused across requests.
using UploadHandler = std::function<void(const httplib::Request&, std::span<const std::uint8_t>,
                                         Reply&, const Actor&)>;

// What a family needs to install its routes. Lives only while they are
// installed: handlers hold the server's state (rep()), never this.
class ApiRoutes {
 public:
  explicit ApiRoutes(TestServer::Rep& rep) : rep_(rep) {}

  TestServer::Rep& rep() const { return rep_; }
  httplib::Server& http() const { return *rep_.http; }

  // A route open to anyone.
  httplib::Server::Handler open(RouteHandler handler) const;
  // A route for a signed-in caller: refused with 401 without a valid token.
  httplib::Server::Handler authed(AuthedHandler handler) const;
  // A signed-in route for an "admin" or "project_admin": 403 for any other
  // role. What a project administrator may reach through it is the route's
  // own check (roles.h).
  httplib::Server::Handler admin(AuthedHandler handler) const;
  // A signed-in route for an "admin" alone: 403 for any other role.
  httplib::Server::Handler server_admin(AuthedHandler handler) const;
  // A signed-in route of one repository, its id in matches[1], for an
  // "admin" or a "project_admin" of that repository: 403 for anyone else.
  httplib::Server::Handler repository_admin(AuthedHandler handler) const;
  // A signed-in route whose body is large data: it reads the body itself,
  // straight into a reused buffer, instead of a text that grows (and is
  // copied, and touches fresh memory) as the body arrives.
  httplib::Server::HandlerWithContentReader authed_upload(UploadHandler handler) const;
  // A control route under /__test/: neither faulted nor recorded.
  httplib::Server::Handler control(RouteHandler handler) const;

 private:
  TestServer::Rep& rep_;
};

// "/api/files/{repository}" followed by `rest`: a route of one repository's
// files, the repository's name in the request's matches[1].
std::string repo_route(const char* rest);

void install_server_info_routes(const ApiRoutes& api);
void install_auth_routes(const ApiRoutes& api);
void install_repository_routes(const ApiRoutes& api);
void install_file_routes(const ApiRoutes& api);
void install_content_routes(const ApiRoutes& api);
void install_chunk_routes(const ApiRoutes& api);
void install_lock_routes(const ApiRoutes& api);
void install_board_routes(const ApiRoutes& api);
void install_comment_routes(const ApiRoutes& api);
void install_build_routes(const ApiRoutes& api);
void install_binaries_routes(const ApiRoutes& api);
void install_watch_routes(const ApiRoutes& api);
void install_activity_routes(const ApiRoutes& api);
void install_distribution_routes(const ApiRoutes& api);
void install_admin_user_routes(const ApiRoutes& api);
void install_admin_group_routes(const ApiRoutes& api);
void install_admin_permission_routes(const ApiRoutes& api);
void install_admin_access_routes(const ApiRoutes& api);
void install_admin_lock_routes(const ApiRoutes& api);
void install_admin_audit_routes(const ApiRoutes& api);
void install_admin_webhook_routes(const ApiRoutes& api);
void install_admin_rule_routes(const ApiRoutes& api);
void install_admin_repository_routes(const ApiRoutes& api);
void install_admin_report_routes(const ApiRoutes& api);
void install_admin_gc_routes(const ApiRoutes& api);
void install_admin_update_routes(const ApiRoutes& api);
void install_echo_routes(const ApiRoutes& api);
void install_plugin_download_routes(const ApiRoutes& api);

// Records one administrative change by `actor` in the audit log, dated by
// the server's clock. Every family that changes administration state calls
// it once the change has succeeded.
void audit_change(TestServer::Rep& rep, const Actor& actor, AuditChange change);
// Answers `result`, recording `change` first when it succeeded.
void answer_audited(TestServer::Rep& rep, Reply& reply, const Actor& actor,
                    const ApiResult<nlohmann::json>& result, AuditChange change);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CORE_API_ROUTES_H_
