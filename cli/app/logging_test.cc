/*
 * Checks which level and target pairs a parsed filter string lets through, and the text of a
 * formatted log record. Each test calls the parser or formatter directly on values built in place,
 * so no running logger is involved.
 */
#include "cli/app/logging.h"

#include <gtest/gtest.h>

#include <regex>

namespace quarvane::cli {
namespace {

using log::Level;

struct FilterCase {
  const char* variable;
  Level level;
  const char* target;
  bool enabled;
};

TEST(LogFilterTest, WarnIsAlwaysAddedLast) {
  // The warn default overrides a bare level: `error` still lets kWarn through, and `debug` does
  // not enable kDebug. It yields to an item naming a target, so `quarvane::snapshots=error` turns
  // kWarn off there. Such an item covers its target and names below it after `::`, hence not
  // `quarvanex`; of two items for one target the later wins.
  const FilterCase cases[] = {
      {"", Level::kWarn, "quarvane::commands::sync", true},
      {"", Level::kInfo, "quarvane::commands::sync", false},
      {"debug", Level::kDebug, "quarvane::snapshots", false},
      {"error", Level::kWarn, "quarvane::snapshots", true},
      {"quarvane=debug", Level::kDebug, "quarvane::snapshots", true},
      {"quarvane=debug", Level::kDebug, "quarvane", true},
      {"quarvane=debug", Level::kDebug, "quarvanex", false},
      {"quarvane=debug", Level::kDebug, "hyper::client", false},
      {"quarvane=debug", Level::kWarn, "hyper::client", true},
      {"quarvane=debug,quarvane::snapshots=error", Level::kWarn, "quarvane::snapshots", false},
      {"quarvane=off", Level::kError, "quarvane::checkouts", false},
      {"quarvane=info,quarvane=trace", Level::kTrace, "quarvane::x", true},
  };
  for (const auto& c : cases) {
    auto filter = LogFilter::parse(c.variable, nullptr);
    EXPECT_EQ(filter.enabled(c.level, c.target), c.enabled)
        << c.variable << " " << log::level_name(c.level) << " " << c.target;
  }
}

TEST(LogFilterTest, BadItemIsReportedAndSkipped) {
  std::vector<std::string> report;
  auto filter = LogFilter::parse("quarvane=debug,other=loud", &report);
  // Must stop the test on a mismatch, since report[0] is read next.
  ASSERT_EQ(report.size(), 1u);
  EXPECT_TRUE(report[0].starts_with("ignoring `other=loud`: ")) << report[0];
  EXPECT_TRUE(filter.enabled(Level::kDebug, "quarvane::commands::sync"));
}

TEST(LogRecordTest, LayoutWithoutColour) {
  log::Record record{
      Level::kWarn, "quarvane::commands::sync", "skipping invalid server path", {{"path", "../x"}}};
  std::string line = format_log_record(record, false);
  // regex_match has to cover the whole string, so a trailing line feed would fail too.
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  WARN quarvane::commands::sync: )"
                       R"(skipping invalid server path path=\.\./x)")))
      << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos);
  EXPECT_NE(format_log_record(record, true).find('\x1b'), std::string::npos);
}

TEST(LogRecordTest, OutsideTextCannotBreakTheLineOrSteerTheTerminal) {
  log::Record record{Level::kWarn,
                     "quarvane::commands::sync",
                     "sync: skipping invalid server path a\nFAKE  ERROR b\x1b[2J",
                     {{"path", "x\ry"}}};
  for (bool colour : {false, true}) {
    std::string line = format_log_record(record, colour);
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    // One search spans message and field, so colour codes may not come between them. It also shows
    // the ESC was escaped, which looking for the raw byte could not, as a coloured line has its
    // own.
    EXPECT_NE(line.find("path a\\nFAKE  ERROR b\\x1b[2J path=x\\ry"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quarvane::cli
