// The desktop program's log sink: one text line a record on standard output
// ("2025-03-01T10:00:00.123456Z  INFO quarvane_desktop::state: message k=v"),
// ANSI-coloured unless NO_COLOR holds a non-empty value, under a LogFilter.
#ifndef QUARVANE_DESKTOP_SHELL_LOG_SINK_H_
#define QUARVANE_DESKTOP_SHELL_LOG_SINK_H_

#include <cstdio>
#include <mutex>
#include <string>

#include "common/log.h"
#include "desktop/shell/log_filter.h"

namespace quarvane::desktop {

class DesktopLogSink final : public log::Sink {
 public:
  DesktopLogSink(LogFilter filter, bool colour, std::FILE* out = stdout)
      : filter_(std::move(filter)), colour_(colour), out_(out) {}

  bool enabled(log::Level level, std::string_view target) const override {
    return filter_.enabled(level, target);
  }
  void write(const log::Record& record) override;

  // The line without its time stamp, for tests: "  INFO target: message k=v".
  std::string format_body(const log::Record& record) const;

 private:
  LogFilter filter_;
  bool colour_;
  std::FILE* out_;
  std::mutex mu_;
};

// Colours stay on unless NO_COLOR is set to a non-empty value.
bool colour_from_no_color(const char* no_color);

// Step one of start-up: reads the two variables, reports an ignored filter
// on standard error and installs the sink. False when a sink was already
// installed ("Unable to install global subscriber").
bool install_desktop_logging();

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_LOG_SINK_H_
