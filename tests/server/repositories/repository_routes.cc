// The repositories a caller sees, and their creation by a server
// administrator.
// Changing, deleting and restoring one are admin_repository_routes.cc's.
#include <optional>
#include <string>

#include "core/api_routes.h"
#include "core/roles.h"

namespace quarvane::test_server {

using httplib::Request;

void install_repository_routes(const ApiRoutes& api) {
  auto& s = api.http();
  // The handlers below keep this reference and run later, so the object must outlive them.
  TestServer::Rep& rep = api.rep();

  // Inactive (deleted) repositories are listed for a server administrator
  // who asks.
  s.Get(
      "/api/repositories", api.authed([&rep](const Request& req, Reply& reply, const Actor& actor) {
        // Just the exact text "true" counts. For other callers the parameter is ignored, not
        // refused, and they get the active repositories.
        bool inactive = is_server_admin(actor) && req.get_param_value("include_inactive") == "true";
        reply_data(reply, rep.repos.list_repositories(inactive));
      }));

  s.Post("/api/repositories",
         api.authed([&rep](const Request& req, Reply& reply, const Actor& actor) {
           if (!is_server_admin(actor)) {
             return reply_failure(
                 reply, ApiFailure::forbidden("Only server administrators create repositories"));
           }
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           // The object check comes first, since looking up a key in an array or text would throw.
           // A missing name is inserted as null by operator[], so it fails the text check like a
           // number would.
           if (!body->is_object() || !(*body)["name"].is_string()) {
             return reply_failure(reply, ApiFailure::bad_request("name is required"));
           }
           // A description that is absent, null or not text is left out here, whereas
           // update_repository refuses one that is neither text nor null.
           std::optional<std::string> description;
           if ((*body)["description"].is_string())
             description = (*body)["description"].get<std::string>();
           auto created = rep.repos.create_repository((*body)["name"].get<std::string>(),
                                                      description, rep.clock.now());
           // Failures, such as a name already taken, skip the audit and go straight to the reply.
           if (created) {
             audit_change(rep, actor,
                          {"create",
                           "repository",
                           (*created)["id"].get<std::int64_t>(),
                           {{"name", (*created)["name"]}}});
           }
           answer(reply, created);
         }));
}

}  // namespace quarvane::test_server
