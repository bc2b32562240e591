// The server's own update: a server administrator asks for it and the update
// status turns "updating". Beside it, the maker's release manifest as the
// download host serves it, open to anyone, with whatever status, body and
// Content-Type a test set.
#include "core/api_routes.h"

namespace quarvane::test_server {

using httplib::Request;

void install_admin_update_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Post("/api/admin/server/update",
         api.server_admin([&rep](const Request&, Reply& reply, const Actor& actor) {
           rep.update.set_update_status("updating");
           audit_change(rep, actor, {"server_update", "server", std::nullopt, nullptr});
           reply_data(reply, "Update started");
         }));
  s.Get("/downloads/server/manifest.json", api.open([&rep](const Request&, Reply& reply) {
    ServerUpdateState::Manifest manifest = rep.update.manifest();
    reply.status = manifest.status;
    reply.body = std::move(manifest.body);
    reply.content_type = std::move(manifest.content_type);
  }));
}

}  // namespace quarvane::test_server
