// The two decimal forms a double is written in: the shortest text that reads
// back to the same double, as the writers emit it, and the plain (exponent-
// free) form decode errors describe a number with.
#ifndef QUARVANE_JSON_NUMBER_TEXT_H_
#define QUARVANE_JSON_NUMBER_TEXT_H_

#include <string>

namespace quarvane::json {

// Shortest round-trip form for a finite value: "0.0", "1.5", "100.0",
// "1e16", "1.25e-7". Integral values keep a ".0" so they read back as
// floating point; exponents are used below 1e-5 and from 1e16 on.
// REQUIRES: value is finite (writers emit `null` for the others).
void append_shortest_double(std::string& out, double value);

// The shortest digits written out in full, always with a decimal point:
// "1.0", "0.0000001", "18446744073709552000.0".
std::string format_plain_decimal(double value);

}  // namespace quarvane::json

#endif  // QUARVANE_JSON_NUMBER_TEXT_H_
