// Runs the built `quarvane` binary as a user would: its own working folder,
// a private configuration folder, optional standard input, and the two
// output streams and the exit status collected.
#ifndef QUARVANE_TESTS_E2E_CLI_RUNNER_H_
#define QUARVANE_TESTS_E2E_CLI_RUNNER_H_

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quarvane::e2e {

struct CliRun {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  std::string out;
  std::string err;
};

struct CliEnvironment {
  std::filesystem::path cwd;
  std::filesystem::path config_home;         // XDG_CONFIG_HOME
  std::map<std::string, std::string> extra;  // further variables
  std::string input;                         // standard input (closed after)
};

// The binary this build made.
std::filesystem::path cli_binary();

// Runs `quarvane {args}`; the process inherits the parent's environment (the
// keyring's D-Bus session among it) with the variables of `env` set.
CliRun run_cli(const CliEnvironment& env, const std::vector<std::string>& args);

}  // namespace quarvane::e2e

#endif  // QUARVANE_TESTS_E2E_CLI_RUNNER_H_
