// A repository's activity views under /api/files/{repository}/: activity,
// heatmap (?since=), activity-calendar (?since=&user=) and timeline
// (?page=&page_size=&user=&path_prefix=), computed from its commits and locks.
#include <optional>
#include <string>

#include "activity/activity_views.h"
#include "core/api_routes.h"
#include "core/request_args.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {}  // namespace

// The handlers keep a reference to the replica state behind api.rep(), so that state has to
// outlive the server that holds them. Each handler takes its own copy of the small history lambda,
// since the local one is gone once this function returns.
void install_activity_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  // All four views start from the same list, fetched anew for each request with the first path
  // capture as the repository. Filters and paging are left to the view functions.
  auto history = [&rep](const Request& req) {
    return rep.repos.history(req.matches[1].str(), std::nullopt, INT64_MAX, 0);
  };

  s.Get(repo_route("/activity"),
        api.authed([&rep, history](const Request& req, Reply& reply, const Actor&) {
          auto commits = history(req);
          if (!commits)
            return reply_failure(reply, commits.error());
          auto locks = rep.repos.lock_status(req.matches[1].str(), rep.clock.now());
          // A failed lock lookup does not fail the dashboard: the check-ins are still served, with
          // an empty list of locks.
          reply_data(reply, activity_dashboard(*commits, locks ? *locks : json::array()));
        }));
  s.Get(repo_route("/heatmap"),
        api.authed([history](const Request& req, Reply& reply, const Actor&) {
          auto commits = history(req);
          if (!commits)
            return reply_failure(reply, commits.error());
          reply_data(reply, activity_heatmap(*commits, text_param(req, "since")));
        }));
  s.Get(repo_route("/activity-calendar"),
        api.authed([history](const Request& req, Reply& reply, const Actor&) {
          auto commits = history(req);
          if (!commits)
            return reply_failure(reply, commits.error());
          reply_data(reply, activity_calendar(*commits, text_param(req, "since"),
                                              text_param(req, "user")));
        }));
  s.Get(repo_route("/timeline"), api.authed([history](const Request& req, Reply& reply,
                                                      const Actor&) {
    auto commits = history(req);
    if (!commits)
      return reply_failure(reply, commits.error());
    auto page = int_param(req, "page");
    auto page_size = int_param(req, "page_size");
    // Each parameter has two layers: the outer result fails the request, while an inner value that
    // is absent falls back below to page 1 or 20 entries. When both fail, the error for page is
    // the one reported.
    if (!page || !page_size)
      return reply_failure(reply, !page ? page.error() : page_size.error());
    reply_data(reply, activity_timeline(*commits, page->value_or(1), page_size->value_or(20),
                                        text_param(req, "user"), text_param(req, "path_prefix")));
  }));
}

}  // namespace quarvane::test_server
