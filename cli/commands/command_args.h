// The values each subcommand takes, as the command-line grammar
// (app/cli_definition.h) fills them: one struct per subcommand, fields named
// after the argument identifiers. Defaults here are the grammar's defaults.
#ifndef QUARVANE_CLI_COMMANDS_COMMAND_ARGS_H_
#define QUARVANE_CLI_COMMANDS_COMMAND_ARGS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarvane::cli {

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

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_COMMANDS_COMMAND_ARGS_H_
