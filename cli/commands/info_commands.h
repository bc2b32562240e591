// repos, info, log and content: the subcommands that read and show.
#ifndef QUARVANE_CLI_COMMANDS_INFO_COMMANDS_H_
#define QUARVANE_CLI_COMMANDS_INFO_COMMANDS_H_

#include "cli/cli_error.h"
#include "cli/commands/command_args.h"

namespace quarvane::cli {

CliResult<void> run_repos(const ReposArgs& args);
// Who is signed in and which workspace the current folder is in; succeeds
// without either.
CliResult<void> run_info(const InfoArgs& args);
CliResult<void> run_log(const LogArgs& args);
// One file's bytes, latest or at --revision, to standard output or --output.
CliResult<void> run_content(const ContentArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_INFO_COMMANDS_H_
