// HostileMode: replies that lie, for tests of how the clients stand up to a
// server that cannot be trusted. Set by POST /__test/hostile, consumed request
// by request like the fault plan; DELETE /__test/hostile ends every lie.
//
//   {"lies": [{"route": "GET /api/files/*/list", "lie": "append", "times": 1,
//              "values": [{"path": "../escape.txt", ...}], "repeat": 1},
//             {"route": "GET /api/files/*/content", "lie": "replace", "always": true,
//              "status": 200, "body": "..." | "body_base64": "...",
//              "content_type": "application/octet-stream",
//              "headers": {"X-Content-Encoding": "zstd"}},
//             {"route": "GET /api/files/*/list", "lie": "patch",
//              "set": {"/data/0/file_size": 5}}]}
// "replace" answers the given reply instead of running the route; "append"
// adds `values` (each `repeat` times, "{n}" in its texts replaced by the
// count) to the reply's "data" array, or to the reply when it is an array;
// "patch" sets the members the JSON pointers name. `route`, `times` and
// `always` are as in fault_plan.h; with `target_contains` (a list of texts)
// a lie is told only to requests whose target (path and query, as sent)
// holds one of them.
#ifndef QUARVANE_TESTS_SERVER_CONTROL_HOSTILE_MODE_H_
#define QUARVANE_TESTS_SERVER_CONTROL_HOSTILE_MODE_H_

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_reply.h"

namespace quarvane::test_server {

enum class LieKind { kReplace, kAppend, kPatch };

struct Lie {
  std::string method;  // empty: any
  std::string pattern;
  std::vector<std::string> target_contains;  // empty: every target
  LieKind kind = LieKind::kReplace;
  int remaining = 1;                                // -1: always
  Reply reply;                                      // kReplace
  nlohmann::json values = nlohmann::json::array();  // kAppend
  int repeat = 1;
  nlohmann::json set = nlohmann::json::object();  // kPatch
};

class HostileMode {
 public:
  std::expected<void, std::string> configure(const nlohmann::json& settings);
  void clear();
  // The first live lie for this request, its count taken.
  std::optional<Lie> take(std::string_view method, std::string_view path, std::string_view target);

 private:
  std::mutex mu_;
  std::vector<Lie> lies_;
};

// Changes a reply the route made as an "append" or "patch" lie says. A body
// that is no JSON is left as it is.
void tell_lie(const Lie& lie, Reply& reply);

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CONTROL_HOSTILE_MODE_H_
