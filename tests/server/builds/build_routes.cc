// Published builds under /api/builds: repositories with their latest build,
// one repository's builds (?platform=), a build's manifest and files, the
// per-file upload steps and the publish; and the control endpoints POST
// /__test/builds, which lists a build without content, and POST
// /__test/builds/plant, which plants one verbatim: {"repo_id", "manifest":
// any JSON served as the manifest's data, "contents": {path: text}}.
#include <memory>
#include <optional>

#include "builds/build_store.h"
#include "builds/upload_routes.h"
#include "core/api_routes.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// Connects the build endpoints to two in-memory stores that install_build_routes creates and the
// handlers share. File content arrives through the upload routes, keyed by hash; publish then
// collects the finalized blobs and passes them to the BuildStore, which checks them and records
// the build. The two control endpoints skip the uploads and write to the BuildStore directly.
// Handlers with a repository in their path first turn that segment into a numeric id through
// repository_id, and the first failed check ends the request with its own error.
ApiResult<std::int64_t> repository_id(TestServer::Rep& rep, const std::string& text) {
  auto repo = known_repository(rep.repos, text);
  if (!repo)
    return std::unexpected(repo.error());
  return path_id(*repo, "Repository");
}

// The name of a repository by its id, from the repository list.
std::string repository_name(TestServer::Rep& rep, std::int64_t id) {
  for (const json& repo : rep.repos.list_repositories()) {
    // An entry without an id yields null here, which equals no number, so it is passed over; an id
    // that matches nothing ends in an empty name, not an error.
    if (repo.value("id", json()) == id)
      return repo.value("name", std::string());
  }
  return {};
}

}  // namespace

void install_build_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();
  // Each lambda that uses a store copies its shared_ptr, so the stores live as long as the
  // registered handlers. The rep is captured by reference and has to outlive them.
  auto store = std::make_shared<BuildStore>();
  auto uploads = std::make_shared<UploadStore>();
  // These routes fill the same UploadStore that publish reads below; with a separate one, no
  // finalized file would be found at publish.
  install_file_upload_routes(api, "builds", uploads);

  s.Post("/api/builds/([^/]+)/publish",
         api.authed([&rep, store, uploads](const Request& req, Reply& reply, const Actor& actor) {
           auto repo = repository_id(rep, req.matches[1].str());
           if (!repo)
             return reply_failure(reply, repo.error());
           auto body = json_body(req);
           // A body that parses but is not an object, such as an array, gets its own 400, while a
           // parse failure keeps the error from json_body.
           if (!body || !body->is_object()) {
             return reply_failure(
                 reply, body ? ApiFailure::bad_request("Body must be an object") : body.error());
           }
           // Gathering is lenient: malformed entries and hashes without a finalized blob are left
           // out, and BuildStore::publish then refuses the request with the fitting message. Files
           // with the same hash share one entry.
           std::map<std::string, std::shared_ptr<const std::string>> contents;
           const json files = body->value("files", json::array());
           for (const json& f : files) {
             if (f.is_object() && f.value("hash", json()).is_string()) {
               // The blob is null until finalize-upload has accepted the hash, so bytes still
               // being uploaded cannot be published.
               if (auto blob = uploads->blob(f["hash"].get<std::string>()))
                 contents[f["hash"].get<std::string>()] = blob;
             }
           }
           // The publisher is the authenticated actor's username; a "published_by" in the body has
           // no effect here, unlike in a seeded build.
           answer(reply, store->publish(*repo, repository_name(rep, *repo), *body, actor.username,
                                        rep.clock.now(), contents));
         }));
  s.Get("/api/builds/([^/]+)/([^/]+)/file",
        api.authed([&rep, store](const Request& req, Reply& reply, const Actor&) {
          auto repo = repository_id(rep, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          auto build = path_id(req.matches[2].str(), "Build");
          if (!build)
            return reply_failure(reply, build.error());
          // A missing path parameter reads as an empty string and is looked up like any other
          // path.
          auto blob = store->file(*repo, *build, req.get_param_value("path"));
          if (!blob)
            return reply_failure(reply, blob.error());
          reply_blob(reply, *blob);
        }));
  s.Post("/__test/builds/plant", [&rep, store](const Request& req, httplib::Response& res) {
    rep.serve(
        req, req.body, res,
        [&rep, store](const Request& r, Reply& reply) {
          auto body = json_body(r);
          if (!body || !body->is_object() || !body->contains("manifest"))
            return reply_failure(reply, ApiFailure::bad_request("Body must hold a manifest"));
          auto repo = body->value("repo_id", json());
          // The integer test comes first, so the string "7" is answered with 404; the number 7 is
          // dumped to the text "7" for has_repository.
          if (!repo.is_number_integer() || !rep.repos.has_repository(repo.dump()))
            return reply_failure(reply, ApiFailure::not_found("Repository not found"));
          std::map<std::string, std::shared_ptr<const std::string>> contents;
          // A named copy, because items() refers to the object throughout the loop and a temporary
          // could be gone by then.
          const json planted = body->value("contents", json::object());
          for (const auto& [path, text] : planted.items()) {
            // A value that is not a string is skipped, so its path answers 404 from the file
            // route.
            if (text.is_string())
              contents[path] = std::make_shared<const std::string>(text.get<std::string>());
          }
          std::int64_t id = repo.get<std::int64_t>();
          reply_json(reply, {{"id", store->plant(id, repository_name(rep, id), (*body)["manifest"],
                                                 std::move(contents), rep.clock.now())}});
        },
        true);
  });

  // Needs no repository lookup: the names were stored with each build when it was added, so a
  // later rename does not show here.
  s.Get("/api/builds", api.authed([store](const Request&, Reply& reply, const Actor&) {
    reply_data(reply, store->projects());
  }));
  s.Get("/api/builds/([^/]+)",
        api.authed([&rep, store](const Request& req, Reply& reply, const Actor&) {
          auto repo = repository_id(rep, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          // Without the parameter this stays nullopt and all platforms are listed; an empty
          // ?platform= is a value and is compared as such.
          std::optional<std::string> platform;
          if (req.has_param("platform"))
            platform = req.get_param_value("platform");
          reply_data(reply, store->builds(*repo, platform));
        }));
  s.Get("/api/builds/([^/]+)/([^/]+)/manifest",
        api.authed([&rep, store](const Request& req, Reply& reply, const Actor&) {
          auto repo = repository_id(rep, req.matches[1].str());
          if (!repo)
            return reply_failure(reply, repo.error());
          auto build = path_id(req.matches[2].str(), "Build");
          if (!build)
            return reply_failure(reply, build.error());
          answer(reply, store->manifest(*repo, *build));
        }));

  s.Post("/__test/builds", [&rep, store](const Request& req, httplib::Response& res) {
    rep.serve(
        req, req.body, res,
        [&rep, store](const Request& r, Reply& reply) {
          auto body = json_body(r);
          if (!body || !body->is_object()) {
            return reply_failure(
                reply, body ? ApiFailure::bad_request("Body must be an object") : body.error());
          }
          auto repo = body->value("repo_id", json());
          if (!repo.is_number_integer() || !rep.repos.has_repository(repo.dump()))
            return reply_failure(reply, ApiFailure::not_found("Repository not found"));
          // The repository is known to exist by now; seed reads repo_id from the body again and
          // checks the remaining fields itself.
          auto seeded =
              store->seed(*body, repository_name(rep, repo.get<std::int64_t>()), rep.clock.now());
          if (!seeded)
            return reply_failure(reply, seeded.error());
          reply_json(reply, *seeded);
        },
        true);
  });
}

}  // namespace quarvane::test_server
