// Distribution links under /api/distribution/links: list (?repo_id=),
// create, change, delete, publish, the files waiting and past publications.
// Any member may look; only a server administrator changes or publishes a
// link, since a publication commits into another repository.
#include <memory>
#include <optional>

#include "core/api_routes.h"
#include "core/route_ids.h"
#include "distribution/distribution_store.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

// The handlers share ownership of the store, which therefore lives as long as they do, but they
// hold the server's state by reference, so that state must outlive them.
void install_distribution_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  auto store = std::make_shared<DistributionStore>(rep.repos, rep.chunks);
  // The group takes a single path segment, so "/links/7/publish" does not match this pattern and
  // needs its own route.
  constexpr const char* kLink = "/api/distribution/links/([^/]+)";
  // Answers a malformed id itself and never calls fn then. It runs fn before returning, which is
  // why the handlers below may pass lambdas that capture their locals by reference.
  auto with_link = [store](const Request& req, Reply& reply, auto fn) {
    auto link = path_id(req.matches[1].str(), "Distribution link");
    if (!link)
      return reply_failure(reply, link.error());
    answer(reply, fn(*link));
  };

  s.Get("/api/distribution/links",
        api.authed([store](const Request& req, Reply& reply, const Actor&) {
          auto repo = int_param(req, "repo_id");
          if (!repo)
            return reply_failure(reply, repo.error());
          reply_data(reply, store->links(*repo));
        }));
  s.Post("/api/distribution/links",
         api.server_admin([&rep, store](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           answer(reply, store->create(actor, *body, rep.clock.now()));
         }));
  s.Put(kLink,
        api.server_admin([&rep, store, with_link](const Request& req, Reply& reply, const Actor&) {
          // The body is parsed before the id, so a request with both wrong is told about the body.
          auto body = json_body(req);
          if (!body)
            return reply_failure(reply, body.error());
          with_link(req, reply,
                    [&](std::int64_t link) { return store->update(link, *body, rep.clock.now()); });
        }));
  s.Delete(kLink,
           api.server_admin([store, with_link](const Request& req, Reply& reply, const Actor&) {
             with_link(req, reply, [&](std::int64_t link) { return store->remove(link); });
           }));
  // The clock is read once per publication, so the commit, the link's last_publish_at and the
  // history entry carry the same time.
  s.Post(std::string(kLink) + "/publish",
         api.server_admin(
             [&rep, store, with_link](const Request& req, Reply& reply, const Actor& actor) {
               with_link(req, reply, [&](std::int64_t link) {
                 return store->publish(link, actor, rep.clock.now());
               });
             }));
  // The answer is worked out anew from both repositories on each request; nothing is cached
  // between calls.
  s.Get(std::string(kLink) + "/status",
        api.authed([store, with_link](const Request& req, Reply& reply, const Actor&) {
          with_link(req, reply, [&](std::int64_t link) { return store->status(link); });
        }));
  s.Get(std::string(kLink) + "/history",
        api.authed([store, with_link](const Request& req, Reply& reply, const Actor&) {
          with_link(req, reply, [&](std::int64_t link) { return store->history(link); });
        }));
}

}  // namespace quarvane::test_server
