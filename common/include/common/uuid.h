// Random (version 4) UUIDs drawn from the operating system's random source.
#ifndef QUARVANE_COMMON_UUID_H_
#define QUARVANE_COMMON_UUID_H_

#include <string>

namespace quarvane::common {

// The 36-character lowercase hyphenated form, e.g.
// "3f2b8c1e-9a4d-4e7f-b1c2-0d9e8f7a6b5c".
std::string uuid_v4();

}  // namespace quarvane::common

#endif  // QUARVANE_COMMON_UUID_H_
