/*
 * Exercises the log filter and the log sink without installing a sink. The filter tests go from
 * parsing and prefix matching, through the exact error texts, to the choice made for unset,
 * malformed and non-UTF-8 values. The sink tests compare the formatted line directly and then read
 * it back from a temporary file, because the time stamp is added only by write.
 */
#include "desktop/shell/log_filter.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "desktop/shell/log_sink.h"

namespace quarvane::desktop {
namespace {

using log::Level;

struct Case {
  const char* value;
  Level level;
  const char* target;
  bool enabled;
};

// Each row is one value and one question put to its filter. With "info,quarvane_desktop=debug" the
// target quarvane_desktop::state matches both directives, and the 16-character prefix beats the
// empty one, so debug passes and trace does not; hyper::client matches only the empty prefix and
// stays at info.
TEST(LogFilterTest, DirectivesDecideByLongestPrefix) {
  const Case cases[] = {
      {"info", Level::kInfo, "quarvane_desktop::state", true},
      {"info", Level::kDebug, "quarvane_desktop::state", false},
      {"info,quarvane_desktop=debug", Level::kDebug, "quarvane_desktop::state", true},
      {"info,quarvane_desktop=debug", Level::kTrace, "quarvane_desktop::state", false},
      {"info,quarvane_desktop=debug", Level::kDebug, "hyper::client", false},
      {"quarvane_desktop", Level::kTrace, "quarvane_desktop::window", true},
      {"quarvane_desktop", Level::kError, "other", false},
      {"", Level::kTrace, "anything::at_all", true},
      {"WARN", Level::kWarn, "x", true},
      {"WARN", Level::kInfo, "x", false},
      {"2", Level::kWarn, "x", true},
      {"0", Level::kError, "x", false},
      {"debug,quarvane_desktop::state=off", Level::kError, "quarvane_desktop::state", false},
      {"debug,quarvane_desktop::state=off", Level::kDebug, "quarvane_desktop::window", true},
      {"a[{field}]=trace", Level::kTrace, "a::b", true},
  };
  for (const Case& c : cases) {
    auto filter = LogFilter::parse(c.value);
    // The assertion ends the test on a parse error, before the filter is dereferenced below.
    ASSERT_TRUE(filter) << c.value;
    EXPECT_EQ(filter->enabled(c.level, c.target), c.enabled) << c.value << " / " << c.target;
  }
}

TEST(LogFilterTest, ParseErrorsHaveTheirTexts) {
  EXPECT_EQ(LogFilter::parse("a=b=c").error(), "too many '=' in filter directive, expected 0 or 1");
  // Two "[{" are reported before the closing "}]" is looked at, so this text also fixes the order
  // of the checks.
  EXPECT_EQ(LogFilter::parse("a[{x}][{y}]=info").error(),
            "too many '[{' in filter directive, expected 0 or 1");
  EXPECT_EQ(LogFilter::parse("a[{x=info").error(), "expected fields list to end with '}]'");
  // The valid "info" in front does not rescue the value: one bad directive fails the whole parse.
  EXPECT_EQ(LogFilter::parse("info,a=loud").error(),
            "error parsing level filter: expected one of \"off\", \"error\", \"warn\", \"info\", "
            "\"debug\", "
            "\"trace\", or a number 0-5");
}

TEST(LogFilterTest, StartupChoice) {
  auto unset = choose_log_filter(std::nullopt);
  EXPECT_FALSE(unset.warning);
  EXPECT_TRUE(unset.filter.enabled(Level::kInfo, "x"));
  EXPECT_FALSE(unset.filter.enabled(Level::kDebug, "x"));

  // A malformed value writes nothing for the whole run, after one line.
  auto bad = choose_log_filter("a=b=c");
  ASSERT_TRUE(bad.warning);
  EXPECT_NE(bad.warning->find("a=b=c"), std::string::npos);
  EXPECT_NE(bad.warning->find("too many '='"), std::string::npos);
  EXPECT_FALSE(bad.filter.enabled(Level::kError, "quarvane_desktop"));

  // The bytes 0xff and 0xfe never occur in UTF-8, so the value is refused before parsing and info
  // stays in force.
  auto not_unicode = choose_log_filter(std::string("\xff\xfe"));
  ASSERT_TRUE(not_unicode.warning);
  EXPECT_TRUE(not_unicode.filter.enabled(Level::kInfo, "x"));
  EXPECT_FALSE(not_unicode.filter.enabled(Level::kDebug, "x"));
}

TEST(LogSinkTest, NoColorOnlyWhenNonEmpty) {
  EXPECT_TRUE(colour_from_no_color(nullptr));
  EXPECT_TRUE(colour_from_no_color(""));
  EXPECT_FALSE(colour_from_no_color("1"));
}

TEST(LogSinkTest, LineCarriesLevelTargetMessageAndFields) {
  DesktopLogSink plain(LogFilter::info(), false);
  log::Record record{Level::kWarn, "quarvane_desktop::state", "saved", {{"path", "/x"}}};
  // Two spaces precede WARN: one from the sink and one from padding the level name to five
  // characters.
  EXPECT_EQ(plain.format_body(record), "  WARN quarvane_desktop::state: saved path=/x");
  DesktopLogSink coloured(LogFilter::info(), true);
  EXPECT_NE(coloured.format_body(record).find("\x1b["), std::string::npos);

  std::FILE* out = std::tmpfile();
  DesktopLogSink to_file(LogFilter::info(), false, out);
  to_file.write(record);
  // The stream was just written, so it must be repositioned before it can be read.
  std::rewind(out);
  char buffer[256] = {};
  ASSERT_NE(std::fgets(buffer, sizeof buffer, out), nullptr);
  std::string line = buffer;
  EXPECT_TRUE(line.ends_with("  WARN quarvane_desktop::state: saved path=/x\n")) << line;
  // Index 4 follows the four-digit year, as in "2025-".
  EXPECT_EQ(line[4], '-');  // starts with the date
  std::fclose(out);
}

}  // namespace
}  // namespace quarvane::desktop
