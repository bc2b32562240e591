/*
 * Checks formatting, parsing and the exact error for malformed text. Expected instants are built
 * with chrono calendar arithmetic, independently of the code under test.
 */
#include "common/rfc3339.h"

#include <gtest/gtest.h>

namespace quarvane::common {
namespace {

using namespace std::chrono;

// Builds the expected instant from calendar fields taken as UTC, without validating them.
UtcTime at(int y, unsigned m, unsigned d, int hh, int mm, int ss,
           nanoseconds sub = nanoseconds{0}) {
  return UtcTime{sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} +
                 sub};
}

TEST(Rfc3339Test, FormatsTheFewestFractionDigitsThatHoldTheInstant) {
  const UtcTime base = at(2024, 5, 1, 10, 0, 0);
  EXPECT_EQ(format_rfc3339(base), "2024-05-01T10:00:00Z");
  EXPECT_EQ(format_rfc3339(base + milliseconds{5}), "2024-05-01T10:00:00.005Z");
  EXPECT_EQ(format_rfc3339(base + milliseconds{250}), "2024-05-01T10:00:00.250Z");
  EXPECT_EQ(format_rfc3339(base + microseconds{5}), "2024-05-01T10:00:00.000005Z");
  EXPECT_EQ(format_rfc3339(base + nanoseconds{5}), "2024-05-01T10:00:00.000000005Z");
  EXPECT_EQ(format_rfc3339(base, Rfc3339Offset::kNumericZero), "2024-05-01T10:00:00+00:00");
  // An instant before 1970 must borrow from the previous day instead of producing negative fields.
  EXPECT_EQ(format_rfc3339(UtcTime{} - nanoseconds{1}), "1969-12-31T23:59:59.999999999Z");
}

TEST(Rfc3339Test, ParsesAnyFormIntoUtc) {
  // Every text below names this one instant. They differ in the case of the letters, the
  // separator, surplus fraction digits and the offset: 09:00 at -01:00 is also 10:00 UTC.
  const UtcTime expected = at(2024, 5, 1, 10, 0, 0, milliseconds{250});
  for (const char* text :
       {"2024-05-01T10:00:00.25Z", "2024-05-01t10:00:00.250z", "2024-05-01 10:00:00.2500000000Z",
        "2024-05-01T12:30:00.25+02:30", "2024-05-01T09:00:00.25-01:00"}) {
    auto parsed = parse_rfc3339(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
  // A leap second lands on the first second of the following minute, here in the next year, and
  // keeps its fraction.
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60Z"), at(2017, 1, 1, 0, 0, 0));
  EXPECT_EQ(parse_rfc3339("2016-12-31T23:59:60.5Z"), at(2017, 1, 1, 0, 0, 0, milliseconds{500}));
  // The carry happens in local time first: 00:59:60 becomes 01:00:00, and the offset of one hour
  // brings it to midnight UTC.
  EXPECT_EQ(parse_rfc3339("2017-01-01T00:59:60+01:00"), at(2017, 1, 1, 0, 0, 0));
  // Instants around a leap second must keep their order.
  EXPECT_LT(*parse_rfc3339("2016-12-31T23:59:59.999Z"), *parse_rfc3339("2016-12-31T23:59:60.1Z"));
  const UtcTime t = at(2031, 2, 3, 4, 5, 6, nanoseconds{7});
  // Nanosecond precision has to survive the way to text and back, with either way of writing the
  // zero offset.
  EXPECT_EQ(parse_rfc3339(format_rfc3339(t)), t);
  EXPECT_EQ(parse_rfc3339(format_rfc3339(t, Rfc3339Offset::kNumericZero)), t);
}

TEST(Rfc3339Test, RejectsWhatIsNotRfc3339) {
  // The expected error depends on which check is met first. The fraction without digits is
  // kInvalid because a Z follows the dot, where the end of the text would give kTooShort. Year
  // 9999 is a valid date and fails only on the range an instant can hold.
  const struct {
    const char* text;
    Rfc3339Error error;
  } cases[] = {
      {"2024-05-01", Rfc3339Error::kTooShort},
      {"2024-05-01T10:00:00", Rfc3339Error::kTooShort},
      {"2024-05-01X10:00:00Z", Rfc3339Error::kInvalid},
      {"2024-05-01T10:00:00.Z", Rfc3339Error::kInvalid},
      {"2024-05-01T10:00:00+0100", Rfc3339Error::kInvalid},
      {"2024-02-30T10:00:00Z", Rfc3339Error::kOutOfRange},
      {"2024-05-01T24:00:00Z", Rfc3339Error::kOutOfRange},
      {"2024-05-01T10:60:00Z", Rfc3339Error::kOutOfRange},
      {"2024-05-01T10:00:61Z", Rfc3339Error::kOutOfRange},
      {"2024-05-01T10:00:00+24:00", Rfc3339Error::kOutOfRange},
      {"yesterday", Rfc3339Error::kInvalid},
      {"9999-05-01T10:00:00Z", Rfc3339Error::kOutOfRange},
      {"2024-05-01T10:00:00Zjunk", Rfc3339Error::kTrailing},
      {"", Rfc3339Error::kTooShort},
  };
  for (const auto& c : cases) {
    auto parsed = parse_rfc3339(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
  EXPECT_EQ(rfc3339_error_text(Rfc3339Error::kTooShort), "premature end of input");
}

}  // namespace
}  // namespace quarvane::common
