/*
 * Turns a workspace's config file into an OpenedConfig by locating, reading, decoding and checking
 * it, then moving the values out. Each failed step returns at once with its own error, so the
 * result is filled only once a repository name and server_url are known to be present.
 */
#include "desktop/workspace/opened_config.h"

#include <sys/stat.h>

#include "common/atomic_file.h"
#include "workspace/config_records.h"
#include "workspace/workspace_config.h"

namespace quarvane::desktop {

namespace fs = std::filesystem;

CommandResult<OpenedConfig> read_opened_config(const fs::path& root) {
  const fs::path path = workspace::workspace_config_path(root);
  struct ::stat st {};
  // A stat that fails for another reason, such as a folder that cannot be searched, also counts as
  // no repository; a file that exists but cannot be read is reported by the read below.
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(CommandError::repository_not_found("Not a Quarvane repository"));
  auto text = common::read_file(path);
  if (!text)
    return std::unexpected(CommandError::from_io(text.error()));
  auto decoded = workspace::decode_toml_config(*text, workspace::ConfigReading::kForgiving);
  if (!decoded)
    return std::unexpected(CommandError::config_error(decoded.error().message));
  if (!decoded->repository) {
    return std::unexpected(
        CommandError::config_error("Invalid repository config: missing [repository]"));
  }
  workspace::RepoSection& repo = *decoded->repository;
  if (!repo.name)
    return std::unexpected(CommandError::config_error("Missing repository name"));
  if (!repo.server_url)
    return std::unexpected(CommandError::config_error("Missing server_url"));
  OpenedConfig out;
  out.repo_id = repo.id.value_or("");
  out.repo_name = std::move(*repo.name);
  out.server_url = std::move(*repo.server_url);
  if (decoded->workspace) {
    workspace::WorkspaceSection& ws = *decoded->workspace;
    out.has_workspace = true;
    out.workspace_id = ws.id.value_or("");
    out.workspace_name = std::move(ws.name);
    // An empty owner stays nullopt, so callers have one form of "no owner" to handle.
    if (ws.owner && !ws.owner->empty())
      out.owner = std::move(ws.owner);
    out.last_synced_revision = ws.last_synced_revision.value_or(0);
  }
  return out;
}

}  // namespace quarvane::desktop
