// The desktop program's log filter: a comma-separated list of directives
// read from the QUARVANE_LOG environment variable.
//
//   info                       every target at info and more severe
//   quarvane_desktop           every level for targets starting so
//   quarvane_desktop=debug     debug for targets starting so
//   target[{field}]=trace      as above (fields are accepted, not matched)
//
// Levels: off, error, warn, info, debug, trace (any case) or 0 to 5. The
// directive with the longest matching target prefix decides.
#ifndef QUARVANE_DESKTOP_SHELL_LOG_FILTER_H_
#define QUARVANE_DESKTOP_SHELL_LOG_FILTER_H_

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace quarvane::desktop {

inline constexpr std::string_view kLogFilterVariable = "QUARVANE_LOG";

class LogFilter {
 public:
  // Writes nothing at all.
  LogFilter() = default;
  // The filter of an unset variable: info for every target.
  static LogFilter info();
  // Parses a whole value; the first directive that fails gives its error.
  static std::expected<LogFilter, std::string> parse(std::string_view value);

  bool enabled(log::Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;
    int max_level;  // 0 = off .. 5 = trace
  };
  std::vector<Directive> directives_;
};

// The filter start-up uses, and the one line for standard error when the
// variable was ignored. `value` is the variable's raw bytes, nothing when unset.
struct LogFilterChoice {
  LogFilter filter;
  std::optional<std::string> warning;
};
LogFilterChoice choose_log_filter(const std::optional<std::string>& value);

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_LOG_FILTER_H_
