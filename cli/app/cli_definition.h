// The grammar of the `quarvane` command line and the parsed result `Cli`.
#ifndef QUARVANE_CLI_APP_CLI_DEFINITION_H_
#define QUARVANE_CLI_APP_CLI_DEFINITION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace CLI {
class App;
}

namespace quarvane::cli {

// One struct per subcommand, fields named after the argument identifiers.
struct LoginArgs {
  std::string server_url;
  std::string username;
  std::optional<std::string> password;
  bool json = false;
};
struct LogoutArgs {
  bool json = false;
};
struct ReposArgs {
  bool json = false;
};
struct CloneArgs {
  std::string repo;
  std::optional<std::string> path;
  bool json = false;
};
struct InfoArgs {
  bool json = false;
};
struct StatusArgs {
  std::vector<std::string> paths;
  bool json = false;
};
struct CheckoutArgs {
  std::vector<std::string> paths;
  std::optional<std::string> paths_file;
  bool force = false;
  bool add = false;
  bool json = false;
};
struct CheckinArgs {
  std::vector<std::string> paths;
  std::optional<std::string> paths_file;
  std::string message;
  bool all = false;
  bool json = false;
};
struct RevertArgs {
  std::vector<std::string> paths;
  std::optional<std::string> paths_file;
  bool json = false;
};
struct SyncArgs {
  bool force = false;
  bool json = false;
};
struct LogArgs {
  std::int32_t limit = 20;
  std::optional<std::string> path;
  bool json = false;
};
struct ContentArgs {
  std::string path;
  std::optional<std::int32_t> revision;
  std::optional<std::string> output;
};
struct LockListArgs {
  bool json = false;
};
struct LockReleaseArgs {
  std::vector<std::string> paths;
  bool json = false;
};
struct LockHeartbeatArgs {
  bool json = false;
};
struct TrustArgs {
  std::string server_url;
  bool yes = false;
  bool json = false;
};
struct MistrustArgs {
  std::string server_url;
  bool json = false;
};
struct TrustedArgs {
  bool json = false;
};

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
