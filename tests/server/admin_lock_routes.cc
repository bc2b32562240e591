// Every live lock of the server under /api/admin/locks, by repository and
// holder, and the release of anyone's lock by its id, recorded in the audit
// log.
#include "api_routes.h"

namespace quarvane::test_server {

using httplib::Request;

void install_admin_lock_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Get("/api/admin/locks", api.admin([&rep](const Request& req, Reply& reply, const Actor&) {
    auto repo = int_param(req, "repo_id");
    auto user = int_param(req, "user_id");
    if (!repo || !user)
      return reply_failure(reply, !repo ? repo.error() : user.error());
    reply_data(reply, rep.repos.live_locks(*repo, *user, rep.clock.now()));
  }));
  s.Post("/api/admin/locks/([^/]+)/force-release",
         api.admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
           auto released = rep.repos.force_release(req.matches[1].str(), rep.clock.now());
           if (!released)
             return reply_failure(reply, released.error());
           const nlohmann::json& lock = *released;
           audit_change(rep, actor,
                        {"force_release",
                         "lock",
                         std::nullopt,
                         {{"lock_id", lock["id"]},
                          {"file_path", lock["file_path"]},
                          {"repository_id", lock["repository_id"]},
                          {"held_by", lock["username"]}}});
           reply_data(reply, nullptr);
         }));
}

}  // namespace quarvane::test_server
