// RFC 3339 date-times: the one text form of an instant on the wire, in the
// files of a workspace and of the user configuration folder, and in what the
// web interface is shown. Both programs read and write instants only here.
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
// "Z", "z" or "+HH:MM"/"-HH:MM".
//
// A second of 60 (a leap second, which RFC 3339 allows) is accepted and
// counted like any other second: UtcTime has no leap seconds, so
// "23:59:60.5Z" reads as 0.5 s into the next minute. That keeps the order of
// instants (nothing written during the leap second reads as earlier than
// second 59) and refuses nothing RFC 3339 allows.
std::expected<UtcTime, Rfc3339Error> parse_rfc3339(std::string_view text);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_RFC3339_H_
