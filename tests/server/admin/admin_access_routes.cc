// A repository's administrators and build-access grants under
// /api/admin/repositories/{repo}/admins (a server administrator's) and
// .../build-access (the repository's administrators'). Every change is
// recorded in the audit log.
#include "admin/admin_access_subject.h"
#include "core/api_routes.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// Resolves the path text to an id first, then scans the repository list for the record with that
// id, because the administrator calls need the name along with the id. A failure to resolve is
// passed on unchanged; an id that no listed repository has ends in the not-found failure.
ApiResult<GrantRepository> grant_repository(const RepositoryStore& repos, const std::string& text) {
  auto id = access_repository(repos, text);
  if (!id)
    return std::unexpected(id.error());
  for (const json& r : repos.list_repositories()) {
    if (r["id"] == *id)
      return GrantRepository{*id, r["name"].get<std::string>()};
  }
  return std::unexpected(ApiFailure::not_found("Repository not found"));
}

}  // namespace

// The wrapper around each handler sets who may call it: server_admin for the administrator routes,
// repository_admin for build access. Handlers hold references to the replica state and its access
// store, so both must outlive the server. The changing routes share one order: resolve the path
// and body, change the store, record the change, then reply.
void install_admin_access_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  AccessStore& access = rep.access;

  s.Get("/api/admin/repositories/([^/]+)/admins",
        api.server_admin([&rep, &access](const Request& req, Reply& reply, const Actor&) {
          auto repo = grant_repository(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          reply_data(reply, access.admins(*repo));
        }));
  s.Post("/api/admin/repositories/([^/]+)/admins",
         api.server_admin([&rep, &access](const Request& req, Reply& reply, const Actor& actor) {
           auto repo = grant_repository(rep.repos, req.matches[1].str());
           auto body = json_body(req);
           // Both inputs are read before either is checked, and the repository's failure wins when
           // both are bad. Nothing has been changed at this point.
           if (!repo || !body)
             return reply_failure(reply, !repo ? repo.error() : body.error());
           auto granted = access.grant_admin(*repo, *body, actor.id, rep.clock.now());
           // Only a grant that succeeded reaches the audit log. The user's id is taken from the
           // record the store returned, not from the request body, and the answer below covers
           // success and failure alike.
           if (granted) {
             audit_change(rep, actor,
                          {"create",
                           "repository_admin",
                           (*granted)["user_id"].get<std::int64_t>(),
                           {{"repository_id", repo->id}}});
           }
           answer(reply, granted);
         }));
  s.Delete("/api/admin/repositories/([^/]+)/admins/([^/]+)", api.server_admin([&rep, &access](
                                                                                  const Request&
                                                                                      req,
                                                                                  Reply& reply,
                                                                                  const Actor&
                                                                                      actor) {
    // Revoking needs only the repository's id, so the lookup of its name is skipped here, unlike
    // in the two routes above.
    auto repo = access_repository(rep.repos, req.matches[1].str());
    auto user = path_id(req.matches[2].str(), "Repository admin");
    if (!repo || !user)
      return reply_failure(reply, !repo ? repo.error() : user.error());
    auto revoked = access.revoke_admin(*repo, *user);
    // The user's id from the path identifies the audit entry, as it does for a grant, so both
    // entries for one administrator carry the same id.
    if (revoked) {
      audit_change(rep, actor, {"delete", "repository_admin", *user, {{"repository_id", *repo}}});
    }
    answer(reply, revoked);
  }));
  s.Get("/api/admin/repositories/([^/]+)/build-access",
        api.repository_admin([&rep, &access](const Request& req, Reply& reply, const Actor&) {
          auto repo = access_repository(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          // Build access is kept by repository id alone, so these three routes use the plain id
          // throughout.
          reply_data(reply, access.build_access(*repo));
        }));
  s.Post(
      "/api/admin/repositories/([^/]+)/build-access",
      api.repository_admin([&rep, &access](const Request& req, Reply& reply, const Actor& actor) {
        auto repo = access_repository(rep.repos, req.matches[1].str());
        auto body = json_body(req);
        if (!repo || !body)
          return reply_failure(reply, !repo ? repo.error() : body.error());
        auto granted = access.grant_build_access(*repo, *body, actor.id, rep.clock.now());
        if (granted) {
          // The entry is filed under the grant's own id, which does not tell who received it. The
          // user and group fields are therefore copied from the stored grant into the details.
          audit_change(rep, actor,
                       {"create",
                        "build_access",
                        (*granted)["id"].get<std::int64_t>(),
                        {{"repository_id", *repo},
                         {"user_id", (*granted)["user_id"]},
                         {"group_id", (*granted)["group_id"]}}});
        }
        answer(reply, granted);
      }));
  s.Delete(
      "/api/admin/repositories/([^/]+)/build-access/([^/]+)",
      api.repository_admin([&rep, &access](const Request& req, Reply& reply, const Actor& actor) {
        auto repo = access_repository(rep.repos, req.matches[1].str());
        // The second path segment is the id of the grant, not of a user: it is the value that the
        // audit entry for creating the grant was filed under.
        auto grant = path_id(req.matches[2].str(), "Build access grant");
        if (!repo || !grant)
          return reply_failure(reply, !repo ? repo.error() : grant.error());
        auto revoked = access.revoke_build_access(*repo, *grant);
        // A failed revocation returns here, so the audit entry below is written only for a grant
        // that was in fact revoked.
        if (!revoked)
          return reply_failure(reply, revoked.error());
        audit_change(rep, actor, {"delete", "build_access", *grant, {{"repository_id", *repo}}});
        // The reply carries null as its data; the value of the store's result is not passed on,
        // unlike in the administrator route, which answers with the result itself.
        reply_data(reply, nullptr);
      }));
}

}  // namespace quarvane::test_server
