// status: how the workspace's files stand against the server, decided from
// the files on disk with their read-only attribute, the server's file list
// and its lock list (nothing hashed). A server file missing on disk is
// "deleted" only when the workspace had it (its snapshot or checkout record
// names it), else "not_synced". Filters are paths resolved from the current
// folder, files or folders.
#ifndef QUARVANE_CLI_COMMANDS_STATUS_COMMAND_H_
#define QUARVANE_CLI_COMMANDS_STATUS_COMMAND_H_

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "cli/cli_error.h"
#include "cli/commands/command_args.h"
#include "cli/workspace/ignore_warnings.h"

namespace quarvane::cli {

// Both sides lowercased, trailing "/" dropped from the filter; equal, or the
// path lies below the filter. An empty filter (or ".") matches nothing.
bool path_matches_filter(std::string_view path, std::string_view filter);

// Visits every file under `root` that a workspace scan considers (links not
// followed, folders skipped, ".quarvane*", "*.qvtmp", the desktop client's
// download temporaries (common/file_names.h) and ignored files left out),
// with its repository-relative path. Unreadable entries are skipped without
// a word.
void walk_workspace_files(
    const std::filesystem::path& root, const workspace::IgnoreRules& ignore,
    const std::function<void(const std::string& path, const std::filesystem::path& file)>& visit);

CliResult<void> run_status(const StatusArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_STATUS_COMMAND_H_
