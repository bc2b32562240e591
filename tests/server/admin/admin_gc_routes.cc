// Storage upkeep of one repository under /api/admin/repositories/{id}:
// garbage collection (a preview that removes nothing, and the run) and the
// obliteration of files with their whole history, by its administrators.
// Chunks go from the chunk store once no revision of any repository refers to
// them any more.
#include "core/api_routes.h"
#include "core/body_fields.h"
#include "core/request_args.h"

namespace quarvane::test_server {

using httplib::Request;
using nlohmann::json;

namespace {

// Both defaults serve the preview and the run, so a preview without parameters shows what a run
// without them would use.
constexpr std::int64_t kDefaultRetentionDays = 90;
constexpr std::int64_t kDefaultRevisionsToKeep = 5;

// Chunks stored that no revision refers to.
std::vector<std::string> orphan_chunks(TestServer::Rep& rep) {
  // Taken over all repositories, not the one being collected: a chunk that only another repository
  // uses must not count as an orphan.
  std::unordered_set<std::string> referenced = rep.repos.referenced_chunks();
  std::vector<std::string> orphans;
  for (std::string& hash : rep.chunks.hashes()) {
    if (!referenced.contains(hash))
      orphans.push_back(std::move(hash));
  }
  return orphans;
}

// Preview and run share this path; plan.apply decides whether chunks are erased. Orphans are
// looked for in the whole chunk store, whichever repository is named.
void answer_gc(TestServer::Rep& rep, Reply& reply, const std::string& repo, GcPlan plan) {
  // Set here for both callers, which is why they pass 0 as the time.
  plan.now = rep.clock.now();
  // Listed before the collection, so chunks that this very run releases are not counted as orphans
  // as well.
  std::vector<std::string> orphans = orphan_chunks(rep);
  auto removal = rep.repos.collect_garbage(repo, plan);
  if (!removal)
    return reply_failure(reply, removal.error());
  // A preview reports the lengths of the two lists; a run replaces them with the counts that erase
  // returns.
  std::uint64_t revision_chunks = removal->released.size();
  std::uint64_t orphan_count = orphans.size();
  if (plan.apply) {
    // Comes after collect_garbage has succeeded; a refused collection returns above with no chunk
    // erased.
    revision_chunks = rep.chunks.erase(removal->released);
    orphan_count = rep.chunks.erase(orphans);
  }
  reply_data(reply, {{"revisions_deleted", removal->revisions},
                     {"revision_chunks_deleted", revision_chunks},
                     {"orphan_chunks_deleted", orphan_count},
                     {"files_scanned", removal->files_scanned},
                     {"phantom_files_deleted", removal->files}});
}

}  // namespace

void install_admin_gc_routes(const ApiRoutes& api) {
  auto& s = api.http();
  TestServer::Rep& rep = api.rep();

  s.Get("/api/admin/repositories/([^/]+)/gc/preview",
        api.repository_admin([&rep](const Request& req, Reply& reply, const Actor&) {
          auto days = int_param(req, "retention_days");
          auto keep = int_param(req, "min_revisions_to_keep");
          if (!days || !keep)
            return reply_failure(reply, !days ? days.error() : keep.error());
          // The last two values are the time, filled in by answer_gc, and apply, false here so
          // that a GET removes nothing.
          answer_gc(rep, reply, req.matches[1].str(),
                    {days->value_or(kDefaultRetentionDays), keep->value_or(kDefaultRevisionsToKeep),
                     0, false});
        }));
  s.Post("/api/admin/repositories/([^/]+)/gc",
         api.repository_admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           auto days = int_field(*body, "retention_days");
           auto keep = int_field(*body, "min_revisions_to_keep");
           if (!days || !keep)
             return reply_failure(reply, !days ? days.error() : keep.error());
           // Kept in a variable because the audit entry below reports the values in force: a body
           // naming neither field is logged as 90 and 5.
           GcPlan plan{days->value_or(kDefaultRetentionDays),
                       keep->value_or(kDefaultRevisionsToKeep), 0, true};
           answer_gc(rep, reply, req.matches[1].str(), plan);
           // answer_gc returns nothing, so the reply's status tells whether the run succeeded; a
           // failed one is not recorded.
           if (reply.status == 200) {
             audit_change(rep, actor,
                          {"gc_run",
                           "repository",
                           std::nullopt,
                           {{"retention_days", plan.retention_days},
                            {"min_revisions_to_keep", plan.min_revisions_to_keep}}});
           }
         }));
  s.Post("/api/admin/repositories/([^/]+)/obliterate",
         api.repository_admin([&rep](const Request& req, Reply& reply, const Actor& actor) {
           auto body = json_body(req);
           if (!body)
             return reply_failure(reply, body.error());
           auto paths = paths_of(*body);
           if (!paths)
             return reply_failure(reply, paths.error());
           // The repository store goes first and names the chunks it released; on failure the
           // handler returns before touching the chunk store or the audit log.
           auto removal = rep.repos.obliterate(req.matches[1].str(), *paths);
           if (!removal)
             return reply_failure(reply, removal.error());
           std::uint64_t chunks = rep.chunks.erase(removal->released);
           // The entry keeps the number of paths asked for beside the number of files deleted, not
           // the paths themselves.
           audit_change(rep, actor,
                        {"obliterate",
                         "repository",
                         std::nullopt,
                         {{"paths", paths->size()}, {"files_deleted", removal->files}}});
           reply_data(reply, {{"files_deleted", removal->files},
                              {"revisions_deleted", removal->revisions},
                              {"chunks_deleted", chunks}});
         }));
}

}  // namespace quarvane::test_server
