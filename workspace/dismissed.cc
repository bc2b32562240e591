/*
 * Keeps a list of path strings as a JSON array in one metadata file below the workspace root.
 * Loading takes no lock and answers an empty list when the file cannot be read or decoded; saving
 * replaces the whole list under the workspace lock. A failed save ends in a logged warning, with
 * nothing returned to the caller.
 */
#include "workspace/dismissed.h"

#include <unistd.h>

#include <optional>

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

std::optional<std::vector<std::string>> decode_dismissed(std::string_view text) {
  auto decoded = json::decode_json<std::vector<std::string>>(text);
  if (!decoded)
    return std::nullopt;
  return *std::move(decoded);
}

}  // namespace

fs::path dismissed_path(const fs::path& root) {
  return root / kMetadataFolder / "dismissed.json";
}

std::vector<std::string> load_dismissed(const fs::path& root) {
  MetadataFileText file = read_metadata_file(dismissed_path(root));
  if (file.state != MetadataFileText::State::kRead)
    return {};
  return decode_dismissed(file.text).value_or(std::vector<std::string>{});
}

void save_dismissed(const fs::path& root, std::span<const std::string> paths) {
  const fs::path path = dismissed_path(root);
  // The lock lives to the end of the function, so checking the old file, moving it aside and
  // replacing it are one step to other holders.
  auto lock = WorkspaceLock::acquire(root);
  if (!lock) {
    log::warn(kDismissedLogTarget,
              "save_dismissed: failed to write " + path.string() + ": " + lock.error().message());
    return;
  }
  MetadataFileText file = read_metadata_file(path);
  // Decodes with the same function as loading, so content that loads as empty because it is
  // damaged is kept, not overwritten.
  const bool damaged =
      file.state == MetadataFileText::State::kUnreadable ||
      (file.state == MetadataFileText::State::kRead && !decode_dismissed(file.text));
  if (damaged) {
    auto aside = move_metadata_file_aside(path);
    if (!aside) {
      log::warn(kDismissedLogTarget,
                "save_dismissed: failed to write " + path.string() + ": " + aside.error().detail());
      return;
    }
    log::warn(kDismissedLogTarget, "dismissed paths " + path.string() +
                                       " could not be read; kept as " + aside->string());
  }
  const std::vector<std::string> list(paths.begin(), paths.end());
  // The process id keeps the temporary names of two processes apart.
  const std::string temp = "dismissed.json." + std::to_string(::getpid()) + ".qvtmp";
  auto written = common::replace_file_atomic(path, json::encode_json(list), temp);
  if (!written) {
    log::warn(kDismissedLogTarget,
              "save_dismissed: failed to write " + path.string() + ": " + written.error().detail());
  }
}

}  // namespace quarvane::workspace
