// quarvane: the command-line client. Everything lives in quarvane_cli_lib;
// this is only the process entry.
#include <string>
#include <vector>

#include "cli/app/dispatcher.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  return quarvane::cli::cli_dispatch(args);
}
