/*
 * Turns the text of a filter into a list of target prefixes, each with a highest level, and
 * decides from that list whether a record passes. choose_log_filter tests the raw value for UTF-8,
 * hands it to parse, and falls back to another filter with a warning when either step fails.
 * Levels are compared as plain integers, so log::Level must use the scale of parse_level, from 1
 * for error to 5 for trace.
 */
#include "desktop/shell/log_filter.h"

#include <algorithm>
#include <cctype>

#include "desktop/core/command_helpers.h"

namespace quarvane::desktop {

namespace {

constexpr std::string_view kLevelError =
    "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
    "\"debug\", "
    "\"trace\", or a number 0-5";

std::optional<int> parse_level(std::string_view text) {
  std::string lower;
  for (char c : text)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The index is the level number, so the order of the names matters.
  static constexpr std::string_view kNames[] = {"off", "error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 6; ++i) {
    if (lower == kNames[i])
      return i;
  }
  if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '5')
    return lower[0] - '0';
  return std::nullopt;
}

std::size_t count(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t pos = s.find(what); pos != std::string_view::npos;
       pos = s.find(what, pos + what.size()))
    ++n;
  return n;
}

}  // namespace

LogFilter LogFilter::info() {
  LogFilter f;
  f.directives_.push_back({"", 3});
  return f;
}

std::expected<LogFilter, std::string> LogFilter::parse(std::string_view value) {
  LogFilter f;
  if (value.empty()) {
    // One directive with an empty target: a prefix of every target.
    f.directives_.push_back({"", 5});
    return f;
  }
  std::size_t start = 0;
  // Reaching `start == value.size()` is allowed: after "info," it yields one last empty piece,
  // which is skipped. A value of only commas leaves no directive and so enables nothing, unlike
  // the empty value above.
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string_view::npos)
      end = value.size();
    std::string_view d = value.substr(start, end - start);
    start = end + 1;
    if (d.empty())
      continue;
    if (count(d, "=") > 1)
      return std::unexpected("too many '=' in filter directive, expected 0 or 1");
    std::size_t eq = d.find('=');
    // Without '=' `eq` is npos, and substr then takes the whole directive.
    std::string_view left = d.substr(0, eq);
    if (count(left, "[{") > 1)
      return std::unexpected("too many '[{' in filter directive, expected 0 or 1");
    std::size_t fields = left.find("[{");
    if (fields != std::string_view::npos) {
      if (!left.ends_with("}]"))
        return std::unexpected("expected fields list to end with '}]'");
      left = left.substr(0, fields);
    }
    if (eq == std::string_view::npos) {
      // A bare word is tried as a level first, then taken as a target at trace. With a fields list
      // it is always a target: "info[{x}]" means targets starting with "info".
      if (fields == std::string_view::npos) {
        if (auto level = parse_level(left)) {
          f.directives_.push_back({"", *level});
          continue;
        }
      }
      f.directives_.push_back({std::string(left), 5});
      continue;
    }
    auto level = parse_level(d.substr(eq + 1));
    if (!level)
      return std::unexpected(std::string(kLevelError));
    f.directives_.push_back({std::string(left), *level});
  }
  return f;
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    if (!target.starts_with(d.target))
      continue;
    // Later directives win a tie, so "info,info=off"-like repeats take the last.
    if (best == nullptr || d.target.size() >= best->target.size())
      best = &d;
  }
  return best != nullptr && static_cast<int>(level) <= best->max_level;
}

LogFilterChoice choose_log_filter(const std::optional<std::string>& value) {
  if (!value)
    return {LogFilter::info(), std::nullopt};
  if (!is_valid_utf8(*value)) {
    return {LogFilter::info(),
            "Ignoring " + std::string(kLogFilterVariable) + ": the value is not valid Unicode"};
  }
  auto parsed = LogFilter::parse(*value);
  if (!parsed) {
    // A malformed value silences the log, while one that is not UTF-8 keeps info. The text is
    // quoted here because it is known to be valid UTF-8.
    return {LogFilter(), "Ignoring " + std::string(kLogFilterVariable) + "=\"" + *value +
                             "\": " + parsed.error()};
  }
  return {std::move(*parsed), std::nullopt};
}

}  // namespace quarvane::desktop
