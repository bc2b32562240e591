// What a client asks before it trusts or signs in: the version, the TLS mode
// and the fingerprint the server reports (bare JSON, no envelope), and the
// update status once an update was asked for.
#include "core/api_routes.h"

namespace quarvane::test_server {

void install_server_info_routes(const ApiRoutes& api) {
  TestServer::Rep& rep = api.rep();
  api.http().Get("/api/server-info", api.open([&rep](const httplib::Request&, Reply& reply) {
    nlohmann::json info = nlohmann::json::object();
    if (std::optional<std::string> version = rep.update.version())
      info["version"] = *version;
    info["tls_mode"] = rep.options.cert_file.empty() ? "self-signed" : "provided";
    info["tls_fingerprint"] = rep.reported();
    if (std::optional<std::string> status = rep.update.update_status())
      info["update_status"] = *status;
    reply_json(reply, info);
  }));
}

}  // namespace quarvane::test_server
