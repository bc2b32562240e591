// Locks of one repository under /api/locks/{repository}/: who holds what,
// release, and the heartbeat that keeps a caller's locks alive.
#include <string>
#include <utility>
#include <vector>

#include "core/api_routes.h"

namespace quarvane::test_server {

using httplib::Request;

void install_lock_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Get("/api/locks/([^/]+)/status",
        api.authed([&rep](const Request& req, Reply& reply, const Actor&) {
          answer(reply, rep.repos.lock_status(req.matches[1].str(), rep.clock.now()));
        }));

  s.Post("/api/locks/([^/]+)/release",
         api.authed([&rep](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           auto paths = paths_of(*body);
           if (!paths)
             return reply_failure(reply, paths.error());
           answer(reply, rep.repos.release(req.matches[1].str(), actor, *paths, rep.clock.now()));
         }));

  // The command line sends a bare array of paths; an empty body or
  // {"paths": [...]} is taken too. No paths: every lock of the caller.
  s.Post("/api/locks/([^/]+)/heartbeat",
         api.authed([&rep](const Request& req, Reply& reply, const Actor& actor) {
           std::vector<std::string> paths;
           if (!req.body.empty()) {
             auto body = json_body(req);
             if (!body)
               return reply_failure(reply, body.error());
             auto list = body->is_object() ? paths_of(*body) : string_list(*body, "paths");
             if (!list)
               return reply_failure(reply, list.error());
             paths = std::move(*list);
           }
           answer(reply, rep.repos.heartbeat(req.matches[1].str(), actor, paths, rep.clock.now()));
         }));
}

}  // namespace quarvane::test_server
