// What a client asks before it trusts or signs in: the version, the TLS mode
// and the fingerprint the server reports (bare JSON, no envelope).
#include "api_routes.h"

namespace quarvane::test_server {

void install_server_info_routes(const ApiRoutes& api) {
  TestServer::Rep& rep = api.rep();
  api.http().Get("/api/server-info", api.open([&rep](const httplib::Request&, Reply& reply) {
    reply_json(reply, {{"version", rep.options.version},
                       {"tls_mode", rep.options.cert_file.empty() ? "self-signed" : "provided"},
                       {"tls_fingerprint", rep.reported()}});
  }));
}

}  // namespace quarvane::test_server
