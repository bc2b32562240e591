// User groups and their members under /api/admin/groups, a server
// administrator's.
#include "core/api_routes.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

void install_admin_group_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  // The handlers run long after this function returns. They capture references to objects inside
  // Rep, not to locals, so Rep has to outlive the routes.
  GroupStore& groups = rep.groups;

  s.Get("/api/admin/groups",
        api.server_admin([&groups](const Request&, Reply& reply, const Actor&) {
          reply_data(reply, groups.list());
        }));
  s.Post("/api/admin/groups",
         api.server_admin([&rep, &groups](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           auto created = groups.create(*body, rep.clock.now());
           // Recorded by hand instead of through answer_audited, because the new group's id and
           // name are known only from the result, and reading them from a failed one would be
           // invalid.
           if (created) {
             audit_change(rep, actor,
                          {"create",
                           "group",
                           (*created)["id"].get<std::int64_t>(),
                           {{"name", (*created)["name"]}}});
           }
           // Outside the condition, so success and failure are both answered here.
           answer(reply, created);
         }));
  s.Get("/api/admin/groups/([^/]+)",
        api.server_admin([&groups](const Request& req, Reply& reply, const Actor&) {
          auto id = path_id(req.matches[1].str(), "Group");
          if (!id)
            return reply_failure(reply, id.error());
          answer(reply, groups.get(*id));
        }));
  s.Put("/api/admin/groups/([^/]+)",
        api.server_admin([&rep, &groups](const Request& req, Reply& reply, const Actor& actor) {
          auto id = path_id(req.matches[1].str(), "Group");
          auto body = json_body(req);
          // Both are parsed before either is judged; when both are bad, the id's error is the one
          // sent.
          if (!id || !body)
            return reply_failure(reply, !id ? id.error() : body.error());
          // The update runs while the arguments are evaluated. Its audit entry is built either way
          // and dropped if the update failed; the details are the body as sent, less the secret
          // keys that the log strips.
          answer_audited(rep, reply, actor, groups.update(*id, *body, rep.clock.now()),
                         {"update", "group", *id, *body});
        }));
  s.Delete("/api/admin/groups/([^/]+)",
           api.server_admin([&rep, &groups](const Request& req, Reply& reply, const Actor& actor) {
             auto id = path_id(req.matches[1].str(), "Group");
             if (!id)
               return reply_failure(reply, id.error());
             // Read before the removal, since afterwards the name could not be looked up. For an
             // unknown group it falls back to an empty string, and the entry is not recorded if
             // the removal fails.
             auto name = groups.name_of(*id);
             answer_audited(rep, reply, actor, groups.remove(*id),
                            {"delete", "group", *id, {{"name", name.value_or("")}}});
           }));
  s.Get("/api/admin/groups/([^/]+)/members",
        api.server_admin([&groups](const Request& req, Reply& reply, const Actor&) {
          auto id = path_id(req.matches[1].str(), "Group");
          if (!id)
            return reply_failure(reply, id.error());
          answer(reply, groups.members(*id));
        }));
  s.Post("/api/admin/groups/([^/]+)/members",
         api.server_admin([&rep, &groups](const Request& req, Reply& reply, const Actor& actor) {
           auto id = path_id(req.matches[1].str(), "Group");
           auto body = json_body(req);
           if (!id || !body)
             return reply_failure(reply, !id ? id.error() : body.error());
           // The entry's entity id is the group; who was added shows in the details, which are the
           // request body.
           answer_audited(rep, reply, actor, groups.add_member(*id, *body, rep.clock.now()),
                          {"add_member", "group", *id, *body});
         }));
  s.Delete("/api/admin/groups/([^/]+)/members/([^/]+)",
           api.server_admin([&rep, &groups](const Request& req, Reply& reply, const Actor& actor) {
             auto id = path_id(req.matches[1].str(), "Group");
             // The second path segment is the member's user id; "Member" is the label given for
             // its errors.
             auto user = path_id(req.matches[2].str(), "Member");
             if (!id || !user)
               return reply_failure(reply, !id ? id.error() : user.error());
             // A DELETE here reads no body, so the user id is put into the details by hand;
             // without it the entry would name just the group.
             answer_audited(rep, reply, actor, groups.remove_member(*id, *user),
                            {"remove_member", "group", *id, {{"user_id", *user}}});
           }));
}

}  // namespace quarvane::test_server
