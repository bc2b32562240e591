/*
 * Keeps all builds in one vector in order of arrival and answers queries by scanning it. Builds
 * enter by seed (metadata only), publish (every file backed by content) or plant (a manifest and
 * contents taken as given), and each takes its id from next_id_ under mu_, so ids rise in vector
 * order. seed and publish check their input before taking the lock, so a refused request uses no
 * id and changes nothing. The info object made on entry is what the listings read later, and
 * manifest and file serve the details by repository and build id.
 */
#include "builds/build_store.h"

#include "core/body_fields.h"
#include "core/server_clock.h"

namespace quarvane::test_server {

using nlohmann::json;

ApiResult<json> BuildStore::seed(const json& body, std::string repo_name, std::int64_t now) {
  auto repo = required(int_field(body, "repo_id"), "repo_id");
  auto version = required(text_field(body, "version"), "version");
  auto platform = required(text_field(body, "platform"), "platform");
  // The fields are reported in a fixed order: when both version and platform fail, the error is
  // the one for version.
  if (!repo || !version || !platform)
    return std::unexpected(!repo ? repo.error() : !version ? version.error() : platform.error());
  json files = body.value("files", json::array());
  std::int64_t total = 0;
  // Sizes are summed as declared, for there is no content to compare them with: files of 100 and
  // 250 bytes give total_size 350 and file_count 2. Without "files" both are 0.
  for (const json& file : files) {
    if (!file.is_object() || !file["path"].is_string() || !file["size"].is_number_integer())
      return std::unexpected(ApiFailure::bad_request("files must be [{path, size}]"));
    total += file["size"].get<std::int64_t>();
  }
  // A missing key and a value that is not a string both become null, so the info always carries
  // the key.
  auto text_or_null = [&](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? *it : json(nullptr);
  };
  // Held from taking the id to the push_back, so that two concurrent calls cannot append their
  // builds in the opposite order of their ids.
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
  // info is copied because it is also the return value. The contents stay empty, so file answers
  // "File not found" for every path of a seeded build.
  builds_.push_back({*repo, std::move(repo_name), info, std::move(files)});
  return info;
}

json BuildStore::builds(std::int64_t repo, const std::optional<std::string>& platform) {
  std::lock_guard lock(mu_);
  json list = json::array();
  // New builds are appended, so walking backwards gives newest first without sorting.
  for (auto it = builds_.rbegin(); it != builds_.rend(); ++it) {
    // An inactive build is hidden from this list only by this test; manifest and file still find
    // it by id. A repository without matches gives an empty array.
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
    // The first active build met in the backward walk is the repository's newest, and later ones
    // are skipped. Inactive builds do not enter seen: if build 1 is active and build 2 of the same
    // repository is not, build 1 is still reported.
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

// Takes no lock itself: the caller must already hold mu_, which is not recursive. The pointer
// leads into builds_, where a later push_back may move the elements, so it must not be used after
// the lock is released.
BuildStore::Build* BuildStore::find(std::int64_t repo, std::int64_t build) {
  for (Build& b : builds_) {
    if (b.repo_id == repo && b.info["id"] == build)
      return &b;
  }
  return nullptr;
}

ApiResult<json> BuildStore::publish(
    std::int64_t repo, std::string repo_name, const json& body, std::string published_by,
    std::int64_t now, const std::map<std::string, std::shared_ptr<const std::string>>& contents) {
  auto version = required(text_field(body, "version"), "version");
  auto config = required(text_field(body, "config"), "config");
  auto platform = required(text_field(body, "platform"), "platform");
  if (!version || !config || !platform)
    return std::unexpected(!version  ? version.error()
                           : !config ? config.error()
                                     : platform.error());
  // The default is null rather than an empty array, but both fail the next test: a publish needs
  // at least one file.
  json files = body.value("files", json());
  if (!files.is_array() || files.empty())
    return std::unexpected(ApiFailure::bad_request("files is required"));
  std::int64_t total = 0;
  for (const json& f : files) {
    if (!f.is_object() || !f.value("path", json()).is_string() ||
        !f.value("hash", json()).is_string() || !f.value("size", json()).is_number_integer())
      return std::unexpected(ApiFailure::bad_request("files must be [{path, hash, size}]"));
    auto blob = contents.find(f["hash"].get<std::string>());
    // The declared size must equal the blob's byte count, so a file declared as 10 bytes with a
    // 12-byte blob is refused with the same message as one that was never uploaded.
    if (blob == contents.end() || static_cast<std::int64_t>(blob->second->size()) != f["size"])
      return std::unexpected(
          ApiFailure::bad_request("File not uploaded: " + f["path"].get<std::string>()));
    // Counted per entry: two paths sharing a 100-byte blob add 200, although the bytes are held
    // once.
    total += f["size"].get<std::int64_t>();
  }
  auto text_or_null = [&](const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? *it : json(nullptr);
  };
  std::lock_guard lock(mu_);
  std::int64_t id = next_id_++;
  json info = {{"id", id},
               {"version", *version},
               {"config", *config},
               {"platform", *platform},
               {"total_size", total},
               {"file_count", files.size()},
               {"executable_path", text_or_null("executable_path")},
               {"release_notes", text_or_null("release_notes")},
               {"published_by", std::move(published_by)},
               {"is_active", true},
               {"created_at", format_rfc3339(now)}};
  Build build{repo, std::move(repo_name), info, files, std::nullopt, {}};
  // Changes the key from hash to path, which is what file looks up. The at call cannot throw,
  // since the loop above found every hash; if a path is listed twice, the later entry wins.
  for (const json& f : files)
    build.contents[f["path"].get<std::string>()] = contents.at(f["hash"].get<std::string>());
  builds_.push_back(std::move(build));
  return json{{"build_id", id},
              {"version", info["version"]},
              {"platform", info["platform"]},
              {"file_count", files.size()},
              {"total_size", total}};
}

std::int64_t BuildStore::plant(std::int64_t repo, std::string repo_name, json manifest,
                               std::map<std::string, std::shared_ptr<const std::string>> contents,
                               std::int64_t now) {
  std::lock_guard lock(mu_);
  std::int64_t id = next_id_++;
  // With is_active false the planted build stays out of builds and projects, so those listings are
  // undisturbed, while manifest and file serve it by the id returned.
  json info = {{"id", id},
               {"version", "planted"},
               {"config", "Development"},
               {"platform", "Win64"},
               {"total_size", 0},
               {"file_count", 0},
               {"executable_path", nullptr},
               {"release_notes", nullptr},
               {"published_by", "ci"},
               {"is_active", false},
               {"created_at", format_rfc3339(now)}};
  builds_.push_back(
      {repo, std::move(repo_name), info, json::array(), std::move(manifest), std::move(contents)});
  return id;
}

ApiResult<std::shared_ptr<const std::string>> BuildStore::file(std::int64_t repo,
                                                               std::int64_t build,
                                                               const std::string& path) {
  std::lock_guard lock(mu_);
  Build* b = find(repo, build);
  if (b == nullptr)
    return std::unexpected(ApiFailure::not_found("Build not found"));
  auto it = b->contents.find(path);
  if (it == b->contents.end())
    return std::unexpected(ApiFailure::not_found("File not found"));
  // Returns a shared reference, so the caller can go on streaming the bytes after the lock is
  // released without copying them.
  return it->second;
}

ApiResult<json> BuildStore::manifest(std::int64_t repo, std::int64_t build) {
  std::lock_guard lock(mu_);
  for (const Build& b : builds_) {
    if (b.repo_id == repo && b.info["id"] == build) {
      if (b.planted_manifest)
        return *b.planted_manifest;
      return json{{"version", b.info["version"]},
                  {"platform", b.info["platform"]},
                  {"executable_path", b.info["executable_path"]},
                  {"files", b.files}};
    }
  }
  return std::unexpected(ApiFailure::not_found("Build not found"));
}

}  // namespace quarvane::test_server
