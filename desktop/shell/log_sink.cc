#include "desktop/shell/log_sink.h"

#include <chrono>
#include <cstdlib>
#include <ctime>

namespace quarvane::desktop {

namespace {

std::string_view level_colour(log::Level level) {
  switch (level) {
    case log::Level::kError: return "\x1b[31m";
    case log::Level::kWarn: return "\x1b[33m";
    case log::Level::kInfo: return "\x1b[32m";
    case log::Level::kDebug: return "\x1b[34m";
    case log::Level::kTrace: return "\x1b[35m";
  }
  return "";
}

}  // namespace

std::string DesktopLogSink::format_body(const log::Record& record) const {
  std::string level(log::level_name(record.level));
  if (level.size() < 5) level.insert(0, 5 - level.size(), ' ');
  std::string line = " ";
  if (colour_) {
    line += std::string(level_colour(record.level)) + level + "\x1b[0m \x1b[2m" + std::string(record.target) +
            ":\x1b[0m ";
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
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long>(micros));
  std::string line = stamp;
  if (colour_) line = "\x1b[2m" + line + "\x1b[0m";
  line += format_body(record);
  line += '\n';
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

bool colour_from_no_color(const char* no_color) { return no_color == nullptr || *no_color == '\0'; }

bool install_desktop_logging() {
  const char* raw = std::getenv(std::string(kLogFilterVariable).c_str());
  LogFilterChoice choice = choose_log_filter(raw ? std::optional<std::string>(raw) : std::nullopt);
  if (choice.warning) std::fprintf(stderr, "%s\n", choice.warning->c_str());
  bool colour = colour_from_no_color(std::getenv("NO_COLOR"));
  return log::install_sink(std::make_unique<DesktopLogSink>(std::move(choice.filter), colour));
}

}  // namespace quarvane::desktop
