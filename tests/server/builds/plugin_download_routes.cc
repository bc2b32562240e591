// The editor plugin's download endpoint, GET /downloads/plugin-ue/{name}:
// the file of that name in the folder of --plugin-folder, read afresh at
// every request, so a test writes the manifest "latest.json" and the
// archives it names and changes them between calls. In place of a file,
// "{name}.location" answers 302 with the URL it holds (a redirect elsewhere,
// plain http included). Any other name is 404, as is every name without a
// folder; a name never leaves the folder (no "/", no leading dot).
#include <fstream>
#include <sstream>

#include "core/api_routes.h"

namespace quarvane::test_server {

using httplib::Request;

namespace {

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return std::move(out).str();
}

void not_found(Reply& reply) {
  reply.status = 404;
  reply.content_type = "text/plain";
  reply.body = "not found";
}

}  // namespace

void install_plugin_download_routes(const ApiRoutes& api) {
  TestServer::Rep& rep = api.rep();
  api.http().Get(
      R"(/downloads/plugin-ue/([^/]+))", api.open([&rep](const Request& req, Reply& reply) {
        const std::string name = req.matches[1];
        const std::filesystem::path& folder = rep.options.plugin_folder;
        if (folder.empty() || name.starts_with('.'))
          return not_found(reply);
        if (std::optional<std::string> body = read_whole(folder / name)) {
          reply.content_type = name.ends_with(".json") ? "application/json" : "application/zip";
          reply.body = std::move(*body);
          return;
        }
        if (std::optional<std::string> to = read_whole(folder / (name + ".location"))) {
          reply.status = 302;
          reply.content_type = "text/plain";
          reply.headers.emplace_back("Location", *to);
          return;
        }
        not_found(reply);
      }));
}

}  // namespace quarvane::test_server
