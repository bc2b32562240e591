// Moving staged editor binaries into a project in one step that completes
// for all of them or puts every file back: each replaced file waits under
// "<target>.qvold" until the whole swap has succeeded. And the install
// marker, .quarvane/binaries-installed.json, naming the set installed last.
#ifndef QUARVANE_DESKTOP_BUILDS_BINARIES_SWAP_H_
#define QUARVANE_DESKTOP_BUILDS_BINARIES_SWAP_H_

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/builds/builds_services.h"
#include "desktop/net/command_error.h"

namespace quarvane::desktop {

struct BinariesSwapEntry {
  std::filesystem::path target;
  std::filesystem::path staged;
  std::optional<std::filesystem::path> backup;  // none: nothing was at target
};

struct BinariesSwapFailure {
  std::string text;
  bool locked = false;  // another program holds the file
};

// "<target>.qvold"
std::filesystem::path binaries_backup_path(const std::filesystem::path& target);

// Blocking. A failure has undone every earlier pair: new files back in
// staging, old files at their targets.
std::expected<std::vector<BinariesSwapEntry>, BinariesSwapFailure> swap_in_editor_binaries(
    const std::vector<std::pair<std::filesystem::path, std::filesystem::path>>& pairs,
    FileMover& mover);

// Undoes the entries, last first; failures are passed over.
void rollback_binaries_swap(const std::vector<BinariesSwapEntry>& entries, FileMover& mover);

// A backup left by an install that was interrupted after it had moved the
// old file aside: put back when its target is missing (it is then the only
// copy), removed when the target is there.
void settle_stale_backup(const std::filesystem::path& target, FileMover& mover);

struct BinariesMarker {
  std::string commit_hash;
  std::string platform;
  std::string engine_version;
  std::string installed_at;
  std::string project_dir;

  bool operator==(const BinariesMarker&) const = default;
};

std::filesystem::path binaries_marker_path(const std::filesystem::path& workspace);
// Nothing on any failure (missing, unreadable, invalid, a field missing).
std::optional<BinariesMarker> read_binaries_marker(const std::filesystem::path& workspace);
// Written atomically, pretty-printed, `installed_at` with "+00:00".
CommandResult<void> write_binaries_marker(const std::filesystem::path& workspace,
                                          const BinariesMarker& marker);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_BUILDS_BINARIES_SWAP_H_
