/*
 * Sends log records to standard error, filtered by target and level. init_logging reads the
 * environment once, parses the filter and hands a StderrSink to the log library; from then on the
 * sink answers enabled() from the filter and formats each record it is given into a single line.
 * Filter and colour are fixed at construction, so the mutex is needed just for the output.
 */
#include "cli/app/logging.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "cli/output/output.h"

namespace quarvane::cli {
namespace {

// The two optionals carry different answers: an empty outer one means the text is no level, while
// an outer one holding an empty inner one means "off". Case is ignored for ASCII letters, so
// "WARN" equals "warn".
std::optional<std::optional<log::Level>> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text)
    lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  if (lower == "off")
    return std::optional<log::Level>{};
  if (lower == "error")
    return log::Level::kError;
  if (lower == "warn")
    return log::Level::kWarn;
  if (lower == "info")
    return log::Level::kInfo;
  if (lower == "debug")
    return log::Level::kDebug;
  if (lower == "trace")
    return log::Level::kTrace;
  return std::nullopt;
}

// A module path matches its own target and every target below it.
bool target_matches(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive))
    return false;
  // The next characters must be "::", so `quarvane::log` covers `quarvane::log::file` but not
  // `quarvane::logging`.
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

class StderrSink final : public log::Sink {
 public:
  StderrSink(LogFilter filter, bool colour) : filter_(std::move(filter)), colour_(colour) {}

  bool enabled(log::Level level, std::string_view target) const override {
    return filter_.enabled(level, target);
  }

  void write(const log::Record& record) override {
    std::string line = format_log_record(record, colour_);
    // The newline joins the same buffer so that one fwrite under the lock emits the full line, and
    // records from several threads do not mix. Formatting stays outside the lock.
    line.push_back('\n');
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }

 private:
  LogFilter filter_;
  bool colour_;
  std::mutex mu_;
};

}  // namespace

// Splits at commas and skips empty items, so "a=info,,b=off" gives two directives. Names are
// copied into strings, so the filter does not depend on the variable's memory. `report` may be
// null, and bad items are then dropped silently.
LogFilter LogFilter::parse(std::string_view value, std::vector<std::string>* report) {
  LogFilter filter;
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    std::string_view item = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    if (item.empty())
      continue;
    std::size_t eq = item.find('=');
    std::string_view target =
        eq == std::string_view::npos ? std::string_view{} : item.substr(0, eq);
    std::string_view level_text = eq == std::string_view::npos ? item : item.substr(eq + 1);
    auto level = parse_level(level_text);
    if (eq == std::string_view::npos && !level) {
      // A bare word that is no level is a target enabling every level.
      filter.directives_.push_back({std::string(item), log::Level::kTrace});
      continue;
    }
    // Catches items such as `a=loud`, `a=` and `=info`. A bad item is skipped alone, and the ones
    // after it still count.
    if (!level || (eq != std::string_view::npos && target.empty()) ||
        level_text.find('=') != std::string_view::npos) {
      if (report) {
        report->push_back(fmt::format("ignoring `{}`: invalid filter directive: {} is not a level",
                                      item, level_text));
      }
      continue;
    }
    if (target.empty())
      continue;  // replaced by the warn directive added last
    // A later `target=level` item replaces an earlier one: "a=debug,a=error" leaves a at error.
    std::erase_if(filter.directives_, [&](const LogDirective& d) { return d.target == target; });
    filter.directives_.push_back({std::string(target), *level});
  }
  return filter;
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  const LogDirective* best = nullptr;
  for (const auto& d : directives_) {
    // The longest match wins whatever the order. With `quarvane=error` and
    // `quarvane::commands=debug`, the target `quarvane::commands::sync` matches both, and the
    // second, 18 characters against 8, sets the limit to debug.
    if (target_matches(d.target, target) && (!best || d.target.size() > best->target.size())) {
      best = &d;
    }
  }
  // No match falls back to warn, whereas a matching "off" leaves the limit empty and blocks every
  // level. The comparison relies on the levels being ordered from kError up to kTrace.
  std::optional<log::Level> limit = best ? best->level : std::optional(log::Level::kWarn);
  return limit && level <= *limit;
}

std::string format_log_record(const log::Record& record, bool colour) {
  // Messages carry paths and server texts: escaped, so a record stays one line.
  const std::string message = terminal_text(record.message);
  std::string line;
  if (colour) {
    // Escape code 2 dims the timestamp and target, and 0 resets the style so that it does not run
    // on into the message. The time is taken when the line is formatted.
    line = fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m \x1b[2m{}:\x1b[0m {}",
                       log::log_timestamp(std::chrono::system_clock::now()),
                       log::level_colour(record.level), log::padded_level_name(record.level),
                       record.target, message);
  } else {
    line = fmt::format("{} {} {}: {}", log::log_timestamp(std::chrono::system_clock::now()),
                       log::padded_level_name(record.level), record.target, message);
  }
  for (const auto& field : record.fields)
    line += fmt::format(" {}={}", field.name, terminal_text(field.value));
  return line;
}

void init_logging() {
  const char* no_color = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset; any other value turns colour off.
  bool colour = no_color == nullptr || no_color[0] == '\0';
  std::vector<std::string> report;
  const char* value = std::getenv(kLogFilterVariable);
  LogFilter filter = LogFilter::parse(value ? value : "", &report);
  // Written directly to standard error, because no sink is installed yet.
  for (const auto& line : report)
    std::fprintf(stderr, "%s\n", line.c_str());
  if (!log::install_sink(std::make_unique<StderrSink>(std::move(filter), colour))) {
    std::fprintf(stderr, "Unable to install global subscriber\n");
    // Ends the process at once, without running destructors or exit handlers.
    std::_Exit(70);
  }
}

}  // namespace quarvane::cli
