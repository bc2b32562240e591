// Percent-encoding of the values placed into request URLs. Every repository
// id, path and query value taken from an argument goes through one of these,
// so a value can never change the shape of the URL ("?", "&", "#", "/" or
// ".." inside an id stay data).
#ifndef QUARVANE_COMMON_URL_ENCODING_H_
#define QUARVANE_COMMON_URL_ENCODING_H_

#include <string>
#include <string_view>

namespace quarvane::common {

// Every byte but the RFC 3986 unreserved characters (A-Z a-z 0-9 - . _ ~)
// becomes "%XX" with upper-case digits: "/" is %2F, a blank %20, "é" %C3%A9.
std::string percent_encode(std::string_view text);

// A path segment: percent_encode, except that "." and ".." (which a server
// would resolve as steps) are written %2E and %2E%2E.
std::string encode_path_segment(std::string_view text);

// A query value as an HTML form sends it (application/x-www-form-urlencoded):
// A-Z a-z 0-9 "*" "-" "." "_" stay, a blank becomes "+", every other byte
// ("~" too) "%XX" with upper-case digits: "a b&c.png" is a+b%26c.png.
std::string form_urlencode(std::string_view text);

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_URL_ENCODING_H_
