// A repository's files under /api/files/{repository}/: the listing, the
// changes since a revision, status and checkout of paths, history,
// deletions and the snapshot of a commit.
#include <optional>
#include <string>

#include "core/api_routes.h"
#include "repositories/repo_path.h"

namespace quarvane::test_server {

using httplib::Request;

// Each handler checks its parameters or body, replies with the first failure found, and otherwise
// passes the repository name from the route's first capture to rep.repos. The handlers hold rep by
// reference, so it must outlive the HTTP server's use of them.
void install_file_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Get(repo_route("/list"), api.authed([&rep](const Request& req, Reply& reply, const Actor&) {
    auto limit = int_param(req, "limit");
    // This catches only a parameter that could not be read; an absent one passes as an empty
    // optional and gets the default below.
    if (!limit)
      return reply_failure(reply, limit.error());
    std::int64_t n = limit->value_or(100000);
    // Checked while still signed: the cast to size_t would turn -1 into an enormous limit.
    if (n < 0)
      return reply_failure(reply, ApiFailure::bad_request("Invalid limit"));
    answer(reply,
           rep.repos.list_files(req.matches[1].str(), static_cast<std::size_t>(n), rep.chunks));
  }));

  s.Get(repo_route("/sync"), api.authed([&rep](const Request& req, Reply& reply, const Actor&) {
    auto since = int_param(req, "since_revision");
    if (!since)
      return reply_failure(reply, since.error());
    // Without since_revision the changes are asked for from revision 0.
    answer(reply, rep.repos.sync_changes(req.matches[1].str(), since->value_or(0)));
  }));

  s.Post(repo_route("/status"),
         api.authed([&rep](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           auto paths = paths_of(*body);
           if (!paths)
             return reply_failure(reply, paths.error());
           // The chunk store goes along because a content digest may have to be worked out from
           // stored chunks for this reply.
           answer(reply, rep.repos.file_status(req.matches[1].str(), actor, *paths, rep.clock.now(),
                                               rep.chunks));
         }));

  s.Post(repo_route("/checkout"), api.authed([&rep](const Request& req, Reply& reply,
                                                    const Actor& actor) {
    auto body = json_body(req);
    if (!body)
      return reply_failure(reply, body.error());
    auto paths = paths_of(*body);
    if (!paths)
      return reply_failure(reply, paths.error());
    auto force = body->find("force");
    // The type is tested before get<bool>, which throws on a value that is not a boolean. Leaving
    // force out is allowed and means false.
    if (force != body->end() && !force->is_boolean()) {
      return reply_failure(reply, ApiFailure::bad_request("force must be a boolean"));
    }
    bool forced = force != body->end() && force->get<bool>();
    answer(reply, rep.repos.checkout(req.matches[1].str(), actor, *paths, forced, rep.clock.now()));
  }));

  s.Get(repo_route("/history"), api.authed([&rep](const Request& req, Reply& reply, const Actor&) {
    auto limit = int_param(req, "limit");
    if (!limit)
      return reply_failure(reply, limit.error());
    auto offset = int_param(req, "offset");
    if (!offset)
      return reply_failure(reply, offset.error());
    std::int64_t n = limit->value_or(50);
    std::int64_t skip = offset->value_or(0);
    if (n < 0 || skip < 0) {
      return reply_failure(reply, ApiFailure::bad_request("limit and offset must be >= 0"));
    }
    // Stays empty when no path is given, which is distinct from an empty path: "path=" still goes
    // through the validity check.
    std::optional<std::string> path;
    if (req.has_param("path")) {
      path = req.get_param_value("path");
      if (!is_valid_repo_path(*path)) {
        return reply_failure(reply, ApiFailure::bad_request("Invalid path", "INVALID_PATH"));
      }
    }
    answer(reply, rep.repos.history(req.matches[1].str(), path, n, skip));
  }));

  s.Get(repo_route("/deletions"),
        api.authed([&rep](const Request& req, Reply& reply, const Actor&) {
          answer(reply, rep.repos.deletions(req.matches[1].str()));
        }));

  s.Get(repo_route("/snapshot"), api.authed([&rep](const Request& req, Reply& reply, const Actor&) {
    // get_param_value gives an empty text for a missing parameter, so absence has to be detected
    // separately.
    if (!req.has_param("commit_hash")) {
      return reply_failure(reply, ApiFailure::bad_request("commit_hash is required"));
    }
    answer(reply, rep.repos.snapshot(req.matches[1].str(), req.get_param_value("commit_hash")));
  }));
}

}  // namespace quarvane::test_server
