// The command-line client's log sink: records on standard error, filtered by
// the QUARVANE_LOG directives with a bare `warn` directive always added last.
#ifndef QUARVANE_CLI_APP_LOGGING_H_
#define QUARVANE_CLI_APP_LOGGING_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"

namespace quarvane::cli {

inline constexpr const char* kLogFilterVariable = "QUARVANE_LOG";

// One directive: a bare level (no target) or `target=level`. Level nullopt
// means "off".
struct LogDirective {
  std::string target;
  std::optional<log::Level> level;
};

// The effective filter: targeted directives from the variable, decided by
// the longest matching module path; everything else passes at warn.
class LogFilter {
 public:
  // Parses the variable's value; each item that does not parse is reported
  // through `report` as "ignoring `{item}`: {reason}" and skipped.
  static LogFilter parse(std::string_view value, std::vector<std::string>* report);

  bool enabled(log::Level level, std::string_view target) const;

 private:
  std::vector<LogDirective> directives_;  // targeted only; bare levels are replaced by warn
};

// "2025-01-31T09:05:07.123456Z  WARN quarvane::commands::sync: message key=value",
// the message and the values through terminal_text.
std::string format_log_record(const log::Record& record, bool colour);

// Installs the sink; called once, first thing in cli_dispatch.
void init_logging();

}  // namespace quarvane::cli

#endif  // QUARVANE_CLI_APP_LOGGING_H_
