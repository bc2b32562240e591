// Repositories changed, deleted (kept as inactive) and restored under
// /api/repositories/{id}, one repository's files as the administration
// pages list them (deleted ones on request, under a folder), and the
// server-wide counters. A repository's files are its administrators', the
// rest a server administrator's.
#include <charconv>
#include <optional>
#include <string_view>

#include "admin/admin_report_views.h"
#include "core/api_routes.h"
#include "core/route_ids.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// The audit entry's id of a repository named in a path: nothing when the
// segment is no number.
std::optional<std::int64_t> entity_id_of(std::string_view segment) {
  std::int64_t id = 0;
  auto [end, err] = std::from_chars(segment.data(), segment.data() + segment.size(), id);
  if (err != std::errc() || end != segment.data() + segment.size())
    return std::nullopt;
  return id;
}

// A file lies under `folder` when it is the folder's path itself or inside
// it; an empty folder holds every file.
bool under(std::string_view path, std::string_view folder) {
  while (folder.ends_with('/'))
    folder.remove_suffix(1);
  if (folder.empty())
    return true;
  return path == folder || (path.starts_with(folder) && path[folder.size()] == '/');
}

ApiResult<json> repository_files(const RepositoryStore& repos, const Request& req) {
  auto facts = repos.facts(req.matches[1].str());
  if (!facts)
    return std::unexpected(facts.error());
  std::string deleted = req.get_param_value("include_deleted");
  if (!deleted.empty() && deleted != "true" && deleted != "false")
    return std::unexpected(ApiFailure::bad_request("include_deleted must be true or false"));
  const bool with_deleted = deleted == "true";
  const std::string folder = req.get_param_value("path");
  json out = json::array();
  for (const RepositoryFacts::File& f : facts->files) {
    const FileVersion& v = f.versions.back();
    if ((v.is_delete && !with_deleted) || !under(f.path, folder))
      continue;
    out.push_back({{"id", f.id},
                   {"repository_id", facts->id},
                   {"path", f.path},
                   {"current_revision", v.revision},
                   {"file_size", v.size},
                   {"is_deleted", v.is_delete},
                   {"created_at", format_rfc3339(f.created_at)},
                   {"updated_at", format_rfc3339(f.updated_at)}});
  }
  return out;
}

}  // namespace

void install_admin_repository_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Put("/api/repositories/([^/]+)",
        api.server_admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
          auto body = json_body(req);
          if (!body)
            return reply_failure(reply, body.error());
          const std::string id = req.matches[1].str();
          answer_audited(rep, reply, actor, rep.repos.update_repository(id, *body, rep.clock.now()),
                         {"update", "repository", entity_id_of(id), *body});
        }));
  s.Delete("/api/repositories/([^/]+)",
           api.server_admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
             const std::string id = req.matches[1].str();
             auto gone = rep.repos.set_active(id, false, rep.clock.now());
             if (!gone)
               return reply_failure(reply, gone.error());
             audit_change(rep, actor, {"delete", "repository", entity_id_of(id), nullptr});
             reply_data(reply, nullptr);
           }));
  s.Post("/api/repositories/([^/]+)/restore",
         api.server_admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
           const std::string id = req.matches[1].str();
           answer_audited(rep, reply, actor, rep.repos.set_active(id, true, rep.clock.now()),
                          {"restore", "repository", entity_id_of(id), nullptr});
         }));
  s.Get("/api/admin/repositories/([^/]+)/files",
        api.repository_admin([&rep](const Request& req, Reply& reply, const Actor&) {
          answer(reply, repository_files(rep.repos, req));
        }));
  s.Get("/api/admin/stats", api.server_admin([&rep](const Request&, Reply& reply, const Actor&) {
    std::filesystem::path disk = rep.options.data_folder.empty()
                                     ? std::filesystem::temp_directory_path()
                                     : rep.options.data_folder;
    reply_data(reply, server_stats(rep.repos.all_facts(), rep.users.list(), rep.chunks, disk,
                                   rep.clock.now()));
  }));
}

}  // namespace quarvane::test_server
