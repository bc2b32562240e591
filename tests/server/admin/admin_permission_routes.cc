// Path permission rules of a repository under /api/admin/permissions/{repo}:
// list, creation, change, deletion and the test of a user on a path, by the
// repository's administrators. Every change is recorded in the audit log.
#include "admin/admin_access_subject.h"
#include "core/api_routes.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// The rule's fields that name what it grants, for the audit log.
json rule_details(const json& rule) {
  // Starts as an object, so a rule with none of these fields gives {} and not null.
  json out = json::object();
  for (const char* key : {"path_pattern", "permission_level", "priority", "user_id", "group_id"}) {
    // The contains test must come first: reading a missing key from a const json object with [] is
    // undefined. Null fields are dropped as well, so the entry holds only values that are set.
    if (rule.contains(key) && !rule[key].is_null())
      out[key] = rule[key];
  }
  return out;
}

}  // namespace

void install_admin_permission_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  // The handlers below capture this reference and rep, so both must outlive the handlers
  // registered on the HTTP server.
  PermissionStore& rules = rep.permissions;

  s.Get("/api/admin/permissions/([^/]+)",
        api.repository_admin([&rep, &rules](const Request& req, Reply& reply, const Actor&) {
          auto repo = access_repository(rep.repos, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          reply_data(reply, rules.list(*repo));
        }));
  s.Post("/api/admin/permissions/([^/]+)",
         api.repository_admin([&rep, &rules](const Request& req, Reply& reply, const Actor& actor) {
           auto repo = access_repository(rep.repos, req.matches[1].str());
           auto body = json_body(req);
           // When several inputs are bad, the repository's error is answered ahead of the body's.
           if (!repo || !body)
             return reply_failure(reply, !repo ? repo.error() : body.error());
           auto created = rules.create(*repo, *body, rep.clock.now());
           if (created) {
             // The store assigns the id, so it is read from the created record. A refused creation
             // skips the entry, and answer then reports the error.
             audit_change(rep, actor,
                          {"create", "permission", (*created)["id"].get<std::int64_t>(),
                           rule_details(*created)});
           }
           answer(reply, created);
         }));
  s.Put("/api/admin/permissions/([^/]+)/([^/]+)",
        api.repository_admin([&rep, &rules](const Request& req, Reply& reply, const Actor& actor) {
          auto repo = access_repository(rep.repos, req.matches[1].str());
          auto rule = path_id(req.matches[2].str(), "Permission rule");
          auto body = json_body(req);
          if (!repo || !rule || !body)
            return reply_failure(reply, !repo ? repo.error() : !rule ? rule.error() : body.error());
          // The store looks the rule up by its id and repository together, so an id that belongs
          // to another repository is answered as not found.
          auto updated = rules.update(*repo, *rule, *body);
          // The details come from the request body, not from the updated rule: a body holding only
          // a priority of 5 records just that priority, beside the rule's id.
          if (updated)
            audit_change(rep, actor, {"update", "permission", *rule, rule_details(*body)});
          answer(reply, updated);
        }));
  s.Delete(
      "/api/admin/permissions/([^/]+)/([^/]+)",
      api.repository_admin([&rep, &rules](const Request& req, Reply& reply, const Actor& actor) {
        auto repo = access_repository(rep.repos, req.matches[1].str());
        auto rule = path_id(req.matches[2].str(), "Permission rule");
        if (!repo || !rule)
          return reply_failure(reply, !repo ? repo.error() : rule.error());
        // The store returns the record it has just removed, which is how the audit entry can still
        // tell what the rule granted once it is gone.
        auto removed = rules.remove(*repo, *rule);
        if (!removed)
          return reply_failure(reply, removed.error());
        audit_change(rep, actor, {"delete", "permission", *rule, rule_details(*removed)});
        reply_data(reply, nullptr);
      }));
  // The create route's [^/]+ stops at a slash and httplib matches the whole path, so a post ending
  // in /test is not taken for a creation. The body is needed to name the user and the path.
  // Nothing is changed here, so nothing goes to the audit log.
  s.Post("/api/admin/permissions/([^/]+)/test",
         api.repository_admin([&rep, &rules](const Request& req, Reply& reply, const Actor&) {
           auto repo = access_repository(rep.repos, req.matches[1].str());
           auto body = json_body(req);
           if (!repo || !body)
             return reply_failure(reply, !repo ? repo.error() : body.error());
           answer(reply, rules.test(*repo, *body));
         }));
}

}  // namespace quarvane::test_server
