/*
 * Keeps the changelists of one workspace in a JSON file under .quarvane and edits the lists in
 * memory. Loading and saving both build the file name through changelists_path, so they agree on
 * it. They are also tied by must_not_save: loading sets it when an unreadable file stays at its
 * path, and saving then returns before it writes. A caller has to carry that flag along with the
 * store it loaded. The two functions that edit lists work on the vector alone, so their changes
 * last only if the store is saved afterwards.
 */
#include "desktop/transfer/changelist_store.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/file_names.h"
#include "common/log.h"
#include "desktop/transfer/log_targets.h"
#include "json/json.h"

namespace quarvane::desktop {
namespace {

common::UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Moves an unreadable store out of the way so the next save cannot destroy
// what it held. False when it stays where it is.
bool set_aside(const std::filesystem::path& path, const std::string& reason) {
  std::string stamp = common::format_rfc3339(utc_now());
  // An RFC 3339 time contains colons, which Windows does not allow in file names: 10:15:30 becomes
  // 10-15-30.
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  std::filesystem::path aside = path;
  // Appending with += adds no separator, so the new name lies in the same folder and the rename
  // stays within one file system.
  aside += ".broken-" + stamp;
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    log::warn(kUploadStateLogTarget,
              fmt::format("Changelist file {} is unreadable ({}) and cannot be set aside ({}); "
                          "it will not be overwritten",
                          path.string(), reason, ec.message()));
    return false;
  }
  log::warn(kUploadStateLogTarget, fmt::format("Changelist file {} is unreadable ({}); kept as {}",
                                               path.string(), reason, aside.string()));
  return true;
}

}  // namespace

// Id 0 is what load_changelist_store and changelist_paths_filter look for; the name plays no part
// in finding this list.
records::Changelist default_changelist(common::UtcTime now) {
  records::Changelist list;
  list.id = 0;
  list.name = "Default";
  list.created_at = common::format_rfc3339(now, common::Rfc3339Offset::kNumericZero);
  return list;
}

ChangelistStore new_changelist_store(common::UtcTime now) {
  ChangelistStore store;
  store.changelists.push_back(default_changelist(now));
  return store;
}

std::filesystem::path changelists_path(const std::filesystem::path& workspace_root,
                                       std::string_view workspace_id) {
  // The id comes from the workspace's configuration: it never names another folder.
  return workspace_root / ".quarvane" /
         ("changelists_" + common::file_name_part(workspace_id) + ".json");
}

ChangelistStore load_changelist_store(const std::filesystem::path& workspace_root,
                                      std::string_view workspace_id) {
  std::filesystem::path path = changelists_path(workspace_root, workspace_id);
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  // A missing .quarvane folder gives the same error as a missing file, so both yield a fresh store
  // with must_not_save left false.
  if (ec == std::errc::no_such_file_or_directory)
    return new_changelist_store(utc_now());
  if (ec) {
    // Not even its metadata can be read: neither set aside nor overwritten.
    log::warn(kUploadStateLogTarget,
              fmt::format("Changelist file {} cannot be read ({}); it will not be overwritten",
                          path.string(), ec.message()));
    ChangelistStore fresh = new_changelist_store(utc_now());
    fresh.must_not_save = true;
    return fresh;
  }
  common::IoResult<std::string> text = common::read_file(path);
  std::string problem;
  if (text) {
    json::JsonResult<ChangelistStore> store = json::decode_json<ChangelistStore>(*text);
    if (store) {
      // The test goes by id at any position, so a renamed or moved list 0 still counts and no
      // second one is added.
      bool has_default = std::any_of(store->changelists.begin(), store->changelists.end(),
                                     [](const records::Changelist& c) { return c.id == 0; });
      if (!has_default)
        store->changelists.insert(store->changelists.begin(), default_changelist(utc_now()));
      return std::move(*store);
    }
    problem = store.error().text();
  } else {
    problem = text.error().detail();
  }
  ChangelistStore fresh = new_changelist_store(utc_now());
  // Once the rename has worked the path is free and saving may go on; if it failed, the old file
  // is still there and the flag protects it.
  fresh.must_not_save = !set_aside(path, problem);
  return fresh;
}

void save_changelist_store(const std::filesystem::path& workspace_root,
                           std::string_view workspace_id, const ChangelistStore& store) {
  std::filesystem::path path = changelists_path(workspace_root, workspace_id);
  if (store.must_not_save) {
    log::warn(kUploadStateLogTarget,
              fmt::format("Not saving changelists over the unreadable file {}", path.string()));
    return;
  }
  std::error_code ec;
  // A failed lookup also reads as false, so it ends the save here instead of throwing.
  if (!std::filesystem::is_directory(path.parent_path(), ec))
    return;  // .quarvane is not created here
  common::IoResult<void> written = common::replace_file_atomic(
      path, json::encode_json_pretty(store), common::default_temp_name(path));
  if (!written)
    log::warn(kUploadStateLogTarget,
              fmt::format("Failed to save changelists: {}", written.error().message()));
}

void prune_changelists(std::vector<records::Changelist>& changelists,
                       const std::vector<std::string>& paths) {
  // Paths are compared as exact strings, so a different spelling or letter case does not match.
  std::unordered_set<std::string> drop(paths.begin(), paths.end());
  for (records::Changelist& list : changelists) {
    std::erase_if(list.files, [&drop](const std::string& f) { return drop.contains(f); });
  }
}

void changelist_paths_filter(std::vector<records::Changelist>& changelists,
                             const std::vector<std::string>& paths) {
  auto target = std::find_if(changelists.begin(), changelists.end(),
                             [](const records::Changelist& c) { return c.id == 0; });
  if (target == changelists.end())
    return;
  // Holds the paths of the lists as they were on entry, Default included. If Default has a and
  // another list has b, then the paths a, b, c append only c.
  std::unordered_set<std::string> held;
  for (const records::Changelist& list : changelists)
    held.insert(list.files.begin(), list.files.end());
  for (const std::string& path : paths) {
    if (!held.contains(path))
      target->files.push_back(path);
  }
}

}  // namespace quarvane::desktop
