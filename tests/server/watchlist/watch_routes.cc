// The watch list under /api/watchlist/{repository}/watchlist and the
// signed-in user's notifications under /api/watchlist/notifications.
#include <memory>

#include "core/api_routes.h"
#include "core/route_ids.h"
#include "watchlist/watch_store.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

// Creates one store that the handlers share. Each lambda holds a copy of the shared_ptr, so the
// store lives on after this function returns; rep is held by reference and must outlive the
// handlers. A failed history lookup reaches the store as an empty array.
void install_watch_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  auto store = std::make_shared<WatchStore>([&rep](const std::string& repo) {
    auto history = rep.repos.history(repo, std::nullopt, INT64_MAX, 0);
    return history ? *history : json::array();
  });

  s.Get("/api/watchlist/notifications", api.authed([&rep, store](const Request& req, Reply& reply,
                                                                 const Actor& actor) {
    // Two layers: a failed result is answered as an error, limit's before offset's, while an empty
    // optional falls back to 50 or 0 below.
    auto limit = int_param(req, "limit");
    auto offset = int_param(req, "offset");
    if (!limit || !offset)
      return reply_failure(reply, !limit ? limit.error() : offset.error());
    std::string unread =
        req.has_param("unread_only") ? req.get_param_value("unread_only") : "false";
    // Only the two exact words pass, so "1" or "True" is refused; a missing parameter counts as
    // "false".
    if (unread != "true" && unread != "false")
      return reply_failure(reply, ApiFailure::bad_request("unread_only must be true or false"));
    // The time is passed because reading the list may first raise notifications, which take it as
    // their created_at.
    reply_data(reply, store->notifications(actor, limit->value_or(50), offset->value_or(0),
                                           unread == "true", rep.clock.now()));
  }));
  s.Get("/api/watchlist/notifications/count",
        api.authed([&rep, store](const Request&, Reply& reply, const Actor& actor) {
          reply_data(reply, {{"count", store->unread_count(actor, rep.clock.now())}});
        }));
  // Needs no clock: marking as read raises nothing, it only changes notifications that an earlier
  // list or count call made.
  s.Post("/api/watchlist/notifications/read",
         api.authed([store](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           answer(reply, store->mark_read(actor, *body));
         }));

  s.Get("/api/watchlist/([^/]+)/watchlist",
        api.authed([&rep, store](const Request& req, Reply& reply, const Actor& actor) {
          auto repo = known_repository(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          reply_data(reply, store->watches(*repo, actor));
        }));
  s.Post("/api/watchlist/([^/]+)/watchlist",
         api.authed([&rep, store](const Request& req, Reply& reply, const Actor& actor) {
           // The repository is checked before the body, so a request wrong in both gets the
           // repository's error.
           auto repo = known_repository(rep.repos, req.matches[1].str());
           if (!repo)
             return reply_failure(reply, repo.error());
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           answer(reply, store->add_watch(*repo, actor, *body, rep.clock.now()));
         }));
  // Group 1 is the repository and group 2 the watch id. The store gets both and the actor, so the
  // right id under the wrong repository removes nothing.
  s.Delete("/api/watchlist/([^/]+)/watchlist/([^/]+)",
           api.authed([&rep, store](const Request& req, Reply& reply, const Actor& actor) {
             auto repo = known_repository(rep.repos, req.matches[1].str());
             if (!repo)
               return reply_failure(reply, repo.error());
             auto watch = path_id(req.matches[2].str(), "Watch");
             if (!watch)
               return reply_failure(reply, watch.error());
             answer(reply, store->remove_watch(*repo, actor, *watch));
           }));
}

}  // namespace quarvane::test_server
