/*
 * Breaks epoch seconds into UTC calendar fields with the reentrant gmtime_r, so concurrent callers
 * share no static result.
 */
#include "core/server_clock.h"

#include <time.h>

namespace quarvane::test_server {

std::string format_rfc3339(std::int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm_utc {};
  gmtime_r(&t, &tm_utc);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
  return buffer;
}

}  // namespace quarvane::test_server
