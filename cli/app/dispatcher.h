// cli_dispatch: turns the process arguments into one subcommand, runs it,
// and reports the outcome through the output streams and the exit status.
#ifndef QUARVANE_CLI_APP_DISPATCHER_H_
#define QUARVANE_CLI_APP_DISPATCHER_H_

#include <string>
#include <vector>

#include "cli/app/cli_definition.h"
#include "cli/cli_error.h"

namespace quarvane::cli {

// Named exit statuses of the program.
enum ExitStatus : int {
  kExitSuccess = 0,
  kExitCommandFailed = 1,
  kExitUsage = 2,
};

// Runs the chosen subcommand to its end.
CliResult<void> run_command(const Cli& cli);

// Installs logging, parses `args` (argv[0] first) and runs one subcommand.
// Returns the process exit status: 0 on success or help, 1 after printing
// "Error: {}" on standard error, 2 for argument errors.
int cli_dispatch(const std::vector<std::string>& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_APP_DISPATCHER_H_
