// revert: throws local edits away. Each named file gets its current server
// revision back, read-only, and its lock and checkout record go; a file whose
// restore fails keeps its edits, lock and record.
#ifndef QUARVANE_CLI_COMMANDS_REVERT_COMMAND_H_
#define QUARVANE_CLI_COMMANDS_REVERT_COMMAND_H_

#include "cli/cli_error.h"
#include "cli/commands/command_args.h"

namespace quarvane::cli {

CliResult<void> run_revert(const RevertArgs& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_REVERT_COMMAND_H_
