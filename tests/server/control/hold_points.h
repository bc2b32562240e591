// HoldPoints: requests the server keeps waiting at a step a test chose, so
// the test can act on the client (kill it) while the client is known to be
// at that step, with no timing involved. Safe for any number of threads.
//
// POST /__test/holds (replaces the points):
//   {"points": [{"route": "POST /api/files/*/commit", "nth": 1, "when": "after"}]}
// `route` is matched as in fault_plan.h; `nth` (default 1) is which match,
// counted from the configuration, is held; `when` is "before" (held before
// the handler runs; once released it is dropped without running) or "after"
// (the handler has run, its reply is held back).
// GET /__test/holds/wait?count=N&timeout_ms=T answers {"held": [...]} once
// N requests (default 1) are held, or at the bound with what is held then.
// DELETE /__test/holds releases every held request and forgets the points.
#ifndef QUARVANE_TESTS_SERVER_CONTROL_HOLD_POINTS_H_
#define QUARVANE_TESTS_SERVER_CONTROL_HOLD_POINTS_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarvane::test_server {

enum class HoldStage { kBefore, kAfter };

class HoldPoints {
 public:
  std::expected<void, std::string> configure(const nlohmann::json& settings);
  // Releases every held request and forgets every point.
  void release_all();

  // Called by the request pipeline at each stage. Waits while this request
  // is held; answers true when it was held and released (the pipeline then
  // drops a request held before its handler).
  bool pass(HoldStage stage, std::string_view method, std::string_view path,
            std::string_view target, const std::atomic<bool>& stopping);

  // What is held once `count` requests are, or when `limit` has passed.
  nlohmann::json wait_held(std::size_t count, std::chrono::milliseconds limit);

 private:
  struct Point {
    std::string method;  // empty: any
    std::string pattern;
    HoldStage stage = HoldStage::kBefore;
    int nth = 1;
    int seen = 0;
  };

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Point> points_;
  nlohmann::json held_ = nlohmann::json::array();
  std::uint64_t generation_ = 0;  // moves on at each release
};

}  // namespace quarvane::test_server

#endif  // QUARVANE_TESTS_SERVER_CONTROL_HOLD_POINTS_H_
