// A repository's validation rules under /api/admin/repositories/{id}/rules
// (its administrators'), its commit templates under /api/files/{id}/templates
// (any member's), and the templates' seeding by tests
// (POST /__test/templates {repository_id, templates}).
#include "core/api_routes.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

// The handlers hold references to the shared state and the rule store, so both must outlive the
// routes registered here.
void install_admin_rule_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  AdminRuleStore& rules = rep.rules;
  const std::string repo_path = "/api/admin/repositories/([^/]+)";

  s.Get(repo_path + "/rules",
        api.repository_admin([&rep, &rules](const Request& req, Reply& reply, const Actor&) {
          auto repo = known_repository_id(rep.repos, req.matches[1].str());
          // An unknown repository must stop here: the store makes a default rule set for whatever
          // id it is asked about, so a made-up id would otherwise gain rules of its own.
          if (!repo)
            return reply_failure(reply, repo.error());
          reply_data(reply, rules.list(*repo, rep.clock.now()));
        }));
  s.Post(repo_path + "/rules/reset",
         api.repository_admin([&rep, &rules](const Request& req, Reply& reply, const Actor& actor) {
           auto repo = known_repository_id(rep.repos, req.matches[1].str());
           if (!repo)
             return reply_failure(reply, repo.error());
           auto reset = rules.reset(*repo, rep.clock.now());
           // Written after the reset, so the entry stands for a change already made. No single
           // rule is named; the detail holds just the repository's id.
           audit_change(rep, actor, {"reset", "rule", std::nullopt, {{"repository_id", *repo}}});
           reply_data(reply, reset);
         }));
  // The key is one segment as sent; decoded, it may hold a "/".
  s.Put(repo_path + "/rules/(.+)",
        api.repository_admin([&rep, &rules](const Request& req, Reply& reply, const Actor& actor) {
          auto repo = known_repository_id(rep.repos, req.matches[1].str());
          auto body = json_body(req);
          // Both results are in hand before either is judged, and the repository's error wins when
          // both fail.
          if (!repo || !body)
            return reply_failure(reply, !repo ? repo.error() : body.error());
          answer_audited(rep, reply, actor,
                         rules.update(*repo, req.matches[2].str(), *body, rep.clock.now()),
                         {"update",
                          "rule",
                          std::nullopt,
                          {{"repository_id", *repo}, {"rule_key", req.matches[2].str()}}});
        }));

  s.Get(repo_route("/templates"),
        api.authed([&rep, &rules](const Request& req, Reply& reply, const Actor&) {
          auto repo = known_repository_id(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          reply_data(reply, rules.templates(*repo));
        }));

  s.Post("/__test/templates", api.control([&rep, &rules](const Request& req, Reply& reply) {
    auto body = json_body(req);
    if (!body)
      return reply_failure(reply, body.error());
    // The object check comes first because operator[] throws on a list or a string. On an object
    // without the key it inserts a null, which is no integer, so a missing id and one sent as text
    // get the same 400.
    if (!body->is_object() || !(*body)["repository_id"].is_number_integer())
      return reply_failure(reply, ApiFailure::bad_request("repository_id is required"));
    // The lookup takes the id as text, as a path would give it: 7 goes in as "7".
    auto repo = known_repository_id(rep.repos,
                                    std::to_string((*body)["repository_id"].get<std::int64_t>()));
    if (!repo)
      return reply_failure(reply, repo.error());
    // An absent list becomes null, which the store refuses as no list; clearing the templates
    // takes an explicit empty list.
    auto kept = rules.seed_templates(*repo, body->value("templates", json()));
    if (!kept)
      return reply_failure(reply, kept.error());
    reply_json(reply, {{"templates", *kept}});
  }));
}

}  // namespace quarvane::test_server
