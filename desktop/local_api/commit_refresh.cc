/*
 * Compares three views of a commit, the server's reply, the request and the files on disk, and
 * records new snapshot baselines only where they agree. refresh_after_commit drives it: paths and
 * revisions come from the reply, sizes from the request, and each path is then measured under the
 * root. Malformed elements are skipped one by one, so a bad one does not stop the others from
 * being refreshed.
 */
#include "desktop/local_api/commit_refresh.h"

#include <sys/stat.h>

#include <limits>

#include <fmt/format.h>

#include "common/log.h"
#include "desktop/local_api/log_targets.h"
#include "workspace/safe_join.h"

namespace quarvane::desktop {
namespace {

// Gives nothing when the path cannot be joined to the root, does not exist or is not a regular
// file, such as a folder.
std::optional<std::uint64_t> size_on_disk(const std::filesystem::path& root,
                                          const std::string& path) {
  auto joined = workspace::safe_join(root, path);
  struct ::stat st;
  if (!joined || ::stat(joined->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

// Keeps the reply's order and any repeated path. A value that is not an array gives an empty list.
std::vector<workspace::SnapshotEntry> commit_revision_entries(const json::JsonValue& revisions) {
  std::vector<workspace::SnapshotEntry> entries;
  const json::JsonValue::Array* items = revisions.as_array();
  if (items == nullptr)
    return entries;
  for (const json::JsonValue& item : *items) {
    const json::JsonValue* path = item.find("path");
    const json::JsonValue* number = item.find("revision_number");
    if (path == nullptr || !path->is_string() || number == nullptr)
      continue;
    // Read as 64 bits so that the range can be tested before narrowing: 2147483648 fits here but
    // would become -2147483648 in the record.
    std::optional<std::int64_t> revision = number->as_i64();
    // A revision the record cannot hold would be stored as another one.
    if (!revision || *revision < std::numeric_limits<std::int32_t>::min() ||
        *revision > std::numeric_limits<std::int32_t>::max())
      continue;
    entries.emplace_back(*path->as_string(), static_cast<std::int32_t>(*revision));
  }
  return entries;
}

std::map<std::string, std::uint64_t> committed_sizes(std::string_view request_body) {
  std::map<std::string, std::uint64_t> sizes;
  auto body = json::parse_json(request_body);
  if (!body)
    return sizes;
  const json::JsonValue* files = body->find("files");
  if (files == nullptr || files->as_array() == nullptr)
    return sizes;
  for (const json::JsonValue& file : *files->as_array()) {
    const json::JsonValue* path = file.find("path");
    const json::JsonValue* chunks = file.find("chunks");
    if (path == nullptr || !path->is_string() || chunks == nullptr || chunks->as_array() == nullptr)
      continue;
    // A deletion leaves no content to measure, so it contributes no size.
    const json::JsonValue* action = file.find("action");
    if (action != nullptr && action->is_string() && *action->as_string() == "delete")
      continue;
    // Chunks of 100 and 28 bytes give 128. An empty chunk list leaves 0, which matches an empty
    // file on disk.
    std::uint64_t total = 0;
    bool whole = true;
    for (const json::JsonValue& chunk : *chunks->as_array()) {
      const json::JsonValue* size = chunk.find("size");
      std::optional<std::uint64_t> n = size != nullptr ? size->as_u64() : std::nullopt;
      // Compared with the room left rather than with the sum, because an unsigned sum would wrap
      // round to a small number and could pass for a real size.
      if (!n || *n > std::numeric_limits<std::uint64_t>::max() - total) {
        whole = false;
        break;
      }
      total += *n;
    }
    // One unusable chunk size leaves the whole file out instead of recording a partial sum. If a
    // path occurs twice, the later size replaces the earlier one.
    if (whole)
      sizes[*path->as_string()] = total;
  }
  return sizes;
}

void refresh_after_commit(const std::filesystem::path& root, std::string_view request_body,
                          std::string_view reply_body) {
  auto reply = json::parse_json(reply_body);
  if (!reply) {
    log::warn(
        kLocalApiLogTarget,
        fmt::format("local-api: commit response was not JSON, snapshots.json not refreshed: {}",
                    reply.error().text()));
    return;
  }
  const json::JsonValue* data = reply->find("data");
  const json::JsonValue* revisions = data != nullptr ? data->find("revisions") : nullptr;
  if (revisions == nullptr || !revisions->is_array()) {
    log::warn(kLocalApiLogTarget,
              "local-api: commit response had no data.revisions, snapshots.json not refreshed");
    return;
  }
  std::vector<workspace::SnapshotEntry> entries = commit_revision_entries(*revisions);
  if (entries.empty())
    return;
  const std::map<std::string, std::uint64_t> sizes = committed_sizes(request_body);
  std::vector<workspace::SnapshotEntry> matching;
  for (workspace::SnapshotEntry& entry : entries) {
    auto committed = sizes.find(entry.first);
    // An empty optional never equals a number, so a file that is missing on disk fails this test
    // without a check of its own.
    if (committed != sizes.end() && size_on_disk(root, entry.first) == committed->second)
      matching.push_back(std::move(entry));
  }
  // Moving entries out does not change how many `entries` holds, so the difference is the number
  // left out: five entries with three matching logs 2.
  if (matching.size() < entries.size()) {
    log::info(kLocalApiLogTarget,
              fmt::format("local-api: {} committed file(s) differ on disk from what was committed, "
                          "their baselines are left as they were",
                          entries.size() - matching.size()));
  }
  if (matching.empty())
    return;
  workspace::snapshot_files_with_revisions(root, matching);
  log::info(
      kLocalApiLogTarget,
      fmt::format("local-api: refreshed {} snapshot baseline(s) after a commit routed through "
                  "the desktop",
                  matching.size()));
}

}  // namespace quarvane::desktop
