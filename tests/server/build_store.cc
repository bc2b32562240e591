/*
 * Turns a seeding request into a stored build and answers the listing and manifest queries from
 * those records. Builds are appended in order of arrival and the listings walk the vector
 * backwards, so "newest" means last seeded and not highest version. The reply object is made once
 * when seeding; the queries copy it or pick fields from it.
 */
#include "build_store.h"

#include "body_fields.h"
#include "server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

ApiResult<json> BuildStore::seed(const json& body, std::string repo_name, std::int64_t now) {
  auto repo = required(int_field(body, "repo_id"), "repo_id");
  auto version = required(text_field(body, "version"), "version");
  auto platform = required(text_field(body, "platform"), "platform");
  // Of several missing fields the first in the order repo_id, version, platform is reported.
  if (!repo || !version || !platform)
    return std::unexpected(!repo ? repo.error() : !version ? version.error() : platform.error());
  json files = body.value("files", json::array());
  std::int64_t total = 0;
  // The whole list is checked before the lock is taken, so a bad entry stores nothing and uses up
  // no id. Sizes 10 and 20 give a total_size of 30 and a file_count of 2.
  for (const json& file : files) {
    if (!file.is_object() || !file["path"].is_string() || !file["size"].is_number_integer())
      return std::unexpected(ApiFailure::bad_request("files must be [{path, size}]"));
    total += file["size"].get<std::int64_t>();
  }
  // An absent key or a value that is not text becomes null, so the key is present in the reply
  // either way.
  auto text_or_null = [&](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? *it : json(nullptr);
  };
  std::lock_guard lock(mu_);
  json info = {{"id", next_id_++},
               {"version", *version},
               {"config", body.value("config", std::string("Development"))},
               {"platform", *platform},
               {"total_size", total},
               {"file_count", files.size()},
               {"executable_path", text_or_null("executable_path")},
               {"release_notes", text_or_null("release_notes")},
               {"published_by", body.value("published_by", std::string("ci"))},
               {"is_active", body.value("is_active", true)},
               {"created_at", format_rfc3339(now)}};
  // The info is copied because it is also returned; files can be moved only now, after its size
  // was read above.
  builds_.push_back({*repo, std::move(repo_name), info, std::move(files)});
  return info;
}

json BuildStore::builds(std::int64_t repo, const std::optional<std::string>& platform) {
  std::lock_guard lock(mu_);
  json list = json::array();
  for (auto it = builds_.rbegin(); it != builds_.rend(); ++it) {
    if (it->repo_id == repo && it->info["is_active"] == true &&
        (!platform || it->info["platform"] == *platform)) {
      list.push_back(it->info);
    }
  }
  return list;
}

json BuildStore::projects() {
  std::lock_guard lock(mu_);
  json list = json::array();
  std::vector<std::int64_t> seen;
  for (auto it = builds_.rbegin(); it != builds_.rend(); ++it) {
    // Walking backwards, the first active build met for a repository is its newest. Inactive ones
    // are skipped before the repository is marked as seen: with 1.0 active and 1.1 inactive, 1.0
    // is reported.
    if (it->info["is_active"] != true || std::ranges::find(seen, it->repo_id) != seen.end())
      continue;
    seen.push_back(it->repo_id);
    list.push_back({{"repo_id", it->repo_id},
                    {"repo_name", it->repo_name},
                    {"latest_version", it->info["version"]},
                    {"latest_platform", it->info["platform"]},
                    {"latest_config", it->info["config"]},
                    {"total_size", it->info["total_size"]},
                    {"release_notes", it->info["release_notes"]},
                    {"published_at", it->info["created_at"]}});
  }
  return list;
}

ApiResult<json> BuildStore::manifest(std::int64_t repo, std::int64_t build) {
  std::lock_guard lock(mu_);
  for (const Build& b : builds_) {
    // Both ids must match. The active flag is not looked at, so a build hidden from the listings
    // still has its manifest.
    if (b.repo_id == repo && b.info["id"] == build) {
      return json{{"version", b.info["version"]},
                  {"platform", b.info["platform"]},
                  {"executable_path", b.info["executable_path"]},
                  {"files", b.files}};
    }
  }
  return std::unexpected(ApiFailure::not_found("Build not found"));
}

}  // namespace quarvane::test_server
