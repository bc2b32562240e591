/*
 * Stores sets of paths per workspace id as JSON arrays in the metadata folder, in two families of
 * files, one for checkouts and one for kept locks. Both families share the same helpers: an update
 * reads, changes and replaces the file while holding the workspace lock, and a load takes no lock
 * here. Callers get no error from either: a file that can't be used loads as an empty set, and a
 * failed update ends in a logged warning.
 */
#include "workspace/checkouts.h"

#include <unistd.h>

#include "common/atomic_file.h"
#include "common/log.h"
#include "json/json.h"
#include "workspace/log_targets.h"
#include "workspace/metadata_file.h"
#include "workspace/workspace_config.h"
#include "workspace/workspace_lock.h"

namespace quarvane::workspace {
namespace {

namespace fs = std::filesystem;

void warn_failed_write(const fs::path& path, const std::string& reason) {
  log::warn(kCheckoutsLogTarget, "save_checkouts: failed to write " + path.string() + ": " +
                                     reason + " - checkout tracking may be stale");
}

// What the next save may build on: the current set, or nothing when the file
// had to be (and could not be) moved aside.
std::optional<CheckedOutSet> load_for_update(const fs::path& path) {
  MetadataFileText file = read_metadata_file(path);
  std::string reason = file.reason;
  // A missing file is the normal state before the first save, so it starts empty with no warning.
  if (file.state == MetadataFileText::State::kMissing)
    return CheckedOutSet{};
  if (file.state == MetadataFileText::State::kRead) {
    if (auto set = decode_checkouts(file.text))
      return set;
    reason = "not a JSON array of paths";
  }
  // Reached both when the file could not be read and when its text did not decode. The caller
  // replaces the file next, so its old content has to be moved away first or it would be lost.
  auto aside = move_metadata_file_aside(path);
  if (!aside) {
    warn_failed_write(path, aside.error().detail());
    return std::nullopt;
  }
  log::warn(kCheckoutsLogTarget, "checkout records " + path.string() + " could not be read (" +
                                     reason + "); kept as " + aside->string());
  return CheckedOutSet{};
}

CheckedOutSet load_path_set(const fs::path& path) {
  MetadataFileText file = read_metadata_file(path);
  if (file.state != MetadataFileText::State::kRead)
    return {};
  return decode_checkouts(file.text).value_or(CheckedOutSet{});
}

void update_path_set(const fs::path& root, const fs::path& path, std::span<const std::string> add,
                     std::span<const std::string> remove) {
  // Held until return, so that two updates cannot both start from the same set and the later
  // replace drop the earlier one's change.
  auto lock = WorkspaceLock::acquire(root);
  if (!lock) {
    warn_failed_write(path, lock.error().message());
    return;
  }
  auto paths = load_for_update(path);
  if (!paths)
    return;
  paths->insert(add.begin(), add.end());
  // Removal comes after insertion, so a path in both lists ends up absent: adding a and c while
  // removing c leaves a. Erasing an absent path does nothing.
  for (const std::string& p : remove)
    paths->erase(p);

  // The process id keeps writers in different processes apart, and the ending keeps a leftover
  // such as checkouts_ws1.json.123.qvtmp out of load_all_checkouts.
  const std::string temp = path.filename().string() + "." + std::to_string(::getpid()) + ".qvtmp";
  auto written = common::replace_file_atomic(path, encode_checkouts(*paths), temp);
  if (!written)
    warn_failed_write(path, written.error().detail());
}

}  // namespace

fs::path checkouts_path(const fs::path& root, std::string_view workspace_id) {
  return root / kMetadataFolder / ("checkouts_" + std::string(workspace_id) + ".json");
}

std::string encode_checkouts(const CheckedOutSet& paths) {
  return json::encode_json(paths);
}

std::optional<CheckedOutSet> decode_checkouts(std::string_view text) {
  auto decoded = json::decode_json<CheckedOutSet>(text);
  if (!decoded)
    return std::nullopt;
  return *std::move(decoded);
}

CheckedOutSet load_checkouts(const fs::path& root, std::string_view workspace_id) {
  return load_path_set(checkouts_path(root, workspace_id));
}

CheckedOutSet load_all_checkouts(const fs::path& root) {
  CheckedOutSet all;
  std::error_code ec;
  fs::directory_iterator it(root / kMetadataFolder, ec);
  if (ec)
    return all;
  // An error while advancing turns the iterator into the end iterator, so the loop stops and the
  // union holds what was gathered so far.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path entry = it->path();
    const std::string name = entry.filename().string();
    if (!name.starts_with("checkouts_") || !name.ends_with(".json"))
      continue;
    MetadataFileText file = read_metadata_file(entry);
    if (file.state != MetadataFileText::State::kRead)
      continue;
    if (auto set = decode_checkouts(file.text))
      all.merge(*set);
  }
  return all;
}

void update_checkouts(const fs::path& root, std::string_view workspace_id,
                      std::span<const std::string> add, std::span<const std::string> remove) {
  update_path_set(root, checkouts_path(root, workspace_id), add, remove);
}

fs::path kept_locks_path(const fs::path& root, std::string_view workspace_id) {
  return root / kMetadataFolder / ("kept_locks_" + std::string(workspace_id) + ".json");
}

CheckedOutSet load_kept_locks(const fs::path& root, std::string_view workspace_id) {
  return load_path_set(kept_locks_path(root, workspace_id));
}

void update_kept_locks(const fs::path& root, std::string_view workspace_id,
                       std::span<const std::string> add, std::span<const std::string> remove) {
  update_path_set(root, kept_locks_path(root, workspace_id), add, remove);
}

}  // namespace quarvane::workspace
