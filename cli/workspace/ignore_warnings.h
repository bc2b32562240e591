// The command line's ignore rules: the workspace library's, with what loading
// them noted written as the command line's warnings.
#ifndef QUARVANE_CLI_WORKSPACE_IGNORE_WARNINGS_H_
#define QUARVANE_CLI_WORKSPACE_IGNORE_WARNINGS_H_

#include <filesystem>
#include <iosfwd>

#include "workspace/ignore_rules.h"

namespace quarvane::cli {

// workspace::load_ignore_rules, writing "Warning: no .quarvaneignore found,
// using default UE5 patterns" to `warnings` when the defaults were used, and
// one warning naming the line of each invalid pattern (quoted up to 80 bytes,
// made safe for the terminal). Never fails.
workspace::IgnoreRules load_ignore_rules(const std::filesystem::path& root, std::ostream& warnings);

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_WORKSPACE_IGNORE_WARNINGS_H_
