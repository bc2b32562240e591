/*
 * Moves staged files over their targets by renames and keeps what each one replaced, so that the
 * whole set can be undone; it also stores a JSON marker of the installed set. For each pair the
 * swap settles a leftover backup, moves the old file aside, renames the staged file in and records
 * an entry. The first failure hands the recorded entries to the rollback. After a success the
 * backups are still on disk, and the returned entries name them.
 */
#include "desktop/builds/binaries_swap.h"

#include "common/atomic_file.h"
#include "desktop/core/command_helpers.h"
#include "desktop/unreal/unreal_project.h"
#include "json/json.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

QUARVANE_JSON_RECORD(BinariesMarker, QUARVANE_JSON_FIELD(commit_hash),
                     QUARVANE_JSON_FIELD(platform), QUARVANE_JSON_FIELD(engine_version),
                     QUARVANE_JSON_FIELD(installed_at), QUARVANE_JSON_FIELD(project_dir));

namespace {

BinariesSwapFailure failure(FileMover& mover, std::string what, const fs::path& path,
                            std::error_code error) {
  return {what + " " + path_text(path) + ": " + error.message(), mover.is_lock_violation(error)};
}

}  // namespace

fs::path binaries_backup_path(const fs::path& target) {
  fs::path backup = target;
  // Appending to the name keeps the backup in the target's own folder and its extension intact:
  // "x.dll" waits as "x.dll.qvold".
  backup += ".qvold";
  return backup;
}

void settle_stale_backup(const fs::path& target, FileMover& mover) {
  const fs::path backup = binaries_backup_path(target);
  std::error_code error;
  // Asks about the link itself, so a backup that is a symlink to nothing still counts as present.
  if (!fs::exists(fs::symlink_status(backup, error)))
    return;
  if (fs::exists(target, error)) {
    fs::remove(backup, error);
  } else {
    (void)mover.rename(backup, target);
  }
}

std::expected<std::vector<BinariesSwapEntry>, BinariesSwapFailure> swap_in_editor_binaries(
    const std::vector<std::pair<fs::path, fs::path>>& pairs, FileMover& mover) {
  std::vector<BinariesSwapEntry> entries;
  auto fail = [&](BinariesSwapFailure f) {
    rollback_binaries_swap(entries, mover);
    return std::unexpected(std::move(f));
  };
  for (const auto& [target, staged] : pairs) {
    std::error_code error;
    if (target.has_parent_path()) {
      fs::create_directories(target.parent_path(), error);
      if (error)
        return fail(failure(mover, "create dir", target.parent_path(), error));
    }
    settle_stale_backup(target, mover);
    const fs::path backup = binaries_backup_path(target);
    if (fs::exists(target, error)) {
      if (std::error_code moved = mover.rename(target, backup); moved)
        return fail(failure(mover, "move aside", target, moved));
      // This pair has no entry yet, so the rollback in fail() would not reach it; its old file has
      // to go back here first.
      if (std::error_code installed = mover.rename(staged, target); installed) {
        (void)mover.rename(backup, target);
        return fail(failure(mover, "install", target, installed));
      }
      entries.push_back({target, staged, backup});
    } else {
      if (std::error_code installed = mover.rename(staged, target); installed)
        return fail(failure(mover, "install", target, installed));
      entries.push_back({target, staged, std::nullopt});
    }
  }
  return entries;
}

void rollback_binaries_swap(const std::vector<BinariesSwapEntry>& entries, FileMover& mover) {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    (void)mover.rename(it->target, it->staged);
    // The new file has left the target by now, which frees the name for the old one.
    if (it->backup)
      (void)mover.rename(*it->backup, it->target);
  }
}

fs::path binaries_marker_path(const fs::path& workspace) {
  return workspace / ".quarvane" / "binaries-installed.json";
}

std::optional<BinariesMarker> read_binaries_marker(const fs::path& workspace) {
  auto text = common::read_file(binaries_marker_path(workspace));
  if (!text)
    return std::nullopt;
  auto marker = json::decode_json<BinariesMarker>(*text);
  if (!marker)
    return std::nullopt;
  return std::move(*marker);
}

CommandResult<void> write_binaries_marker(const fs::path& workspace, const BinariesMarker& marker) {
  std::string text = json::encode_json_pretty(marker);
  std::error_code ignored;
  // An error here can be ignored: without the folder the write below fails and is reported.
  fs::create_directories(workspace / ".quarvane", ignored);
  const fs::path path = binaries_marker_path(workspace);
  if (auto written = common::replace_file_atomic(path, text, common::default_temp_name(path));
      !written)
    return std::unexpected(write_marker_error(written.error().detail()));
  return {};
}

}  // namespace quarvane::desktop
