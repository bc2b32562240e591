// RFC 3339 date-times: the one text form of an instant on the wire, in the
// JSON files of a workspace and in what the web interface is shown.
//
// Written in UTC as "2024-05-01T10:00:00Z": no fraction when the sub-second
// part is zero, otherwise exactly 3, 6 or 9 digits (the fewest that hold it),
// and the offset as the letter "Z" or, where a file's form demands it, as
// "+00:00". Read in any RFC 3339 form and converted to UTC.
#ifndef QUARVANE_COMMON_RFC3339_H_
#define QUARVANE_COMMON_RFC3339_H_

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace quarvane::common {

// An instant in UTC with nanosecond precision (years 1678 to 2261).
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

enum class Rfc3339Offset {
  kLetterZ,      // "...Z"
  kNumericZero,  // "...+00:00"
};

std::string format_rfc3339(UtcTime time, Rfc3339Offset offset = Rfc3339Offset::kLetterZ);

enum class Rfc3339Error {
  kInvalid,     // "input contains invalid characters"
  kOutOfRange,  // "input is out of range": a field beyond its range, or an instant beyond UtcTime
  kTooShort,    // "premature end of input"
  kTrailing,    // "trailing input"
};
std::string_view rfc3339_error_text(Rfc3339Error error);

// Parses "YYYY-MM-DD", then "T", "t" or a blank, then "HH:MM:SS", an optional
// fraction of any length (digits past the ninth are dropped), and the offset
// "Z", "z" or "+HH:MM"/"-HH:MM". A second of 60 (a leap second) reads as the
// start of the next minute.
std::expected<UtcTime, Rfc3339Error> parse_rfc3339(std::string_view text);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_RFC3339_H_
