/*
 * Formats each record as one line for an output stream, and sets that sink up from the environment
 * at start-up. write puts the time stamp in front of format_body's text.
 */
#include "desktop/shell/log_sink.h"

#include <chrono>
#include <cstdlib>

namespace quarvane::desktop {

std::string DesktopLogSink::format_body(const log::Record& record) const {
  const std::string level(log::padded_level_name(record.level));
  std::string line = " ";
  if (colour_) {
    line += std::string(log::level_colour(record.level)) + level + "\x1b[0m \x1b[2m" +
            std::string(record.target) + ":\x1b[0m ";
  } else {
    line += level + " " + std::string(record.target) + ": ";
  }
  line += record.message;
  for (const log::Field& f : record.fields) {
    line += " ";
    line += colour_ ? "\x1b[3m" + std::string(f.name) + "\x1b[0m" : std::string(f.name);
    line += "=" + f.value;
  }
  return line;
}

void DesktopLogSink::write(const log::Record& record) {
  std::string line = log::log_timestamp(std::chrono::system_clock::now());
  if (colour_)
    line = "\x1b[2m" + line + "\x1b[0m";
  line += format_body(record);
  line += '\n';
  // The line is built before the lock is taken; the lock covers write and flush, so lines from
  // several threads do not mix.
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

bool colour_from_no_color(const char* no_color) {
  return no_color == nullptr || *no_color == '\0';
}

bool install_desktop_logging() {
  const char* raw = std::getenv(std::string(kLogFilterVariable).c_str());
  // A null pointer becomes nullopt to keep unset apart from empty: unset means info, empty means
  // trace.
  LogFilterChoice choice = choose_log_filter(raw ? std::optional<std::string>(raw) : std::nullopt);
  // No sink is installed yet, so the warning goes straight to standard error.
  if (choice.warning)
    std::fprintf(stderr, "%s\n", choice.warning->c_str());
  bool colour = colour_from_no_color(std::getenv("NO_COLOR"));
  return log::install_sink(std::make_unique<DesktopLogSink>(std::move(choice.filter), colour));
}

}  // namespace quarvane::desktop
