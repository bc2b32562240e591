// FaultPlan: the failures the server is told to show, set by flags at start
// or by POST /__test/faults, and consumed request by request. Safe for any
// number of threads.
//
// The JSON form (the body of POST /__test/faults, and of --faults FILE):
//   {"latency_ms": 0, "bandwidth_bytes_per_sec": 0,
//    "rules": [{"route": "PUT /api/files/*/chunks/*", "fault": "status",
//               "times": 2, "status": 500, "body": "json", "message": "..."}]}
// `route` is an optional method, a blank, and a path pattern matched against
// the path without its query: "*" stands for any run of characters without
// "/", "**" for any run at all. `times` (default 1) counts the requests the
// rule fails before it switches itself off; "always": true never does.
// Faults: "status" (with `status` and `body` "json" | "text" | "empty" and
// an optional `message`), "malformed_json", "duplicate_key", "no_data",
// "stall" (half the body, then nothing for `stall_ms`, then the connection
// closes), "drop" (the connection closes without a reply), "truncate"
// (half the body, then the connection closes), "close_before_body" (the
// connection closes once the request's head has arrived, its body unread and
// the route never run: what a client meets when the idle limit closes a
// kept-alive connection just as it sends on it; logged with status 0), and
// "reply" (`status` and `reply`, a body sent verbatim as application/json,
// however malformed).
#ifndef QUARVANE_TESTS_SERVER_CONTROL_FAULT_PLAN_H_
#define QUARVANE_TESTS_SERVER_CONTROL_FAULT_PLAN_H_

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvane::test_server {

enum class FaultKind {
  kStatus,
  kMalformedJson,
  kDuplicateKey,
  kNoData,
  kStall,
  kDrop,
  kTruncate,
  kCloseBeforeBody,
  kReply,
};
enum class FaultBody { kJson, kText, kEmpty };

struct FaultRule {
  std::string method;  // empty: any method
  std::string path_pattern;
  FaultKind kind = FaultKind::kStatus;
  int remaining = 1;  // -1: always
  int status = 500;
  FaultBody body = FaultBody::kJson;
  std::string message;  // empty: a default text for the status
  std::int64_t stall_ms = 30000;
  std::string reply;  // "reply": the body, byte for byte
};

// "*" matches within one path segment, "**" across segments.
bool route_pattern_matches(std::string_view pattern, std::string_view path);

class FaultPlan {
 public:
  // Replaces the whole plan; on error the plan is unchanged and the text
  // says what is wrong.
  std::expected<void, std::string> configure(const nlohmann::json& settings);
  void clear();
  nlohmann::json describe() const;

  // The first live rule for this request, its count taken: of the rules
  // that act once the head has arrived (`at_head`), or of all the others.
  std::optional<FaultRule> take(std::string_view method, std::string_view path,
                                bool at_head = false);
  std::int64_t latency_ms() const;
  std::uint64_t bandwidth() const;  // bytes per second; 0: unlimited

  void set_latency_ms(std::int64_t ms);
  void set_bandwidth(std::uint64_t bytes_per_second);

 private:
  mutable std::mutex mu_;
  std::int64_t latency_ms_ = 0;
  std::uint64_t bandwidth_ = 0;
  std::vector<FaultRule> rules_;
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CONTROL_FAULT_PLAN_H_
