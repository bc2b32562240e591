/*
 * Converts between UTC instants with nanosecond precision and RFC 3339 text. Formatting splits the
 * instant into a day and a time of day and writes the shortest of four fraction lengths that loses
 * nothing. Parsing walks the text once with a shared position that the helpers advance, and stops
 * at the first error. Ranges are checked only after the whole text has the right form, except for
 * the offset, which is checked as it is read.
 */
#include "common/rfc3339.h"

#include <cstdint>
#include <cstdio>

namespace quarvane::common {
namespace {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Pads with zeros on the left up to width, so 5 with width 3 gives 005; a longer value is not cut.
// The buffer holds any 64-bit value with its sign.
void append_digits(std::string& out, std::int64_t value, int width) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%0*lld", width, static_cast<long long>(value));
  out += buffer;
}

// Reads exactly `count` digits at `pos`.
std::expected<int, Rfc3339Error> digits(std::string_view text, std::size_t& pos, int count) {
  int value = 0;
  for (int i = 0; i < count; ++i, ++pos) {
    // Text that ends early and a wrong character are different errors, so the length is tested
    // before the character is read.
    if (pos >= text.size())
      return std::unexpected(Rfc3339Error::kTooShort);
    const char c = text[pos];
    if (c < '0' || c > '9')
      return std::unexpected(Rfc3339Error::kInvalid);
    value = value * 10 + (c - '0');
  }
  return value;
}

// Consumes one character, which may be any of those in accepted; the position stays put on
// failure.
std::expected<void, Rfc3339Error> expect(std::string_view text, std::size_t& pos,
                                         std::string_view accepted) {
  if (pos >= text.size())
    return std::unexpected(Rfc3339Error::kTooShort);
  if (accepted.find(text[pos]) == std::string_view::npos)
    return std::unexpected(Rfc3339Error::kInvalid);
  ++pos;
  return {};
}

}  // namespace

std::string format_rfc3339(UtcTime time, Rfc3339Offset offset) {
  // floor rounds towards the past, so the time of day is never negative even before 1970: one
  // nanosecond before the epoch falls on 1969-12-31 at 23:59:59.999999999.
  const auto day = std::chrono::floor<days>(time);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<nanoseconds> clock{time - day};
  std::string out;
  // The longest usual form, with nine fraction digits and a numeric offset, takes 35 characters.
  out.reserve(36);
  append_digits(out, static_cast<int>(date.year()), 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  append_digits(out, clock.hours().count(), 2);
  out.push_back(':');
  append_digits(out, clock.minutes().count(), 2);
  out.push_back(':');
  append_digits(out, clock.seconds().count(), 2);
  const std::int64_t nanos = clock.subseconds().count();
  if (nanos != 0) {
    out.push_back('.');
    // The fraction has 0, 3, 6 or 9 digits. 250,000,000 ns is a whole number of milliseconds and
    // gives .250, while 5,000 ns needs microseconds and gives .000005.
    if (nanos % 1'000'000 == 0) {
      append_digits(out, nanos / 1'000'000, 3);
    } else if (nanos % 1'000 == 0) {
      append_digits(out, nanos / 1'000, 6);
    } else {
      append_digits(out, nanos, 9);
    }
  }
  out += offset == Rfc3339Offset::kLetterZ ? "Z" : "+00:00";
  return out;
}

std::string_view rfc3339_error_text(Rfc3339Error error) {
  switch (error) {
    case Rfc3339Error::kInvalid:
      return "input contains invalid characters";
    case Rfc3339Error::kOutOfRange:
      return "input is out of range";
    case Rfc3339Error::kTooShort:
      return "premature end of input";
    case Rfc3339Error::kTrailing:
      return "trailing input";
  }
  // Reached only by a value that matches no case above.
  return "input contains invalid characters";
}

std::expected<UtcTime, Rfc3339Error> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  int fields[6];  // year, month, day, hour, minute, second
  static constexpr int kWidths[6] = {4, 2, 2, 2, 2, 2};
  // Between date and time a T in either case or a space is accepted. Six fields have five
  // separators, hence the test for i < 5 below.
  static constexpr std::string_view kSeparators[5] = {"-", "-", "Tt ", ":", ":"};
  for (int i = 0; i < 6; ++i) {
    auto value = digits(text, pos, kWidths[i]);
    if (!value)
      return std::unexpected(value.error());
    fields[i] = *value;
    if (i < 5) {
      if (auto ok = expect(text, pos, kSeparators[i]); !ok)
        return std::unexpected(ok.error());
    }
  }
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the ninth are read but dropped, which cuts the value off rather than rounding
      // it and keeps nanos from overflowing.
      if (count < 9)
        nanos = nanos * 10 + (text[pos] - '0');
      ++count;
      ++pos;
    }
    // A dot needs at least one digit after it.
    if (count == 0)
      return std::unexpected(pos >= text.size() ? Rfc3339Error::kTooShort : Rfc3339Error::kInvalid);
    // Scales to nanoseconds: .25 gives 25 after two digits, and seven more factors of ten make
    // 250,000,000. With nine or more digits the loop does not run.
    for (int i = count; i < 9; ++i)
      nanos *= 10;
  }
  if (pos >= text.size())
    return std::unexpected(Rfc3339Error::kTooShort);
  int offset_minutes = 0;
  // An offset is required, and the check above guarantees that there is a character to read.
  const char sign = text[pos++];
  if (sign == '+' || sign == '-') {
    auto oh = digits(text, pos, 2);
    if (!oh)
      return std::unexpected(oh.error());
    if (auto ok = expect(text, pos, ":"); !ok)
      return std::unexpected(ok.error());
    auto om = digits(text, pos, 2);
    if (!om)
      return std::unexpected(om.error());
    if (*oh > 23 || *om > 59)
      return std::unexpected(Rfc3339Error::kOutOfRange);
    // +02:30 becomes 150 and -01:00 becomes -60.
    offset_minutes = (*oh * 60 + *om) * (sign == '-' ? -1 : 1);
  } else if (sign != 'Z' && sign != 'z') {
    return std::unexpected(Rfc3339Error::kInvalid);
  }
  if (pos != text.size())
    return std::unexpected(Rfc3339Error::kTrailing);

  const std::chrono::year_month_day date{std::chrono::year{fields[0]},
                                         std::chrono::month{static_cast<unsigned>(fields[1])},
                                         std::chrono::day{static_cast<unsigned>(fields[2])}};
  // The calendar types accept impossible dates such as February 30 and only ok() tells, so this
  // must come before the conversion to days. Second 60 is let through for leap seconds.
  if (!date.ok() || fields[3] > 23 || fields[4] > 59 || fields[5] > 60) {
    return std::unexpected(Rfc3339Error::kOutOfRange);
  }
  // UtcTime holds about 292 years either side of 1970.
  if (fields[0] < 1678 || fields[0] > 2261)
    return std::unexpected(Rfc3339Error::kOutOfRange);
  // Second 60 simply carries over, so 23:59:60 becomes 00:00:00 of the next day. The year limits
  // leave months to spare at both ends, so neither the carry nor the offset can overflow.
  const auto local = std::chrono::sys_days{date} + hours{fields[3]} + minutes{fields[4]} +
                     seconds{fields[5]} + nanoseconds{nanos};
  // Local time runs ahead of UTC by the offset, so the offset is subtracted: 12:30 at +02:30 is
  // 10:00 UTC.
  return UtcTime{local - minutes{offset_minutes}};
}

}  // namespace quarvane::common
