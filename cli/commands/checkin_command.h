// checkin: locks the chosen files, sends the chunks the server lacks, commits
// them as one commit, and then drops them from the checkout records, marks
// them read-only and records their snapshots. No lock-release request is
// sent: the locks stay with the server, which decides what a commit frees.
#ifndef QUARVANE_CLI_COMMANDS_CHECKIN_COMMAND_H_
#define QUARVANE_CLI_COMMANDS_CHECKIN_COMMAND_H_

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_error.h"
#include "cli/commands/command_args.h"

namespace quarvane::cli {

// The files `--all` checks in: every writable file of the workspace that the
// ignore rules keep, in walk order, but for those whose names the server may
// not hold (workspace/server_path.h), which are left out with a warning each.
// Never fails.
struct ModifiedFiles {
  std::vector<std::string> paths;
  std::vector<std::string> unsendable;  // left out
};
ModifiedFiles scan_modified_files(const std::filesystem::path& root);

CliResult<void> run_checkin(const CheckinArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_CHECKIN_COMMAND_H_
