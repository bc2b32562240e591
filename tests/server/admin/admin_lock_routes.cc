// Every live lock of the server under /api/admin/locks, by repository and
// holder, and the release of anyone's lock by its id, recorded in the audit
// log. A project administrator sees and releases only the locks of the
// repositories they administer.
#include <string>

#include "core/api_routes.h"
#include "core/roles.h"

namespace quarvane::test_server {

using httplib::Request;

void install_admin_lock_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Get("/api/admin/locks", api.admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
    // Both filters are parsed before the store is asked, and repo_id's error is answered first
    // when both are bad.
    auto repo = int_param(req, "repo_id");
    auto user = int_param(req, "user_id");
    if (!repo || !user)
      return reply_failure(reply, !repo ? repo.error() : user.error());
    nlohmann::json locks = rep.repos.live_locks(*repo, *user, rep.clock.now());
    // Built as an array so that an empty result is answered as [] and not as null, which a default
    // json value would give.
    nlohmann::json shown = nlohmann::json::array();
    for (nlohmann::json& lock : locks) {
      // A lock of a repository the actor does not administer is left out silently; the request
      // itself still succeeds.
      if (administers(rep.access, actor, lock["repository_id"].get<std::int64_t>()))
        shown.push_back(std::move(lock));
    }
    reply_data(reply, shown);
  }));
  s.Post("/api/admin/locks/([^/]+)/force-release",
         api.admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
           const std::string id = req.matches[1].str();
           // force_release takes only an id and the time, so the actor's right to the lock has to
           // be settled here, before the call. A server administrator skips the scan. An id that
           // matches no live lock passes through it and is left to force_release to judge.
           if (!is_server_admin(actor)) {
             for (const nlohmann::json& lock : rep.repos.live_locks({}, {}, rep.clock.now())) {
               if (lock["id"] == id &&
                   !administers(rep.access, actor, lock["repository_id"].get<std::int64_t>())) {
                 return reply_failure(
                     reply, ApiFailure::forbidden("Not an administrator of this repository"));
               }
             }
           }
           auto released = rep.repos.force_release(id, rep.clock.now());
           if (!released)
             return reply_failure(reply, released.error());
           const nlohmann::json& lock = *released;
           // Reached only after a successful release, so a refused one leaves no audit entry. The
           // lock's id is text, so the numeric target stays empty and the id goes into the
           // details.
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
