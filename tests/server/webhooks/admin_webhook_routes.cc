// A repository's Discord notification and webhooks under
// /api/admin/repositories/{id}/, and the deliveries the server recorded
// instead of sending them (GET /__test/deliveries). The notification is a
// server administrator's, the webhooks the repository's administrators'.
#include "core/api_routes.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// Group 1 is the repository's id; routes that append a second group read the webhook's id from
// matches[2]. [^/]+ stops at a slash, so the group cannot swallow the rest of a longer path.
const std::string kRepo = "/api/admin/repositories/([^/]+)";

}  // namespace

// The repository handlers turn path ids and body into checked values, answer the first failure,
// and only then call the store. rep and hooks are captured by reference, so both must outlive the
// handlers.
void install_admin_webhook_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  AdminWebhookStore& hooks = rep.webhooks;

  s.Get(kRepo + "/notifications",
        api.server_admin([&rep, &hooks](const Request& req, Reply& reply, const Actor&) {
          auto repo = known_repository_id(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          // A repository with no Discord URL is no error: the answer carries the URL as null.
          reply_data(reply, hooks.notifications(*repo));
        }));
  s.Put(kRepo + "/notifications",
        api.server_admin([&rep, &hooks](const Request& req, Reply& reply, const Actor& actor) {
          auto repo = known_repository_id(rep.repos, req.matches[1].str());
          auto body = json_body(req);
          // Both are parsed before either is judged; when both are bad, the repository's error is
          // the one sent.
          if (!repo || !body)
            return reply_failure(reply, !repo ? repo.error() : body.error());
          answer_audited(rep, reply, actor, hooks.set_notifications(*repo, *body),
                         {"update", "notifications", *repo, *body});
        }));
  s.Post(kRepo + "/notifications/test",
         api.server_admin([&rep, &hooks](const Request& req, Reply& reply, const Actor&) {
           auto repo = known_repository_id(rep.repos, req.matches[1].str());
           if (!repo)
             return reply_failure(reply, repo.error());
           // A test adds a delivery but changes no setting, so it goes through the plain answer
           // with no change record.
           answer(reply, hooks.test_notifications(*repo, rep.clock.now()));
         }));

  s.Get(kRepo + "/webhooks",
        api.repository_admin([&rep, &hooks](const Request& req, Reply& reply, const Actor&) {
          auto repo = known_repository_id(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          reply_data(reply, hooks.list(*repo));
        }));
  s.Post(kRepo + "/webhooks", api.repository_admin([&rep, &hooks](const Request& req, Reply& reply,
                                                                  const Actor& actor) {
    auto repo = known_repository_id(rep.repos, req.matches[1].str());
    auto body = json_body(req);
    if (!repo || !body)
      return reply_failure(reply, !repo ? repo.error() : body.error());
    auto created = hooks.create(*repo, *body, actor.id, rep.clock.now());
    // The new id exists only in the result, so the change record is built here, after success, and
    // not passed along with the store call as for update and delete. A refused create records
    // nothing.
    if (created) {
      audit_change(rep, actor, {"create", "webhook", (*created)["id"].get<std::int64_t>(), *body});
    }
    answer(reply, created);
  }));
  s.Put(kRepo + "/webhooks/([^/]+)",
        api.repository_admin([&rep, &hooks](const Request& req, Reply& reply, const Actor& actor) {
          auto repo = known_repository_id(rep.repos, req.matches[1].str());
          auto id = path_id(req.matches[2].str(), "Webhook");
          auto body = json_body(req);
          // Errors rank repository, then webhook id, then body: a bad id with a bad body gets the
          // id's error.
          if (!repo || !id || !body)
            return reply_failure(reply, !repo ? repo.error() : !id ? id.error() : body.error());
          answer_audited(rep, reply, actor, hooks.update(*repo, *id, *body, rep.clock.now()),
                         {"update", "webhook", *id, *body});
        }));
  s.Delete(
      kRepo + "/webhooks/([^/]+)",
      api.repository_admin([&rep, &hooks](const Request& req, Reply& reply, const Actor& actor) {
        auto repo = known_repository_id(rep.repos, req.matches[1].str());
        auto id = path_id(req.matches[2].str(), "Webhook");
        if (!repo || !id)
          return reply_failure(reply, !repo ? repo.error() : id.error());
        // This handler reads no body, so the change record names the repository the webhook
        // belonged to instead.
        answer_audited(rep, reply, actor, hooks.remove(*repo, *id),
                       {"delete", "webhook", *id, {{"repository_id", *repo}}});
      }));
  s.Post(kRepo + "/webhooks/([^/]+)/test",
         api.repository_admin([&rep, &hooks](const Request& req, Reply& reply, const Actor&) {
           auto repo = known_repository_id(rep.repos, req.matches[1].str());
           auto id = path_id(req.matches[2].str(), "Webhook");
           if (!repo || !id)
             return reply_failure(reply, !repo ? repo.error() : id.error());
           answer(reply, hooks.test(*repo, *id, rep.clock.now()));
         }));

  // Lists the deliveries of all repositories together, from both the Discord and the webhook
  // tests; no actor is involved.
  s.Get("/__test/deliveries", api.control([&hooks](const Request&, Reply& reply) {
    reply_json(reply, {{"deliveries", hooks.deliveries()}});
  }));
}

}  // namespace quarvane::test_server
