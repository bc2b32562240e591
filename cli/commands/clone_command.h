// clone: turns an empty or new folder into a workspace of one repository and
// fills it with the latest revision of every file.
#ifndef QUARVANE_CLI_COMMANDS_CLONE_COMMAND_H_
#define QUARVANE_CLI_COMMANDS_CLONE_COMMAND_H_

#include "cli/cli_error.h"
#include "cli/commands/command_args.h"

namespace quarvane::cli {

CliResult<void> run_clone(const CloneArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_CLONE_COMMAND_H_
