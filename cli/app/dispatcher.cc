#include "cli/app/dispatcher.h"

#include <cstdio>
#include <type_traits>

#include "cli/app/logging.h"

namespace quarvane::cli {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

}  // namespace

CliResult<void> run_command(const Cli& cli) {
  return std::visit(
      [](const auto& args) -> CliResult<void> {
        using Args = std::decay_t<decltype(args)>;
        (void)sizeof(Args);
        return std::unexpected(CliError::other("this subcommand is not available in this build"));
      },
      cli);
}

int cli_dispatch(const std::vector<std::string>& args) {
  init_logging();
  ParseOutcome parsed = parse_cli(args);
  if (!parsed.cli) return parsed.exit_status;
  CliResult<void> result = run_command(*parsed.cli);
  std::fflush(stdout);
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().message().c_str());
    return kExitCommandFailed;
  }
  return kExitSuccess;
}

}  // namespace quarvane::cli
