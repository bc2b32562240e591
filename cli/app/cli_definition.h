// The grammar of the `quarvane` command line and the parsed result `Cli`.
#ifndef QUARVANE_CLI_APP_CLI_DEFINITION_H_
#define QUARVANE_CLI_APP_CLI_DEFINITION_H_

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/commands/command_args.h"

namespace CLI {
class App;
}

namespace quarvane::cli {

// The parsed command line: exactly one subcommand with its values.
using Cli =
    std::variant<LoginArgs, LogoutArgs, ReposArgs, CloneArgs, InfoArgs, StatusArgs, CheckoutArgs,
                 CheckinArgs, RevertArgs, SyncArgs, LogArgs, ContentArgs, LockListArgs,
                 LockReleaseArgs, LockHeartbeatArgs, TrustArgs, MistrustArgs, TrustedArgs>;

// The whole definition, bound to `out`: after a successful parse `out` holds
// the chosen subcommand's values. Every call builds the same definition.
std::unique_ptr<CLI::App> build_cli_command(Cli& out);

// What parsing the process arguments came to: a Cli to run, or an exit
// status after the parser printed help (0, standard output) or an argument
// error with usage (2, standard error).
struct ParseOutcome {
  std::optional<Cli> cli;
  int exit_status = 0;
};
ParseOutcome parse_cli(const std::vector<std::string>& args);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_APP_CLI_DEFINITION_H_
