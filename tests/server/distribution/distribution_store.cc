/*
 * Keeps distribution links in memory, and works out and commits what a link's target lacks.
 * pending() compares the live files of both repositories by path and content hash; status()
 * reports the differences and publish() turns them into one commit. mu_ guards the links and the
 * id counter but is not held during that comparison or commit: both methods copy the link's info
 * under it, release it, and publish() looks the link up again to record the result. publish_mu_ is
 * taken before mu_ and held for a whole publication, whichever link it is for.
 */
#include "distribution/distribution_store.h"

#include <algorithm>
#include <map>

#include "control/fault_plan.h"
#include "core/body_fields.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

namespace {

// What the comparison needs of a file: the hash decides whether it differs, the revision is only
// reported.
struct FileState {
  std::int64_t revision = 0;
  std::string hash;
};

// The live files of a repository by path.
ApiResult<std::map<std::string, FileState>> live_files(const RepositoryStore& repos,
                                                       std::int64_t repo,
                                                       const ChunkStore& chunks) {
  auto files = repos.list_files(std::to_string(repo), SIZE_MAX, chunks);
  if (!files)
    return std::unexpected(files.error());
  std::map<std::string, FileState> out;
  for (const json& f : *files) {
    // A file deleted in the target thus counts as absent there and is published again as new,
    // while a file deleted in the source is not seen at all, so deletions do not spread to the
    // target.
    if (f.value("is_deleted", false))
      continue;
    out[f.value("path", std::string())] = {f.value("current_revision", std::int64_t{0}),
                                           f.value("content_hash", std::string())};
  }
  return out;
}

// One matching pattern is enough, and an empty list matches nothing.
bool matches_any(const json& patterns, const std::string& path) {
  return std::ranges::any_of(
      patterns, [&](const json& p) { return route_pattern_matches(p.get<std::string>(), path); });
}

}  // namespace

// Gives an empty string for an unknown id. Links store the name found at creation, so a later
// rename does not show in them.
std::string DistributionStore::repository_name(std::int64_t id) const {
  for (const json& repo : repos_.list_repositories()) {
    if (repo.value("id", json()) == id)
      return repo.value("name", std::string());
  }
  return {};
}

json DistributionStore::links(std::optional<std::int64_t> repo) {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (const Link& l : links_) {
    // With repo 5, the links 5 to 9 and 9 to 5 are both listed; without a repo every link passes.
    if (!repo || l.info["source_repo_id"] == *repo || l.info["target_repo_id"] == *repo)
      list.push_back(l.info);
  }
  return list;
}

ApiResult<json> DistributionStore::create(const Actor& actor, const json& body, std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto source = required(int_field(body, "source_repo_id"), "source_repo_id");
  auto target = required(int_field(body, "target_repo_id"), "target_repo_id");
  auto patterns = required(text_list_field(body, "path_patterns"), "path_patterns");
  // When several fields are wrong, the first in this order is reported.
  if (!source || !target || !patterns)
    return std::unexpected(!source ? source.error() : !target ? target.error() : patterns.error());
  for (std::int64_t id : {*source, *target}) {
    if (!repos_.has_repository(std::to_string(id)))
      return std::unexpected(ApiFailure::not_found("Repository not found"));
  }
  if (*source == *target)
    return std::unexpected(ApiFailure::bad_request("Source and target must differ"));
  // The id is a placeholder until the lock is held below.
  json info = {{"id", 0},
               {"source_repo_id", *source},
               {"source_repo_name", repository_name(*source)},
               {"target_repo_id", *target},
               {"target_repo_name", repository_name(*target)},
               {"path_patterns", *patterns},
               {"is_active", true},
               {"created_by", actor.username},
               {"created_at", format_rfc3339(now)},
               {"updated_at", format_rfc3339(now)},
               {"last_publish_at", nullptr}};
  std::lock_guard lock(mu_);
  // Links and history entries draw on the same counter, so link ids can have gaps: link 1, its
  // first publication 2, the next link 3. An id is not reused after a removal.
  info["id"] = next_id_++;
  links_.push_back({info, {}});
  return info;
}

// Both fields are checked before the lock is taken, so a refused body changes nothing. The two
// repositories of a link cannot be changed here.
ApiResult<json> DistributionStore::update(std::int64_t link, const json& body, std::int64_t now) {
  if (auto object = body_object(body); !object)
    return std::unexpected(object.error());
  auto patterns = text_list_field(body, "path_patterns");
  auto active = bool_field(body, "is_active");
  if (!patterns || !active)
    return std::unexpected(!patterns ? patterns.error() : active.error());
  std::lock_guard lock(mu_);
  auto it = std::ranges::find_if(links_, [&](const Link& l) { return l.info["id"] == link; });
  if (it == links_.end())
    return std::unexpected(ApiFailure::not_found("Distribution link not found"));
  // The outer value says the field was valid, the inner one whether it was present; an absent
  // field keeps its old value.
  if (*patterns)
    it->info["path_patterns"] = **patterns;
  if (*active)
    it->info["is_active"] = **active;
  it->info["updated_at"] = format_rfc3339(now);
  return json(nullptr);
}

// The link's history goes with it. A publication already under way still commits but then finds no
// link to record itself on.
ApiResult<json> DistributionStore::remove(std::int64_t link) {
  std::lock_guard lock(mu_);
  if (std::erase_if(links_, [&](const Link& l) { return l.info["id"] == link; }) == 0)
    return std::unexpected(ApiFailure::not_found("Distribution link not found"));
  return json(nullptr);
}

// Lists the matching source files in path order, unchanged ones included because publish() counts
// them. If the source has a, b and c and the target has the same a and a different b, the result
// is a unchanged, b modified and c new with a null target_hash. Files found only in the target are
// not listed. The caller passes a copy of the link's info and need not hold mu_.
ApiResult<std::vector<json>> DistributionStore::pending(const json& info) {
  auto source = live_files(repos_, info["source_repo_id"].get<std::int64_t>(), chunks_);
  if (!source)
    return std::unexpected(source.error());
  auto target = live_files(repos_, info["target_repo_id"].get<std::int64_t>(), chunks_);
  if (!target)
    return std::unexpected(target.error());
  std::vector<json> out;
  for (const auto& [path, file] : *source) {
    if (!matches_any(info["path_patterns"], path))
      continue;
    auto there = target->find(path);
    if (there != target->end() && there->second.hash == file.hash) {
      out.push_back({{"path", path}, {"status", "unchanged"}});
      continue;
    }
    out.push_back(
        {{"path", path},
         {"source_revision", file.revision},
         {"source_hash", file.hash},
         {"target_hash", there == target->end() ? json(nullptr) : json(there->second.hash)},
         {"status", there == target->end() ? "new" : "modified"}});
  }
  return out;
}

ApiResult<json> DistributionStore::status(std::int64_t link) {
  json info;
  {
    std::lock_guard lock(mu_);
    auto it = std::ranges::find_if(links_, [&](const Link& l) { return l.info["id"] == link; });
    if (it == links_.end())
      return std::unexpected(ApiFailure::not_found("Distribution link not found"));
    info = it->info;
  }
  auto files = pending(info);
  if (!files)
    return std::unexpected(files.error());
  json list = json::array();
  for (json& f : *files) {
    if (f["status"] != "unchanged")
      list.push_back(std::move(f));
  }
  // Taken before the list is moved into the reply, which leaves it empty.
  std::size_t total = list.size();
  return json{{"pending_files", std::move(list)}, {"total_pending", total}};
}

ApiResult<json> DistributionStore::publish(std::int64_t link, const Actor& actor,
                                           std::int64_t now) {
  // Held to the end, so two publications cannot both find the same file missing and commit it
  // twice.
  std::lock_guard one_at_a_time(publish_mu_);
  json info;
  {
    std::lock_guard lock(mu_);
    auto it = std::ranges::find_if(links_, [&](const Link& l) { return l.info["id"] == link; });
    if (it == links_.end())
      return std::unexpected(ApiFailure::not_found("Distribution link not found"));
    info = it->info;
  }
  if (info["is_active"] != true)
    return std::unexpected(ApiFailure::conflict("The distribution link is not active"));
  auto files = pending(info);
  if (!files)
    return std::unexpected(files.error());
  // Dumping an integer gives its plain digits, the text form in which the repository store takes
  // ids.
  std::string source = info["source_repo_id"].dump();
  std::string target = info["target_repo_id"].dump();
  auto locks = repos_.lock_status(target, now);
  if (!locks)
    return std::unexpected(locks.error());
  CommitRequest request;
  request.message = "Distribution from " + info["source_repo_name"].get<std::string>();
  std::int64_t unchanged = 0;
  std::int64_t locked = 0;
  for (const json& f : *files) {
    if (f["status"] == "unchanged") {
      ++unchanged;
      continue;
    }
    std::string path = f["path"];
    // The publisher's own lock does not hold a file back.
    bool held = std::ranges::any_of(*locks, [&](const json& l) {
      return l.value("file_path", std::string()) == path && l.value("user_id", 0) != actor.id;
    });
    if (held) {
      ++locked;
      continue;
    }
    // A failure here abandons the whole publication before anything is committed.
    auto version = repos_.content_version(source, path, std::nullopt);
    if (!version)
      return std::unexpected(version.error());
    request.files.push_back({path, false, version->chunks});
  }
  std::string commit_hash;
  // With nothing to send no commit is made and the hash stays empty, yet the publication is still
  // recorded below with 0 files updated.
  if (!request.files.empty()) {
    auto committed = repos_.commit(target, actor, request, chunks_, now);
    if (!committed)
      return std::unexpected(committed.error());
    commit_hash = committed->value("commit_hash", std::string());
  }
  // The found count is the sum of the other three: of 5 matching files with 2 unchanged and 1
  // locked, 2 are updated.
  json result = {{"source_files_found", files->size()},
                 {"files_updated", request.files.size()},
                 {"files_skipped_locked", locked},
                 {"files_unchanged", unchanged},
                 {"commit_hash", commit_hash}};
  std::lock_guard lock(mu_);
  // The link may have been removed or moved within the vector while mu_ was free, so it is
  // searched for again. If it is gone, the caller still gets the result.
  auto it = std::ranges::find_if(links_, [&](const Link& l) { return l.info["id"] == link; });
  if (it != links_.end()) {
    it->info["last_publish_at"] = format_rfc3339(now);
    json entry = {{"id", next_id_++},
                  {"commit_hash", commit_hash},
                  {"files_updated", request.files.size()},
                  {"files_skipped", locked},
                  {"published_by", actor.username},
                  {"created_at", format_rfc3339(now)}};
    it->history.insert(it->history.begin(), std::move(entry));
  }
  return result;
}

// Returns a copy made under the lock; a link never published gives an empty array.
ApiResult<json> DistributionStore::history(std::int64_t link) {
  std::lock_guard lock(mu_);
  auto it = std::ranges::find_if(links_, [&](const Link& l) { return l.info["id"] == link; });
  if (it == links_.end())
    return std::unexpected(ApiFailure::not_found("Distribution link not found"));
  return json(it->history);
}

}  // namespace quarvane::test_server
